#pragma once

#include <QMetaType>
#include <QSignalSpy>
#include <QString>
#include <QVector>

#include <limits>

class BaseDevice;

// Driving a device of number operands directly and reading what it emits.
namespace QuarnTest {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

/// One thing that happens to a device: an input ('A', 'B') or another call
/// the test names by a letter, such as reset() ('R').
struct Step
{
    char what = 'A';
    double value = 0;
};
using Steps = QVector<Step>;
using Values = QVector<double>;

/// Exact for infinities and not-a-number, close for rounded results.
bool sameValue(double actual, double expected);

/// Equally long and the same value at every place.
bool sameValues(const Values& actual, const Values& expected);

/// The values with all their digits, separated by commas.
QString show(const Values& values);

/// The first argument of every emission the spy saw, as a number.
Values outputs(const QSignalSpy& spy);

/// The emissions of a signal of a channel number and a value, as
/// "channel=value" pairs separated by blanks.
QString channelOutputs(const QSignalSpy& spy);

/// Sets the function of a two-operand device and whether it waits for both
/// operands afresh.
void setFunction(BaseDevice& device, const QString& function, bool strict = false);

} // namespace QuarnTest

Q_DECLARE_METATYPE(QuarnTest::Steps)

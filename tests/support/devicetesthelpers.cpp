/*
 * Compares and prints number sequences, and turns what a signal spy recorded into values or text
 * that a test can check in one line.
 */
#include "devicetesthelpers.h"

#include "model/basedevice.h"

#include <QStringList>

#include <cmath>

namespace QuarnTest {

bool sameValue(double actual, double expected)
{
    // Not-a-number equals nothing, itself included, so it has to be settled before any comparison.
    if (std::isnan(expected))
        return std::isnan(actual);
    // Infinity minus infinity is not a number, and a relative tolerance around zero is zero;
    // infinities are therefore compared exactly and zero gets a fixed margin.
    if (std::isinf(expected) || expected == 0)
        return actual == expected || (expected == 0 && std::fabs(actual) < 1e-12);
    // The margin grows with the expected value: 1000 allows a difference of 1e-9.
    return std::fabs(actual - expected) <= 1e-12 * std::fabs(expected);
}

bool sameValues(const Values& actual, const Values& expected)
{
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        if (!sameValue(actual.at(i), expected.at(i)))
            return false;
    }
    return true;
}

QString show(const Values& values)
{
    QStringList texts;
    for (double value : values)
        texts << QString::number(value, 'g', 17);
    return texts.join(QStringLiteral(", "));
}

Values outputs(const QSignalSpy& spy)
{
    Values values;
    for (const QList<QVariant>& arguments : spy)
        values << arguments.at(0).toDouble();
    return values;
}

QString channelOutputs(const QSignalSpy& spy)
{
    QStringList pairs;
    for (const QList<QVariant>& arguments : spy)
        pairs << QStringLiteral("%1=%2").arg(arguments.at(0).toInt()).arg(arguments.at(1).toDouble());
    return pairs.join(QLatin1Char(' '));
}

void setFunction(BaseDevice& device, const QString& function, bool strict)
{
    device.setParam(QStringLiteral("Function"), function);
    device.setParam(QStringLiteral("Strict two values"), strict ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace QuarnTest

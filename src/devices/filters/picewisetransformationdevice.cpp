/*
 * Loads a table of points from a text file and interpolates each input between its two neighbours.
 * initialise() rebuilds m_function and fails if no point results; input() then looks values up in
 * it. The lookup relies on the map keeping its x values distinct and in ascending order.
 */
#include "devices/filters/picewisetransformationdevice.h"

#include <QFile>

#include <QVector>

#include <cmath>
#include <iterator>

namespace {

const QString functionFileKey = QStringLiteral("Function_file");

// A stopping token is shown up to this length in the alert.
constexpr int maxShownToken = 64;

// The line through two points, taken at input. x0 and x1 must differ, which two keys of one map
// do. Points (0, 10) and (4, 30) give 20 * 1 / 4 + 10 = 15 at input 1.
double pieceValue(double input, double x0, double y0, double x1, double y1)
{
    return ((y1 - y0) * (input - x0)) / (x1 - x0) + y0;
}

} // namespace

PicewiseTransformationDevice::PicewiseTransformationDevice()
{
    addParam(functionFileKey, QStringList(), false);
}

PicewiseTransformationDevice::~PicewiseTransformationDevice() = default;

bool PicewiseTransformationDevice::initialise()
{
    // An edited file must take effect: nothing of an earlier file stays.
    m_function.clear();
    const QString path = *getParam(functionFileKey);
    QFile file(path);
    // The table is already empty here, so a failed open leaves no points behind.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return error(tr("Can't open function file %0").arg(path));
    const QByteArray bytes = file.readAll();
    file.close();

    // Whitespace-separated numbers in the C notation, read in pairs up to
    // the first token that is not a finite number.
    const QList<QByteArray> tokens = bytes.simplified().split(' ');
    QVector<double> numbers;
    for (const QByteArray& token : tokens) {
        // Splitting empty text still yields one empty token, so a blank file ends here without an
        // alert.
        if (token.isEmpty())
            break;
        bool ok = false;
        const double number = token.toDouble(&ok);
        if (!ok || !std::isfinite(number)) {
            QString shown = QString::fromUtf8(token);
            if (shown.size() > maxShownToken)
                shown = shown.left(maxShownToken) + QStringLiteral("...");
            alert(tr("Function file %0: reading stopped at \"%1\", which is not a number").arg(path, shown));
            break;
        }
        numbers.append(number);
    }
    // A last number without a partner is dropped: "0 1 2" gives only the point (0, 1).
    for (int i = 0; i + 1 < numbers.size(); i += 2)
        m_function.emplace(numbers.at(i), numbers.at(i + 1));

    if (m_function.empty())
        return error(tr("Function file %0 holds no complete pair of numbers").arg(path));
    return true;
}

void PicewiseTransformationDevice::input(double input)
{
    if (!isInitialised() || m_function.empty())
        return;
    // Finds the first point whose x is not below the input; an exact match therefore becomes the
    // upper end of its segment.
    const auto above = m_function.lower_bound(input);
    if (above == m_function.begin()) {
        emit output(above->second);
        return;
    }
    // The input lies beyond the last x, and end() must not be dereferenced below.
    if (above == m_function.end()) {
        emit output(m_function.rbegin()->second);
        return;
    }
    // A point before this one exists, because begin() has been handled above.
    const auto below = std::prev(above);
    emit output(pieceValue(input, below->first, below->second, above->first, above->second));
}

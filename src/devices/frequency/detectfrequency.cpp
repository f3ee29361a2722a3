#include "devices/frequency/detectfrequency.h"

#include <QDebug>

#include <cmath>

namespace {

const QString samplingKey = QStringLiteral("samplingFrequencyHz");

} // namespace

DetectFrequency::DetectFrequency()
{
    addParam(samplingKey, QStringLiteral("48000"), QStringList(), true);
}

DetectFrequency::~DetectFrequency() = default;

bool DetectFrequency::initialise()
{
    const double sampling = *getParam(samplingKey);
    if (!paramsOk())
        return false;
    if (!(sampling > 0.0))
        return error(tr("Parameter \"%1\" must be above 0, not %2").arg(samplingKey).arg(sampling));
    m_samplingFrequency = sampling;
    return true;
}

void DetectFrequency::input(DoubleVec data)
{
    if (!isInitialised())
        return;

    bool haveCrossing = false;
    double lastPosition = 0.0;
    long double sum = 0;
    long intervals = 0;
    // The last sample that was above or below zero, and its index: quantised
    // signals often cross on a sample of exactly 0, or on a run of them.
    int signedIndex = -1;
    double signedValue = 0.0;
    for (int i = 0; i < data.size(); ++i) {
        const double current = data.at(i);
        if (current == 0.0)
            continue;
        if (!(current < 0.0 || current > 0.0)) {
            // Not a number: no crossing spans it.
            signedIndex = -1;
            continue;
        }
        if (signedIndex >= 0 && ((signedValue < 0.0) != (current < 0.0))) {
            // Positions are one sample beyond the zero; only their
            // differences count.
            double position = 0.0;
            if (signedIndex == i - 1)
                position = i + 1 - std::fabs(current / (current - signedValue));
            else
                position = (double(signedIndex) + double(i)) / 2.0 + 1.0;
            if (haveCrossing) {
                sum += position - lastPosition;
                ++intervals;
            }
            haveCrossing = true;
            lastPosition = position;
        }
        signedIndex = i;
        signedValue = current;
    }

    if (intervals == 0) {
        qDebug().noquote() << objectName() + QStringLiteral(": cant't detect frequency. No zerro crossings");
        return;
    }
    const double meanInterval = static_cast<double>(sum / intervals);
    emit output(m_samplingFrequency / (2.0 * meanInterval));
}

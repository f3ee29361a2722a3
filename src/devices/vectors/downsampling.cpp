/*
 * Averages fixed-size blocks of a vector; input() divides by the ratio that initialise() has
 * checked and stored.
 */
#include "devices/vectors/downsampling.h"

namespace {

const QString ratioKey = QStringLiteral("ratio");

} // namespace

DownSampling::DownSampling()
{
    addParam(ratioKey, QStringLiteral("10"), QStringList(), true);
}

DownSampling::~DownSampling() = default;

bool DownSampling::initialise()
{
    const int ratio = *getParam(ratioKey);
    // Set before the checks, so the description shows a refused ratio as well.
    setDescription(QStringLiteral("DownSampling(%1->1)").arg(ratio));
    if (!paramsOk())
        return false;
    // A ratio of 0 has no blocks to divide into, a negative one never fills
    // a block.
    if (ratio < 1)
        return error(tr("Parameter \"%1\" must be at least 1, not %2").arg(ratioKey).arg(ratio));
    m_ratio = ratio;
    return true;
}

void DownSampling::input(DoubleVec input)
{
    if (!isInitialised())
        return;
    // Integer division drops the rest: 25 samples at ratio 10 give 2 blocks, and the last 5
    // samples go unused. A vector shorter than the ratio emits nothing.
    const int blocks = input.size() / m_ratio;
    if (blocks <= 0)
        return;
    DoubleVec means(blocks);
    for (int k = 0; k < blocks; ++k) {
        long double sum = 0;
        const int first = k * m_ratio;
        for (int i = first; i < first + m_ratio; ++i)
            sum += input.at(i);
        means[k] = static_cast<double>(sum / m_ratio);
    }
    emit output(means);
}

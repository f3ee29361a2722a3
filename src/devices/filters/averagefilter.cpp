/*
 * Averages over a window of N samples, with separate paths for doubles and vectors. Doubles go
 * through a ring buffer with a running sum and give a result once N are held. Vectors are averaged
 * element by element across the last N of them or, when processEntireVectors is off, by sliding
 * the window along a single vector, which stores nothing. initialise() checks N before it empties
 * both windows.
 */
#include "devices/filters/averagefilter.h"

#include "bases/sizelimits.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {

const QString windowSizeKey = QStringLiteral("Window_size");
const QString dispersionKey = QStringLiteral("Calc dispersion");

// An empty vector counts as finite.
bool allFinite(const DoubleVec& value)
{
    for (double element : value) {
        if (!std::isfinite(element))
            return false;
    }
    return true;
}

} // namespace

AverageFilter::AverageFilter()
{
    Param* param = addParam(windowSizeKey, QStringLiteral("3"), QStringList(), true);
    param->setDisplayName(tr("Window size"));
    param->setDescription(tr("Number of samples to average"));

    param = addParam(dispersionKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Calculate dispersion"));
    param->setDescription(tr("Enable calculation and output of dispersion (variance)"));
}

AverageFilter::~AverageFilter() = default;

bool AverageFilter::initialise()
{
    const qint32 windowSize = *getParam(windowSizeKey);
    const bool dispersion = *getParam(dispersionKey);
    if (!paramsOk())
        return false;
    // The mean divides by the window and the windows index its slots.
    if (windowSize < 1)
        return error(tr("Parameter \"%1\" must be at least 1, not %2").arg(tr("Window size")).arg(windowSize));
    // Each vector in "by element" mode starts with N - 1 zeros, which a
    // window beyond the limit could not hold.
    if (windowSize > maxElementCount)
        return error(tr("Parameter \"%1\" must be at most %2, not %3")
                         .arg(tr("Window size"))
                         .arg(maxElementCount)
                         .arg(windowSize));
    // Assigned only after the checks, so a refused size leaves the former one in place, and before
    // reset(), which reserves by it.
    m_windowSize = windowSize;
    m_dispersion = dispersion;
    reset();
    setDescription(QStringLiteral("AVG(%0)").arg(m_windowSize));
    return VectorProcessMethodBase::initialise();
}

void AverageFilter::reset()
{
    resetScalarWindow();
    resetVectorWindow();
}

void AverageFilter::resetScalarWindow()
{
    m_scalarWindow.clear();
    // Only a hint: a window too long to reserve still grows sample by sample.
    try {
        m_scalarWindow.reserve(size_t(qMax(m_windowSize, 0)));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    m_scalarPosition = 0;
    m_sum = 0;
}

void AverageFilter::resetVectorWindow()
{
    m_vectorWindow.clear();
    m_vectorPosition = 0;
}

void AverageFilter::input(double value)
{
    if (!isInitialised())
        return;
    // Once in the running sum, a NaN or infinity could not be subtracted out again: infinity minus
    // infinity is NaN. The window is emptied instead, and N finite samples are needed before the
    // next mean.
    if (!std::isfinite(value)) {
        resetScalarWindow();
        emit output(value);
        if (m_dispersion)
            emit dispersion(value);
        return;
    }

    if (m_scalarWindow.size() < size_t(m_windowSize)) {
        m_scalarWindow.push_back(value);
        m_sum += value;
        if (m_scalarWindow.size() < size_t(m_windowSize))
            return;
    } else {
        // Samples were appended in order, so slot 0 is the oldest when the window fills. With N =
        // 3 holding 1, 2, 3, an input of 7 replaces the 1: the sum goes from 6 to 12, the mean is
        // 4 and slot 1 is next.
        double& oldest = m_scalarWindow[size_t(m_scalarPosition)];
        m_sum = (m_sum - oldest) + value;
        oldest = value;
        if (++m_scalarPosition == m_windowSize)
            m_scalarPosition = 0;
    }
    emitScalarResult();
}

void AverageFilter::emitScalarResult()
{
    const double mean = m_sum / m_windowSize;
    emit output(mean);
    if (!m_dispersion)
        return;
    const size_t count = m_scalarWindow.size();
    // A window of one sample would make the divisor below zero.
    if (count < 2) {
        emit dispersion(0.0);
        return;
    }
    long double squares = 0;
    for (double sample : m_scalarWindow) {
        const double deviation = sample - mean;
        squares += deviation * deviation;
    }
    // For 2, 4, 6 the mean is 4 and the squares add up to 8, so sqrt(8 / 2) = 2 is emitted.
    emit dispersion(double(std::sqrt(squares / (count - 1))));
}

void AverageFilter::input(DoubleVec value)
{
    // Unlike the double slot this does not ask isInitialised(): any state but Failed will do once
    // the window size is at least 1.
    if (m_windowSize < 1 || getState() == Failed)
        return;
    if (processEntireVectors)
        inputWholeVector(value);
    else
        inputElements(value);
}

void AverageFilter::inputWholeVector(const DoubleVec& value)
{
    if (!allFinite(value)) {
        resetVectorWindow();
        emit output(value);
        return;
    }
    // The first stored vector fixes the length until the window is reset; a vector of another
    // length is dropped and the window stays as it was.
    if (!m_vectorWindow.isEmpty() && value.size() != m_vectorWindow.first().size()) {
        qDebug("%s", qUtf8Printable(objectName() + QStringLiteral(": Error! Vectors should be the same length")));
        return;
    }

    if (m_vectorWindow.size() < m_windowSize) {
        m_vectorWindow.append(value);
        if (m_vectorWindow.size() < m_windowSize)
            return;
        m_vectorPosition = 0;
    } else {
        m_vectorWindow[m_vectorPosition] = value;
        if (++m_vectorPosition == m_windowSize)
            m_vectorPosition = 0;
    }

    DoubleVec mean = m_vectorWindow.first();
    const int channels = mean.size();
    // Summed afresh for each output, so no rounding error carries over; the order of the slots
    // does not matter.
    for (int slot = 1; slot < m_windowSize; ++slot) {
        const DoubleVec& stored = m_vectorWindow.at(slot);
        for (int j = 0; j < channels; ++j)
            mean[j] += stored.at(j);
    }
    for (double& element : mean)
        element /= m_windowSize;
    emit output(mean);
}

void AverageFilter::inputElements(const DoubleVec& value)
{
    // 64 bits wide, so that start + window cannot overflow an int.
    const qint64 n = value.size();
    const qint64 window = m_windowSize;
    DoubleVec result;
    result.reserve(int(qMax(n, window - 1)));
    // With N = 3, the vector 1, 2, 3, 4 becomes 0, 0, 2, 3, keeping its length. One shorter than N
    // yields just the N - 1 zeros.
    result.fill(0.0, int(window - 1));
    for (qint64 start = 0; start + window <= n; ++start) {
        double sum = 0;
        for (qint64 i = start; i < start + window; ++i)
            sum += value.at(int(i));
        result.append(sum / window);
    }
    emit output(result);
}

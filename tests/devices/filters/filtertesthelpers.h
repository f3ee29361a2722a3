/*
 * Collects what a filter device emits into plain lists and compares or prints lists of vectors.
 * The record functions connect to a device's output overloads and append to a list owned by the
 * caller; sameVectors() and show() then serve the test's check and its failure message.
 */
#pragma once

#include "devicetesthelpers.h"
#include "model/vectortype.h"

#include <QMetaType>
#include <QObject>
#include <QVector>

// Reading what the filter devices emit, in order, straight from their signals.
namespace FilterTest {

using Vectors = QVector<DoubleVec>;

struct Emitted
{
    QuarnTest::Values numbers;
    Vectors vectors;
};

template <typename Device>
void recordNumbers(Device* device, QuarnTest::Values& into)
{
    // The connection holds a reference and lasts as long as the device, so the list must still
    // exist at each emission.
    QObject::connect(device, QOverload<double>::of(&Device::output), [&into](double value) { into.append(value); });
}

template <typename Device>
void recordVectors(Device* device, Vectors& into)
{
    QObject::connect(device, QOverload<DoubleVec>::of(&Device::output),
                     [&into](const DoubleVec& value) { into.append(value); });
}

template <typename Device>
void recordBoth(Device* device, Emitted& into)
{
    recordNumbers(device, into.numbers);
    recordVectors(device, into.vectors);
}

/// Equally many vectors, each the same values as QuarnTest::sameValues says.
inline bool sameVectors(const Vectors& actual, const Vectors& expected)
{
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        if (!QuarnTest::sameValues(actual.at(i), expected.at(i)))
            return false;
    }
    return true;
}

// Gives one bracketed group per vector, separated by blanks.
inline QString show(const Vectors& vectors)
{
    QStringList texts;
    for (const DoubleVec& vector : vectors)
        texts << QLatin1Char('[') + QuarnTest::show(vector) + QLatin1Char(']');
    return texts.join(QLatin1Char(' '));
}

} // namespace FilterTest

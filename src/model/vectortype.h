#pragma once

#include "quarn_export.h"

#include <QMetaType>
#include <QVariant>
#include <QVector>

#include <complex>

/// A series of real samples. A type of its own (not an alias) because signal
/// and slot signatures and the converter table tell it apart by name.
class QUARN_EXPORT DoubleVec : public QVector<double>
{
public:
    using QVector<double>::QVector;
    DoubleVec() = default;
    DoubleVec(const QVector<double>& other) : QVector<double>(other) {}

    /// Numbers of a variant list or string list; anything else gives an empty
    /// vector. Elements that do not convert are dropped.
    static DoubleVec fromVariant(const QVariant& variant);
};

/// A series of complex samples.
class QUARN_EXPORT ComplexVec : public QVector<std::complex<double>>
{
public:
    using QVector<std::complex<double>>::QVector;
    ComplexVec() = default;
    ComplexVec(const QVector<std::complex<double>>& other) : QVector<std::complex<double>>(other) {}
};

Q_DECLARE_METATYPE(DoubleVec)
Q_DECLARE_METATYPE(ComplexVec)

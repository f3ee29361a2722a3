#pragma once

#include "model/baseconverter.h"
#include "quarn_export.h"
#include "model/vectortype.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

/// Truncation toward zero that saturates at the bounds of a 32-bit integer;
/// not-a-number gives 0. A plain cast of a double outside the int range is
/// undefined behaviour.
QUARN_EXPORT int saturatedToInt(double value);

// The built-in converters. Each names two types A and B and offers
// input(A) -> output(B) and input(B) -> output(A); the manager uses whichever
// direction a connection needs. Signals come before slots in each meta-object.

/// Bytes to text as UTF-8, cut at the first zero byte; text to its UTF-8 bytes.
class QUARN_EXPORT BytesToStringConverter : public BaseConverter
{
    Q_OBJECT
public:
    BytesToStringConverter() = default;

signals:
    void output(const QString&);
    void output(const QByteArray&);

public slots:
    void input(const QByteArray& value);
    void input(const QString& value);

private:
    Q_DISABLE_COPY(BytesToStringConverter)
};

/// Doubles to integers by dropping the fraction; integers to doubles.
class QUARN_EXPORT DoubleToIntConverter : public BaseConverter
{
    Q_OBJECT
public:
    DoubleToIntConverter() = default;

signals:
    void output(double);
    void output(int);

public slots:
    /// A NaN gives no output; values beyond the int range give the nearest
    /// int limit.
    void input(double value);
    void input(int value);

private:
    Q_DISABLE_COPY(DoubleToIntConverter)
};

/// Doubles to bools (false only for a value equal to zero); bools to 1.0 or 0.0.
class QUARN_EXPORT DoubleToBoolConverter : public BaseConverter
{
    Q_OBJECT
public:
    DoubleToBoolConverter() = default;

signals:
    void output(double);
    void output(bool);

public slots:
    void input(double value);
    void input(bool value);

private:
    Q_DISABLE_COPY(DoubleToBoolConverter)
};

// The plain variant converters pass a variant on only when it stores exactly
// their type: a value Qt could convert from another stored type is dropped,
// so a graph never sees a silently reinterpreted value.

class QUARN_EXPORT VariantToBoolConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToBoolConverter() = default;

signals:
    void output(const QVariant&);
    void output(bool);

public slots:
    void input(const QVariant& variant);
    void input(bool value);

private:
    Q_DISABLE_COPY(VariantToBoolConverter)
};

class QUARN_EXPORT VariantToBytesConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToBytesConverter() = default;

signals:
    void output(const QVariant&);
    void output(const QByteArray&);

public slots:
    void input(const QVariant& variant);
    void input(const QByteArray& value);

private:
    Q_DISABLE_COPY(VariantToBytesConverter)
};

class QUARN_EXPORT VariantToDoubleConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToDoubleConverter() = default;

signals:
    void output(const QVariant&);
    void output(double);

public slots:
    void input(const QVariant& variant);
    void input(double value);

private:
    Q_DISABLE_COPY(VariantToDoubleConverter)
};

/// Variant lists and script arrays to sample vectors; vectors to variant
/// lists of doubles.
class QUARN_EXPORT VariantToDoubleVecConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToDoubleVecConverter() = default;

signals:
    void output(const QVariant&);
    void output(const DoubleVec&);

public slots:
    void input(const QVariant& variant);
    void input(const DoubleVec& value);

private:
    Q_DISABLE_COPY(VariantToDoubleVecConverter)
};

class QUARN_EXPORT VariantToIntConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToIntConverter() = default;

signals:
    void output(const QVariant&);
    void output(int);

public slots:
    void input(const QVariant& variant);
    void input(int value);

private:
    Q_DISABLE_COPY(VariantToIntConverter)
};

class QUARN_EXPORT VariantToStringConverter : public BaseConverter
{
    Q_OBJECT
public:
    VariantToStringConverter() = default;

signals:
    void output(const QVariant&);
    void output(const QString&);

public slots:
    void input(const QVariant& variant);
    void input(const QString& value);

private:
    Q_DISABLE_COPY(VariantToStringConverter)
};

/// The vector rules shared by the variant-to-vector converter and the
/// variant converter device.
namespace VariantVectors {

/// The samples of a variant list, or of a script value that is an array;
/// nothing for a variant of any other stored type.
QUARN_EXPORT std::optional<DoubleVec> toDoubleVec(const QVariant& variant);
/// A variant list holding one double variant per sample, in order.
QUARN_EXPORT QVariant fromDoubleVec(const DoubleVec& vector);

} // namespace VariantVectors

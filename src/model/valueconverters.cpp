/*
 * Translates values between the types of a signal and a slot that do not match. A converter has
 * one input overload for each direction, and the result leaves through output during the same
 * call, with nothing kept in between. Where a value has no counterpart in the other type, such as
 * a variant holding something else, nothing is emitted and the receiver is not called.
 */
#include "model/valueconverters.h"

#include <QJSValue>
#include <QVariantList>

#include <climits>
#include <cmath>

void BytesToStringConverter::input(const QByteArray& value)
{
    if (value.isNull()) {
        emit output(QString());
        return;
    }
    // Senders often hand over fixed-size C buffers; the text ends at the
    // first terminator.
    const int length = static_cast<int>(qstrnlen(value.constData(), static_cast<uint>(value.size())));
    emit output(QString::fromUtf8(value.constData(), length));
}

void BytesToStringConverter::input(const QString& value)
{
    emit output(value.toUtf8());
}

// Not a number is tested first because it fails both comparisons and would reach the cast, which
// is undefined for it.
int saturatedToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Both bounds are exact doubles; everything strictly between them
    // truncates to a representable integer.
    if (value >= 2147483648.0)
        return INT_MAX;
    // The limit lies one below INT_MIN because the cast drops the fraction: -2147483648.5 still
    // becomes -2147483648.
    if (value <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(value);
}

void DoubleToIntConverter::input(double value)
{
    // Not a number has no integer; the converter stays silent rather than
    // invent one.
    if (std::isnan(value))
        return;
    // Fractions are cut towards zero, so -2.7 gives -2, and values out of range stop at the
    // nearest int limit.
    emit output(saturatedToInt(value));
}

void DoubleToIntConverter::input(int value)
{
    emit output(static_cast<double>(value));
}

void DoubleToBoolConverter::input(double value)
{
    // Negative zero gives false; not a number compares unequal to zero and so gives true.
    emit output(value != 0.0);
}

void DoubleToBoolConverter::input(bool value)
{
    emit output(value ? 1.0 : 0.0);
}

void VariantToBoolConverter::input(const QVariant& variant)
{
    // The stored type has to be Bool itself. QVariant could also convert a number or a text, but
    // those are dropped here.
    if (variant.type() == QVariant::Bool)
        emit output(variant.toBool());
}

void VariantToBoolConverter::input(bool value)
{
    emit output(QVariant(value));
}

void VariantToBytesConverter::input(const QVariant& variant)
{
    if (variant.type() == QVariant::ByteArray)
        emit output(variant.toByteArray());
}

void VariantToBytesConverter::input(const QByteArray& value)
{
    emit output(QVariant(value));
}

void VariantToDoubleConverter::input(const QVariant& variant)
{
    if (variant.type() == QVariant::Double)
        emit output(variant.toDouble());
}

void VariantToDoubleConverter::input(double value)
{
    emit output(QVariant(value));
}

void VariantToDoubleVecConverter::input(const QVariant& variant)
{
    // An empty optional means the variant held no list or script array, and nothing is sent on.
    if (const std::optional<DoubleVec> vector = VariantVectors::toDoubleVec(variant))
        emit output(*vector);
}

void VariantToDoubleVecConverter::input(const DoubleVec& value)
{
    emit output(VariantVectors::fromDoubleVec(value));
}

void VariantToIntConverter::input(const QVariant& variant)
{
    // A variant holding 5.0 or the text "5" is not passed on, although toInt could convert it.
    if (variant.type() == QVariant::Int)
        emit output(variant.toInt());
}

void VariantToIntConverter::input(int value)
{
    emit output(QVariant(value));
}

void VariantToStringConverter::input(const QVariant& variant)
{
    if (variant.type() == QVariant::String)
        emit output(variant.toString());
}

void VariantToStringConverter::input(const QString& value)
{
    emit output(QVariant(value));
}

namespace VariantVectors {

std::optional<DoubleVec> toDoubleVec(const QVariant& variant)
{
    if (variant.type() == QVariant::List)
        return DoubleVec::fromVariant(variant);
    // Arrays built in QML scripts arrive as script values, not as lists.
    if (variant.userType() == qMetaTypeId<QJSValue>()) {
        const QJSValue script = variant.value<QJSValue>();
        // A script value that is not an array, such as a plain object or a number, falls through
        // to the empty result.
        if (script.isArray())
            return DoubleVec::fromVariant(script.toVariant());
    }
    return std::nullopt;
}

QVariant fromDoubleVec(const DoubleVec& vector)
{
    QVariantList list;
    list.reserve(vector.size());
    for (const double sample : vector)
        list.append(QVariant(sample));
    return QVariant(list);
}

} // namespace VariantVectors

/*
 * Wraps each typed input in a variant and emits it at once; a variant input goes the other way and
 * leaves through the output of its stored type. Nothing is kept between calls here.
 */
#include "model/variantconverter.h"

#include "model/valueconverters.h"

bool VariantConverter::initialise()
{
    setDescription(QStringLiteral("Variant()"));
    return true;
}

void VariantConverter::input(double v)
{
    emit output(QVariant(v));
}

void VariantConverter::input(int v)
{
    emit output(QVariant(v));
}

void VariantConverter::input(bool v)
{
    emit output(QVariant(v));
}

void VariantConverter::input(const QString& v)
{
    emit output(QVariant(v));
}

void VariantConverter::input(const QByteArray& v)
{
    emit output(QVariant(v));
}

void VariantConverter::input(const DoubleVec& v)
{
    emit output(VariantVectors::fromDoubleVec(v));
}

void VariantConverter::input(const QVariant& v)
{
    // The stored type picks the output overload, so a variant holding the string "5" leaves as
    // text, not as the number 5.
    switch (v.type()) {
    case QVariant::Bool:
        emit output(v.toBool());
        return;
    case QVariant::Int:
        emit output(v.toInt());
        return;
    case QVariant::Double:
        emit output(v.toDouble());
        return;
    case QVariant::String:
        emit output(v.toString());
        return;
    case QVariant::ByteArray:
        emit output(v.toByteArray());
        return;
    default:
        break;
    }
    if (const std::optional<DoubleVec> vector = VariantVectors::toDoubleVec(v))
        emit output(*vector);
}

#pragma once

#include "quarn_export.h"

#include <QString>

/// The argument types of a signal and of a slot, the key of the converter
/// table.
struct QUARN_EXPORT TypePair
{
    QString firstType;
    QString secondType;

    TypePair() = default;
    TypePair(const QString& first, const QString& second) : firstType(first), secondType(second) {}
};

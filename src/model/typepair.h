#pragma once

#include "quarn_export.h"

#include <QString>

/// The argument types of a signal and of a slot, the key of the converter
/// table. The order of the two types does not matter for the key: a
/// converter translates both ways.
struct QUARN_EXPORT TypePair
{
    QString firstType;
    QString secondType;

    TypePair() = default;
    TypePair(const QString& first, const QString& second) : firstType(first), secondType(second) {}

    /// The argument texts of two signatures, "void" for an empty one. The
    /// texts are taken as written, so callers pass normalised signatures.
    static TypePair createFromSignatures(const QString& signal, QString slot);
};

/// Orders pairs by their smaller type, then by their larger one, so that a
/// pair and its reverse are the same key.
QUARN_EXPORT bool operator<(const TypePair& left, const TypePair& right);

#pragma once

#include "quarn_export.h"

#include <QString>
#include <QStringList>

/// The names a mistyped one was most likely meant as: those fewest edits
/// away (a letter added, dropped, changed or two swapped), letter case
/// ignored, for a message that says what exists instead.
class QUARN_EXPORT NearestNames
{
public:
    /// Up to `count` of `known` nearest to `written`, nearest first and in
    /// the order of `known` among equals; only names a few edits away
    /// count, so a name unlike any gives none.
    static QStringList of(const QString& written, const QStringList& known, int count = 3);
    /// The names as a message lists them: each in double quotes, joined by
    /// " or ".
    static QString quoted(const QStringList& names);

private:
    /// Edits from one text to the other, swaps of neighbours counting one;
    /// stops counting past `limit`, answering `limit` + 1.
    static int distance(const QString& from, const QString& to, int limit);
};

#pragma once

#include "quarn_export.h"

#include <QPair>
#include <QString>
#include <QVector>

/// One named number of the variable text.
using NamedValue = QPair<QString, double>;

/// Appends one pair of the variable text, "name=value;", with the value in
/// fixed-point notation with `precision` decimals.
QUARN_EXPORT void appendVariable(QString& text, const QString& name, double value, int precision);

/// Reads named numbers out of variable text that arrives in pieces cut
/// anywhere: only pairs ended by ";" are read, the unfinished tail waits for
/// the pieces that complete it.
class QUARN_EXPORT VariableTextReader
{
public:
    /// The longest unfinished tail kept; a longer one is dropped.
    static constexpr int maxTail = 4096;

    /// Takes one received text and answers the pairs it completed, in order.
    /// A text without "=" is no variable text and is dropped, unless it
    /// continues an unfinished tail (a piece cut inside a name).
    QVector<NamedValue> read(const QString& text);

    const QString& tail() const { return m_tail; }

private:
    QString m_tail;
};

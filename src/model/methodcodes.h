#pragma once

#include <QByteArray>
#include <QString>

// Qt's string-based connect() tells signals from slots by a leading code.

inline QByteArray signalCode(const QString& signature)
{
    return '2' + signature.toUtf8();
}

inline QByteArray slotCode(const QString& signature)
{
    return '1' + signature.toUtf8();
}

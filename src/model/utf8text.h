#pragma once

#include <QByteArray>
#include <QString>

/// The text that UTF-8 bytes hold. QString::fromUtf8() takes a U+FEFF at
/// the start for the mark of the bytes' encoding and drops it; in a name or
/// a value read from a file or a peer it is a character like any other.
QString textFromUtf8(const char* data, int size);

inline QString textFromUtf8(const QByteArray& bytes)
{
    return textFromUtf8(bytes.constData(), bytes.size());
}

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

/// The text with each control character written as "\x" and its code in
/// hexadecimal, for a log line: a name that came from outside must neither
/// start a line of its own nor pass for another message.
QString printableText(const QString& text);

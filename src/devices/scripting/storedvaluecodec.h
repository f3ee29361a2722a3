#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

/// The text form in which a stored variable keeps its value in its own
/// parameter: a number as plain text, every other value as base64 of its
/// data-stream form, so that what is saved loads back as what it was.
namespace StoredValueCodec {

/// Plain text for a number, base64 otherwise; empty for an invalid or null
/// value.
QUARN_EXPORT QString encode(const QVariant& value);

/// Empty text: an invalid value; a number: a double; base64 of a stored
/// value: that value; anything else: the text itself.
QUARN_EXPORT QVariant decode(const QString& text);

/// Reads one value from bytes in data-stream form, accepting only numbers,
/// truth values, texts, byte arrays, and lists and maps of them; false when
/// the bytes hold anything else, too little or too much.
QUARN_EXPORT bool readStreamedValue(const QByteArray& bytes, QVariant& value);

} // namespace StoredValueCodec

#pragma once

#include "quarn_export.h"

#include <QByteArray>

/// The one rule by which every writer of a configuration (the save, the
/// upgrade, the texts offered for pasting, the entries written anew) quotes
/// a text that the YAML emitter would write plain. The system reads every
/// scalar as text; other YAML readers resolve a plain scalar by its form, so
/// a plain `yes`, `1`, `0x1F` or `2001-12-14` is a boolean, a number or a date
/// to them, and a few forms make them refuse the whole file. Texts are UTF-8.
class QUARN_EXPORT YamlQuoting
{
public:
    /// Whether a key must be quoted: some YAML 1.1 or 1.2 reader would read
    /// it plain as other than text (null, a boolean, an integer in base 2, 8,
    /// 10, 16 or 60, a float, a timestamp, the merge key "<<", the value key
    /// "="), or it would end or start a document at the start of a line.
    static bool keyNeedsQuotes(const QByteArray& text);
    /// Whether a value must be quoted: written plain, it makes some YAML
    /// reader refuse the file ("<<", "=", a timestamp of no real date or time,
    /// a base-2 or base-16 integer without digits). Values that other
    /// readers take for numbers, booleans or dates stay plain: that is what
    /// they are.
    static bool valueNeedsQuotes(const QByteArray& text);
    /// Whether the text, at the start of a line, ends or starts a document.
    static bool isDocumentMarker(const QByteArray& text);
};

#pragma once

#include "quarn_export.h"

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

namespace YAML {
class Emitter;
class Node;
}

/// Makes every text a YAML emitter writes read back as itself, to this
/// system's reader and to every other. The emitter writes a few characters
/// so that the reader refuses the file (DEL, U+2028, U+2029, U+FFFE and
/// U+FFFF, raw inside quotes), takes them for line breaks (a carriage return
/// or NEL, U+0085, in a plain text) or replaces them by U+FFFD (the other
/// noncharacters, inside quotes). The
/// emitter is given a stand-in for each text that holds such a character
/// where the emitter would write it so, and `restore` puts the text in the
/// stand-in's place, in double quotes with every such character escaped as
/// the emitter escapes the others ("\x7f", "\u2028", "\uffff"). A text whose
/// escapes make it too long for a key on its line, where the emitter would
/// still write it there, gets a stand-in too, long enough for the emitter to
/// write the key after a "?". A text that `YamlQuoting` wants quoted where
/// it stands gets a stand-in too. Every other text is written as the
/// emitter writes it.
class QUARN_EXPORT YamlStandIns
{
public:
    /// What to give the emitter for a text: the text itself, or its
    /// stand-in. `quoted` tells a text the emitter may quote where it alone
    /// would not: one inside a flow collection, or one it is made to quote.
    std::string operator()(const std::string& text, bool quoted = false);
    /// What to give the emitter for a key or a value of a map, or an item
    /// of a sequence (a value), quoted where `YamlQuoting` says.
    std::string key(const std::string& text, bool inFlow = false);
    std::string value(const std::string& text, bool inFlow = false);
    /// A stand-in for the text whatever it holds: the text is written in
    /// double quotes.
    std::string inQuotes(const std::string& text);
    /// The emitter's text with every stand-in replaced; throws
    /// `YAML::EmitterException` when the emitter failed.
    QByteArray restore(const YAML::Emitter& emitter) const;

    /// Whether the emitter, given the UTF-8 text, would write it so that it
    /// does not read back. With `quoted` (see above), any character that is
    /// in trouble in some style counts.
    static bool needsOwnQuotes(const std::string& text, bool quoted);
    /// The text in double quotes, escaped where the emitter escapes and
    /// wherever else the reader needs it.
    static QByteArray doubleQuoted(const std::string& text);
    /// The text of a comment, each character that no comment may hold
    /// (controls but the tab, line breaks other than the line feed, DEL,
    /// U+FFFE and U+FFFF) replaced by U+FFFD.
    static QByteArray commentText(const QByteArray& text);
    /// A whole YAML document as the emitter writes it, every text in it
    /// written so that it reads back.
    static QByteArray emitDocument(const YAML::Node& document);
    /// A whole document as the emitter writes it, with only the texts that
    /// `YamlQuoting` wants quoted given stand-ins; `escapeNonAscii` has the
    /// emitter escape every character outside ASCII.
    static QByteArray emitQuotedByRule(const YAML::Node& document, bool escapeNonAscii);

private:
    /// Each stand-in and the quoted text it stands for, in the order given,
    /// which is the order the emitter writes them in.
    std::vector<std::pair<std::string, QByteArray> > m_texts;
};

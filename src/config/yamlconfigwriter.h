#pragma once

#include "config/yamlanchors.h"
#include "quarn_export.h"

#include <QByteArray>

#include <utility>
#include <vector>

namespace YAML {
class Emitter;
}

class YamlStandIns;

/// Writes the device part of a configuration document byte for byte as the
/// YAML emitter lays it out, without running the emitter's scalar checks on
/// the common texts: a text that surely stays plain goes straight into the
/// document, and an entry holding any other text is written by an emitter of
/// its own, so quoting stays the emitter's business.
///
/// Every text written reads back as itself, to this system's reader and to
/// every other: the texts the emitter would not write so are written as
/// `YamlStandIns` gives them, and those other readers would read otherwise
/// are quoted as `YamlQuoting` says.
class QUARN_EXPORT YamlConfigWriter
{
public:
    using Pairs = std::vector<std::pair<QByteArray, QByteArray> >;

    /// One device entry, its texts in UTF-8 and its pairs in written order.
    struct Entry
    {
        QByteArray name;
        QByteArray type;
        bool enabled = true;
        Pairs params;
        Pairs connections;
        /// Keys of the entry that no entry has, kept as written; they follow
        /// the entry's own keys.
        Pairs otherKeys;
    };

    /// Continues a document whose text so far is `head`: an emitter's output
    /// of a top-level map that ended with a newline request.
    explicit YamlConfigWriter(QByteArray head = QByteArray());

    /// The comment that heads a group of entries.
    void beginGroup(const QByteArray& title);
    /// One entry: a newline request, the entry, a newline request.
    void writeEntry(const Entry& entry);
    /// An entry's own text, key and value as the configuration held them
    /// (ending with a line break), in the place of an entry; an anchor whose
    /// name an earlier entry text defined is renamed.
    void writeEntryText(const QByteArray& text);
    /// The newline request that closes a group.
    void endGroup();
    /// The document written so far; the top-level map needs nothing more.
    const QByteArray& text() const { return m_text; }

    /// Writes an entry through an emitter positioned inside the top-level
    /// map, with the newline requests before and after it. With `standIns`,
    /// the texts that need them are given as stand-ins, to be restored in
    /// the emitter's text. Without, such a text is given with every
    /// character outside ASCII escaped, which is the closest the emitter
    /// itself comes: it writes the noncharacters as U+FFFD.
    static void emitEntry(const Entry& entry, YAML::Emitter& emitter, YamlStandIns* standIns = nullptr);
    /// Whether the emitter writes the text as a plain scalar in a block
    /// map, key or value. False may also mean "not known here".
    static bool isSurelyPlain(const QByteArray& text);
    /// Whether the text is written plain as a key, or as a value: the
    /// emitter writes it so and `YamlQuoting` does not want it quoted there.
    static bool isSurelyPlainKey(const QByteArray& text);
    static bool isSurelyPlainValue(const QByteArray& text);

private:
    void appendScalar(const QByteArray& text);

    QByteArray m_text;
    YamlAnchors m_anchors;
};

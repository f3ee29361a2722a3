#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>

#include <functional>

class ConfigNode;

namespace YAML {
class Node;
}

/// The text of one configuration entry that the manager keeps without
/// loading it, so that every save writes the entry back as the file held
/// it. What is kept is the entry's body: everything after its key, from the
/// ":" on, up to the line break that ends it. The key is left out, so that
/// the entry can be written under another key where its own is taken.
///
/// A body is only ever kept when it reads back alone, under any key and
/// followed by the blank line the save writes after every entry, as the very
/// value the file held; where the entry's own text does not (it names an
/// anchor outside the entry, it is part of a flow map, it ends in a block
/// text that keeps its final line breaks, ...), the value is written out
/// anew by the YAML emitter instead.
class QUARN_EXPORT EntryText
{
public:
    /// Rewrites one side of a connection text (the part before or after the
    /// first "<"); returns it unchanged when nothing in it changes.
    using Rename = std::function<QString(const QString&)>;

    /// The key as the file wrote it; empty where the body was written anew.
    QByteArray key;
    /// The text after the key, from the ":" on, ending with a line break.
    QByteArray body;

    /// The text of the entry whose key and value are nodes of the tree read
    /// from `source`, as `source` writes it; `nextKey` is the key of the pair
    /// that follows in the top-level map (undefined for the last).
    static EntryText fromSource(const QByteArray& source, const ConfigNode& key, const ConfigNode& value,
                                const ConfigNode& nextKey);
    /// The text the emitter writes for the value.
    static EntryText fromValue(const ConfigNode& value);
    static EntryText fromValue(const YAML::Node& value);

    /// Passes both sides of every pair of the "connections" map through
    /// `rename`. Only the texts that change are rewritten; the rest of the
    /// body stays as it is.
    void renameConnections(const Rename& rename);

    /// The whole entry under the key `name`: the key as the file wrote it
    /// where it reads as `name`, else written plain where it can be and
    /// quoted otherwise; then the body. Throws `YAML::EmitterException`
    /// where no such text reads back as `name` and the body's value.
    QByteArray withKey(const QString& name) const;
};

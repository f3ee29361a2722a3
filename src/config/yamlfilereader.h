#pragma once

#include "config/configtree.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

#include <yaml-cpp/yaml.h>

#include <string>

/// Reads one configuration or template file into a YAML document, or into
/// a compact `ConfigTree` where nothing needs to change it. The bytes must be
/// UTF-8 text without NUL bytes and must parse; otherwise the read fails with
/// a text that gives the position of the fault.
class QUARN_EXPORT YamlFileReader
{
public:
    /// Reads and parses the file; false, with `error()` set, when it cannot
    /// be opened or read, is not UTF-8 text, or does not parse.
    bool read(const QString& path);
    /// Parses bytes already read.
    bool parse(const QByteArray& bytes);
    /// As `read`, into `tree()`; the bytes read stay in `text()`.
    bool readTree(const QString& path);

    /// The parsed document; null before a successful read.
    const YAML::Node& document() const { return m_document; }
    YAML::Node& document() { return m_document; }
    /// The tree of the last `readTree`; its root is null before one.
    const ConfigTree& tree() const { return m_tree; }
    /// Lets the tree's nodes go and keeps the text they were read from, so
    /// that a large file's nodes need not stand beside what is made from
    /// them. Until `restoreTree`, no handle on the tree may be asked
    /// anything; `ConfigNode::nodeAt` answers with an undefined node.
    void releaseTree();
    /// After `releaseTree`, reads the kept text again into the same tree:
    /// every node is back at the index it had, so handles answer as before.
    void restoreTree();
    /// The bytes of the last successful `readTree`.
    const QByteArray& text() const { return m_text; }
    QString error() const { return m_error; }

    /// Parses a text that must hold one YAML document; a further document
    /// that is not empty raises `YAML::ParserException` at its start.
    static YAML::Node loadSingleDocument(const std::string& text);
    /// An exception of the YAML library as "line L, column C: message",
    /// counted from 1; the message alone when it carries no position.
    static QString describe(const YAML::Exception& exception);
    /// A position as "line L, column C", counted from 1; empty for a node
    /// that has none (one made by the upgrade rather than read).
    static QString position(const YAML::Mark& mark);
    /// True for a map, false for an absent key or a null (nothing written,
    /// which stands for an empty map); anything else raises
    /// `YAML::RepresentationException` at the node, naming `what`.
    static bool isMapOrNull(const YAML::Node& node, const char* what);
    static bool isMapOrNull(const ConfigNode& node, const char* what);
    /// The byte offset of the first byte that is not part of valid UTF-8
    /// text (a NUL byte counts as invalid), or -1.
    static int invalidUtf8Offset(const QByteArray& bytes);

private:
    bool readBytes(const QString& path, QByteArray& bytes);
    bool checkText(const QByteArray& bytes);

    YAML::Node m_document;
    ConfigTree m_tree;
    QByteArray m_text;
    QString m_error;
    bool m_treeReleased = false;
};

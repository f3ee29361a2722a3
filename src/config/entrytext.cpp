#include "config/entrytext.h"

#include "config/configtree.h"
#include "config/yamlconfigwriter.h"
#include "config/yamlquoting.h"
#include "config/yamlstandins.h"
#include "model/utf8text.h"

#include <QList>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

/// The key a body is read under when it is checked.
const QByteArray probeKey = "x";
const QByteArray byteOrderMark = "\xEF\xBB\xBF";
/// Nodes compared before a comparison gives up and takes the text as it
/// reads: far more than any entry holds, but bounded where aliases make a
/// small text stand for a huge value.
constexpr long compareBudget = 1000000;

/// Scalar texts to expect in place of those of some nodes, by node index.
using Substitutes = std::unordered_map<std::uint32_t, std::string>;

std::string stdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), int(text.size()));
}

/// An entry's text as the save places it: a blank line follows every entry,
/// which a block text at its end that keeps its final line breaks takes in.
QByteArray asPlaced(const QByteArray& entry)
{
    return entry + '\n';
}

/// The value of the one pair "x" + body holds, read into `tree`; undefined
/// when the text does not parse or holds anything else. The body is read as
/// the save places it.
ConfigNode readBody(ConfigTree& tree, const QByteArray& body)
{
    const QByteArray text = asPlaced(probeKey + body);
    try {
        tree.parse(text.constData(), static_cast<size_t>(text.size()));
    } catch (const YAML::Exception&) {
        return ConfigNode();
    }
    const ConfigNode root = tree.root();
    if (!root.IsMap())
        return ConfigNode();
    ConfigNode value;
    int pairs = 0;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (++pairs > 1 || !it->first.IsScalar() || it->first.Scalar() != stdString(probeKey))
            return ConfigNode();
        value = it->second;
    }
    return value;
}

/// Compares a value with the value a text was read into, node by node. A
/// node reached through several aliases, even from inside itself, is
/// compared once with each node it meets.
class Comparison
{
public:
    explicit Comparison(const Substitutes* substitutes = nullptr)
        : m_substitutes(substitutes)
    {
    }

    template <typename Node>
    bool same(const Node& expected, const ConfigNode& actual)
    {
        if (--m_budget < 0)
            return true;
        if (!firstVisit(expected, actual))
            return true;
        if (expected.Type() != actual.Type())
            return false;
        switch (actual.Type()) {
        case YAML::NodeType::Scalar:
            return scalarOf(expected) == actual.Scalar();
        case YAML::NodeType::Sequence: {
            auto want = expected.begin();
            auto have = actual.begin();
            for (; want != expected.end() && have != actual.end(); ++want, ++have) {
                if (!same(static_cast<const Node&>(*want), static_cast<const ConfigNode&>(*have)))
                    return false;
            }
            return want == expected.end() && have == actual.end();
        }
        case YAML::NodeType::Map: {
            auto want = expected.begin();
            auto have = actual.begin();
            for (; want != expected.end() && have != actual.end(); ++want, ++have) {
                if (!same(static_cast<const Node&>(want->first), have->first)
                    || !same(static_cast<const Node&>(want->second), have->second))
                    return false;
            }
            return want == expected.end() && have == actual.end();
        }
        default:
            return true;
        }
    }

private:
    bool firstVisit(const ConfigNode& expected, const ConfigNode& actual)
    {
        return m_visited.insert({expected.index(), actual.index()}).second;
    }
    bool firstVisit(const YAML::Node& expected, const ConfigNode& actual)
    {
        std::vector<YAML::Node>& met = m_met[actual.index()];
        for (const YAML::Node& node : met) {
            if (node.is(expected))
                return false;
        }
        met.push_back(expected);
        return true;
    }

    std::string scalarOf(const ConfigNode& node) const
    {
        if (m_substitutes) {
            const auto substitute = m_substitutes->find(node.index());
            if (substitute != m_substitutes->end())
                return substitute->second;
        }
        return node.Scalar();
    }
    std::string scalarOf(const YAML::Node& node) const { return node.Scalar(); }

    const Substitutes* m_substitutes;
    std::set<std::pair<std::uint32_t, std::uint32_t> > m_visited;
    /// The expected nodes of the YAML library's tree compared with each
    /// node read, by its index.
    std::unordered_map<std::uint32_t, std::vector<YAML::Node> > m_met;
    long m_budget = compareBudget;
};

/// Whether a body reads back as the expected value.
template <typename Node>
bool readsAs(const QByteArray& body, const Node& expected, const Substitutes* substitutes = nullptr)
{
    if (body.isEmpty())
        return false;
    ConfigTree tree;
    const ConfigNode actual = readBody(tree, body);
    return actual.IsDefined() && Comparison(substitutes).same(expected, actual);
}

/// A value of a compact tree as the YAML library's own tree, each node once
/// however many aliases reach it, so that the emitter writes anchors for
/// them instead of copies.
YAML::Node toYaml(const ConfigNode& node, std::unordered_map<std::uint32_t, YAML::Node>& made,
                  const Substitutes* substitutes)
{
    const auto found = made.find(node.index());
    if (found != made.end())
        return found->second;
    switch (node.Type()) {
    case YAML::NodeType::Scalar: {
        const auto substitute = substitutes ? substitutes->find(node.index()) : Substitutes::const_iterator();
        YAML::Node copy(substitutes && substitute != substitutes->end() ? substitute->second : node.Scalar());
        made.emplace(node.index(), copy);
        return copy;
    }
    case YAML::NodeType::Sequence: {
        // Entered before its items, so that an item that is the sequence
        // itself finds it.
        YAML::Node copy(YAML::NodeType::Sequence);
        made.emplace(node.index(), copy);
        for (auto it = node.begin(); it != node.end(); ++it)
            copy.push_back(toYaml(*it, made, substitutes));
        return copy;
    }
    case YAML::NodeType::Map: {
        YAML::Node copy(YAML::NodeType::Map);
        made.emplace(node.index(), copy);
        for (auto it = node.begin(); it != node.end(); ++it)
            copy.force_insert(toYaml(it->first, made, substitutes), toYaml(it->second, made, substitutes));
        return copy;
    }
    default: {
        YAML::Node copy(YAML::NodeType::Null);
        made.emplace(node.index(), copy);
        return copy;
    }
    }
}

/// What follows the probe key in a document that maps it to a value: the
/// value's body, ending with a line break; empty when the document does not
/// start with the key.
QByteArray bodyAfterProbe(QByteArray text)
{
    if (!text.startsWith(probeKey))
        return QByteArray();
    text.remove(0, probeKey.size());
    if (!text.endsWith('\n'))
        text += '\n';
    return text;
}

/// The body the emitter writes for a value, with every text written so that
/// it reads back (`standIns`), or only with the texts quoted that
/// `YamlQuoting` wants quoted, every character outside printable ASCII
/// escaped where `escapeNonAscii` is set, which every reader takes.
QByteArray emittedBody(const YAML::Node& value, bool standIns, bool escapeNonAscii = false)
{
    YAML::Node entry(YAML::NodeType::Map);
    entry[stdString(probeKey)] = value;
    try {
        return bodyAfterProbe(standIns ? YamlStandIns::emitDocument(entry)
                                       : YamlStandIns::emitQuotedByRule(entry, escapeNonAscii));
    } catch (const YAML::Exception&) {
        return QByteArray();
    }
}

/// The emitter's body of a value that reads back as `expected`: plain
/// UTF-8 where that reads back, else with the texts the emitter would write
/// unreadably escaped, else all escaped.
template <typename Node>
QByteArray checkedEmission(const YAML::Node& value, const Node& expected, const Substitutes* substitutes = nullptr)
{
    QByteArray body = emittedBody(value, false);
    if (readsAs(body, expected, substitutes))
        return body;
    body = emittedBody(value, true);
    if (readsAs(body, expected, substitutes))
        return body;
    return emittedBody(value, false, true);
}

QByteArray emittedFromTree(const ConfigNode& value, const Substitutes* substitutes)
{
    std::unordered_map<std::uint32_t, YAML::Node> made;
    return checkedEmission(toYaml(value, made, substitutes), value, substitutes);
}

/// A YAML reader ends a line at a line feed, a carriage return, or both.
bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

int lineStartBefore(const QByteArray& text, int position)
{
    while (position > 0 && !isLineBreak(text.at(position - 1)))
        --position;
    return position;
}

/// The lines of a text, each with the line break that ends it.
QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        if (text.at(i) == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        lines.append(text.mid(start, i + 1 - start));
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

/// A line without the line break that ends it.
QByteArray withoutBreak(const QByteArray& line)
{
    int end = line.size();
    while (end > 0 && isLineBreak(line.at(end - 1)))
        --end;
    return line.left(end);
}

/// Where the key that starts at `start` ends in the source, as a simple key
/// written on its line: just after its text or its closing quote; -1 when
/// it is written any other way.
int keyEnd(const QByteArray& source, int start, const std::string& key)
{
    if (start >= source.size())
        return -1;
    const char opening = source.at(start);
    if (opening == '"' || opening == '\'') {
        for (int i = start + 1; i < source.size(); ++i) {
            const char c = source.at(i);
            if (c == '\n' || c == '\r')
                return -1;
            if (opening == '"' && c == '\\') {
                ++i;
            } else if (c == opening) {
                if (opening == '\'' && i + 1 < source.size() && source.at(i + 1) == '\'')
                    ++i;
                else
                    return i + 1;
            }
        }
        return -1;
    }
    if (key.find('\n') != std::string::npos || source.mid(start, int(key.size())) != bytesOf(key))
        return -1;
    return start + int(key.size());
}

bool isBlankLine(const QByteArray& line)
{
    return std::all_of(line.cbegin(), line.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

/// A line that belongs to what follows an entry: blank, a comment at its
/// start, or a document's end or start marker alone.
bool followsEntry(const QByteArray& line)
{
    if (isBlankLine(line) || line.startsWith('#'))
        return true;
    if (!line.startsWith("...") && !line.startsWith("---"))
        return false;
    const QByteArray rest = line.mid(3).trimmed();
    return rest.isEmpty() || rest.startsWith('#');
}

/// The text of a scalar, in place of the one a node was written with, in
/// a style its place takes; `isKey` tells a key from a value.
QByteArray scalarText(const QByteArray& text, char style, bool isKey)
{
    const bool control = std::any_of(text.cbegin(), text.cend(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // A plain text stays plain where it would also be plain inside a flow
    // collection.
    const bool plain = isKey ? YamlConfigWriter::isSurelyPlainKey(text) : YamlConfigWriter::isSurelyPlainValue(text);
    if (style == 0 && plain
        && std::none_of(text.cbegin(), text.cend(), [](char c) { return QByteArray(",[]{}").contains(c); }))
        return text;
    if (style == '\'' && !control)
        return '\'' + QByteArray(text).replace('\'', "''") + '\'';
    return YamlStandIns::doubleQuoted(stdString(text));
}

/// Replaces the texts of the nodes named in `substitutes` where the body
/// writes them: each on one line, plain or quoted without escapes. Empty
/// when one of them is written in another way. `keys` names the nodes that
/// are keys.
QByteArray patched(const QByteArray& body, const ConfigNode& value, const Substitutes& substitutes,
                   const std::set<std::uint32_t>& keys)
{
    struct Change
    {
        int at;
        int size;
        QByteArray text;
    };
    std::vector<Change> changes;
    for (const auto& substitute : substitutes) {
        const ConfigNode node = value.nodeAt(substitute.first);
        const std::string& old = node.Scalar();
        if (old.find('\n') != std::string::npos)
            return QByteArray();
        // Positions count from the start of "x" + body.
        const int at = node.Mark().pos - probeKey.size();
        if (at < 0 || at >= body.size())
            return QByteArray();
        const char first = body.at(at);
        const int size = int(old.size());
        char style = 0;
        if (first == '"' || first == '\'') {
            if (body.mid(at + 1, size) != bytesOf(old) || at + 1 + size >= body.size()
                || body.at(at + 1 + size) != first || old.find(first) != std::string::npos)
                return QByteArray();
            style = first;
        } else if (body.mid(at, size) != bytesOf(old)) {
            return QByteArray();
        }
        const bool isKey = keys.count(substitute.first) > 0;
        changes.push_back({at, style ? size + 2 : size, scalarText(bytesOf(substitute.second), style, isKey)});
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at > b.at; });
    QByteArray result = body;
    for (const Change& change : changes)
        result.replace(change.at, change.size, change.text);
    return result;
}

} // namespace

EntryText EntryText::fromSource(const QByteArray& source, const ConfigNode& key, const ConfigNode& value,
                                const ConfigNode& nextKey)
{
    // Positions are counted after a byte order mark.
    const int offset = source.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    if (key.IsScalar() && key.Mark().column == 0) {
        const int start = offset + key.Mark().pos;
        const int end = keyEnd(source, start, key.Scalar());
        int colon = end;
        while (colon >= 0 && colon < source.size() && source.at(colon) == ' ')
            ++colon;
        const int stop = nextKey.IsDefined() ? lineStartBefore(source, offset + nextKey.Mark().pos) : source.size();
        if (end >= 0 && colon < stop && source.at(colon) == ':') {
            // Blank lines, comments at the start of a line and the end of the
            // document after the entry belong to what follows, such as a
            // group's heading.
            QList<QByteArray> lines = linesOf(source.mid(colon, stop - colon));
            while (lines.size() > 1 && followsEntry(withoutBreak(lines.last())))
                lines.removeLast();
            // Anything else at the start of a line (a document's end, a
            // flow collection going on) is not the entry's own.
            const bool onlyIndented = std::all_of(lines.cbegin() + 1, lines.cend(), [](const QByteArray& line) {
                return isBlankLine(withoutBreak(line)) || line.startsWith(' ') || line.startsWith('#');
            });
            EntryText text;
            text.key = source.mid(start, colon - start);
            // Each line keeps its own break; the last one ends with a line
            // feed, as every entry the save writes does.
            text.body = lines.join();
            if (text.body.endsWith('\r'))
                text.body.chop(1);
            if (!text.body.endsWith('\n'))
                text.body += '\n';
            if (onlyIndented && readsAs(text.body, value))
                return text;
        }
    }
    return fromValue(value);
}

EntryText EntryText::fromValue(const ConfigNode& value)
{
    EntryText text;
    text.body = emittedFromTree(value, nullptr);
    return text;
}

EntryText EntryText::fromValue(const YAML::Node& value)
{
    EntryText text;
    text.body = checkedEmission(value, value);
    return text;
}

void EntryText::renameConnections(const Rename& rename)
{
    ConfigTree tree;
    const ConfigNode value = readBody(tree, body);
    if (!value || !value.IsMap())
        return;
    const ConfigNode connections = value["connections"];
    if (!connections || !connections.IsMap())
        return;
    Substitutes substitutes;
    std::set<std::uint32_t> keys;
    const auto renameSide = [&](const ConfigNode& side, bool isKey) {
        if (!side.IsScalar())
            return;
        const QString text = textFromUtf8(side.Scalar().data(), int(side.Scalar().size()));
        const QString renamed = rename(text);
        if (renamed != text) {
            substitutes[side.index()] = renamed.toStdString();
            if (isKey)
                keys.insert(side.index());
        }
    };
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        renameSide(it->first, true);
        renameSide(it->second, false);
    }
    if (substitutes.empty())
        return;
    const QByteArray edited = patched(body, value, substitutes, keys);
    body = readsAs(edited, value, &substitutes) ? edited : emittedFromTree(value, &substitutes);
}

QByteArray EntryText::withKey(const QString& name) const
{
    const QByteArray keyText = name.toUtf8();
    ConfigTree expectedTree;
    const ConfigNode expected = readBody(expectedTree, body);
    const auto reads = [&](const QByteArray& entry) {
        ConfigTree tree;
        const QByteArray text = asPlaced(entry);
        try {
            tree.parse(text.constData(), static_cast<size_t>(text.size()));
        } catch (const YAML::Exception&) {
            return false;
        }
        const ConfigNode root = tree.root();
        if (!root.IsMap())
            return false;
        int pairs = 0;
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (++pairs > 1 || !it->first.IsScalar() || it->first.Scalar() != stdString(keyText)
                || (expected.IsDefined() && !Comparison().same(expected, it->second)))
                return false;
        }
        return pairs == 1;
    };
    // The key as the file wrote it, unless it is plain where other readers
    // would read it as other than the name.
    const bool keptKeyPlain = !key.startsWith('"') && !key.startsWith('\'');
    if (!key.isEmpty() && !(keptKeyPlain && YamlQuoting::keyNeedsQuotes(keyText)) && reads(key + body))
        return key + body;
    if (YamlConfigWriter::isSurelyPlainKey(keyText) && reads(keyText + body))
        return keyText + body;
    for (const bool quoted : {false, true}) {
        // Quoted, the key has every character escaped that the reader
        // would not take back raw.
        YamlStandIns standIns;
        YAML::Emitter emitter;
        emitter << YAML::BeginMap << YAML::Key;
        if (quoted)
            emitter << YAML::DoubleQuoted << standIns(stdString(keyText), true);
        else
            emitter << standIns.key(stdString(keyText));
        emitter << YAML::Value << stdString(probeKey) << YAML::EndMap;
        if (!emitter.good())
            continue;
        // What the emitter writes before the value: the key, and for a long
        // key its "?" line.
        QByteArray text = standIns.restore(emitter);
        text.chop(probeKey.size());
        while (text.endsWith(' '))
            text.chop(1);
        if (text.endsWith(':'))
            text.chop(1);
        if (reads(text + body))
            return text + body;
    }
    // Written so, the file would not load again, or load another entry.
    throw YAML::EmitterException("the entry " + stdString(YamlStandIns::doubleQuoted(stdString(keyText)))
                                 + " cannot be written so that it reads back as itself");
}

#include "config/yamlconfigwriter.h"

#include "config/yamlquoting.h"
#include "config/yamlstandins.h"

#include <yaml-cpp/yaml.h>

#include <string>

namespace {

std::string stdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool isBlankOrBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// A text that starts a line at column 0 as it is: printable ASCII only.
bool isPlainCommentText(const QByteArray& text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

/// Where a text stands in an entry.
enum class Role { Key, Value };

/// Gives the emitter a text so that it reads back: through the stand-ins
/// when there are any, else escaped as far as the emitter itself escapes.
/// The quoting rule decides, by the text's role, whether it is quoted.
void emitText(YAML::Emitter& emitter, const QByteArray& text, YamlStandIns* standIns, Role role)
{
    const std::string bytes = stdString(text);
    if (standIns) {
        emitter << (role == Role::Key ? standIns->key(bytes) : standIns->value(bytes));
        return;
    }
    const bool quoted = role == Role::Key ? YamlQuoting::keyNeedsQuotes(text) : YamlQuoting::valueNeedsQuotes(text);
    if (YamlStandIns::needsOwnQuotes(bytes, quoted)) {
        emitter << YAML::DoubleQuoted << YAML::EscapeNonAscii << bytes;
    } else {
        if (quoted)
            emitter << YAML::DoubleQuoted;
        emitter << bytes;
    }
}

/// The pairs, each a key and its text, into the map the emitter is in.
void emitPairsHere(YAML::Emitter& emitter, const YamlConfigWriter::Pairs& pairs, YamlStandIns* standIns)
{
    for (const auto& pair : pairs) {
        emitter << YAML::Key;
        emitText(emitter, pair.first, standIns, Role::Key);
        emitter << YAML::Value;
        emitText(emitter, pair.second, standIns, Role::Value);
    }
}

void emitPairs(YAML::Emitter& emitter, const char* key, const YamlConfigWriter::Pairs& pairs,
               YamlStandIns* standIns)
{
    if (pairs.empty())
        return;
    emitter << YAML::Key << key << YAML::Value << YAML::BeginMap;
    emitPairsHere(emitter, pairs, standIns);
    emitter << YAML::EndMap;
}

bool pairsArePlain(const YamlConfigWriter::Pairs& pairs)
{
    for (const auto& pair : pairs) {
        if (!YamlConfigWriter::isSurelyPlainKey(pair.first))
            return false;
        if (!pair.second.isEmpty() && !YamlConfigWriter::isSurelyPlainValue(pair.second))
            return false;
    }
    return true;
}

} // namespace

YamlConfigWriter::YamlConfigWriter(QByteArray head)
    : m_text(std::move(head))
{
}

bool YamlConfigWriter::isSurelyPlain(const QByteArray& text)
{
    // The emitter's rules for a plain scalar in block context. Longer texts
    // become long keys, and the C1 controls (lead byte 0xC2), the byte
    // order mark and the noncharacters U+FDD0 to U+FFFF (lead byte 0xEF)
    // are checked by the emitter itself. U+2028 and U+2029 break a line for
    // the reader.
    const int size = text.size();
    if (size == 0 || size > 1000)
        return false;
    const char* bytes = text.constData();
    switch (bytes[0]) {
    case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*': case '!': case '|': case '>':
    case '\'': case '"': case '%': case '@': case '`':
        return false;
    case '-': case '?': case ':':
        if (size == 1 || isBlankOrBreak(bytes[1]))
            return false;
        break;
    default:
        break;
    }
    if (bytes[size - 1] == ' ' || YamlQuoting::isDocumentMarker(text))
        return false;
    for (int i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xEF)
            return false;
        if (c == 0xE2 && i + 2 < size && static_cast<unsigned char>(bytes[i + 1]) == 0x80
            && (static_cast<unsigned char>(bytes[i + 2]) & 0xFE) == 0xA8)
            return false;
        if (c == ' ' && (i == 0 || (i + 1 < size && bytes[i + 1] == '#')))
            return false;
        if (c == ':' && (i + 1 == size || bytes[i + 1] == ' '))
            return false;
    }
    // The texts the emitter keeps from being read back as null.
    return text != "~" && text != "null" && text != "Null" && text != "NULL";
}

bool YamlConfigWriter::isSurelyPlainKey(const QByteArray& text)
{
    return isSurelyPlain(text) && !YamlQuoting::keyNeedsQuotes(text);
}

bool YamlConfigWriter::isSurelyPlainValue(const QByteArray& text)
{
    return isSurelyPlain(text) && !YamlQuoting::valueNeedsQuotes(text);
}

void YamlConfigWriter::appendScalar(const QByteArray& text)
{
    // An empty text is written as an empty quoted one.
    if (text.isEmpty())
        m_text += "\"\"";
    else
        m_text += text;
}

void YamlConfigWriter::beginGroup(const QByteArray& title)
{
    if (isPlainCommentText(title)) {
        m_text += "# ";
        m_text += title;
        return;
    }
    YAML::Emitter emitter;
    emitter << YAML::Comment(stdString(YamlStandIns::commentText(title)));
    if (!emitter.good())
        throw YAML::EmitterException(emitter.GetLastError());
    m_text.append(emitter.c_str(), static_cast<int>(emitter.size()));
}

void YamlConfigWriter::writeEntry(const Entry& entry)
{
    if (!isSurelyPlainKey(entry.name) || !isSurelyPlainValue(entry.type) || !pairsArePlain(entry.params)
        || !pairsArePlain(entry.connections) || !pairsArePlain(entry.otherKeys)) {
        // An emitter of its own writes the entry, after a pair that stands
        // for the document's earlier content: a long key is laid out
        // differently in a map that already holds pairs. The newline request
        // before the entry ends that pair's line there, as it ends the line
        // of the comment or gives the blank line after an entry here.
        static const QByteArray before = "x: x\n";
        m_text += '\n';
        YAML::Emitter emitter;
        YamlStandIns standIns;
        emitter << YAML::BeginMap << YAML::Key << "x" << YAML::Value << "x";
        emitEntry(entry, emitter, &standIns);
        emitter << YAML::EndMap;
        const QByteArray text = standIns.restore(emitter);
        m_text.append(text.constData() + before.size(), text.size() - before.size());
        return;
    }
    // The newline request before an entry ends the line of the comment or
    // gives the blank line after the previous entry.
    m_text += '\n';
    m_text += entry.name;
    m_text += ":\n  type: ";
    m_text += entry.type;
    m_text += entry.enabled ? "\n  enabled: true" : "\n  enabled: false";
    const auto writePairs = [this](const char* key, const char* indent, const Pairs& pairs) {
        if (pairs.empty())
            return;
        m_text += key;
        for (const auto& pair : pairs) {
            m_text += indent;
            m_text += pair.first;
            m_text += ": ";
            appendScalar(pair.second);
        }
    };
    writePairs("\n  params:", "\n    ", entry.params);
    writePairs("\n  connections:", "\n    ", entry.connections);
    writePairs("", "\n  ", entry.otherKeys);
    m_text += '\n';
}

void YamlConfigWriter::writeEntryText(const QByteArray& text)
{
    // The newline request before an entry, as `writeEntry` gives it.
    m_text += '\n';
    m_text += m_anchors.unique(text);
}

void YamlConfigWriter::endGroup()
{
    m_text += '\n';
}

void YamlConfigWriter::emitEntry(const Entry& entry, YAML::Emitter& emitter, YamlStandIns* standIns)
{
    emitter << YAML::Newline;
    emitter << YAML::Key;
    emitText(emitter, entry.name, standIns, Role::Key);
    emitter << YAML::Value << YAML::BeginMap;
    emitter << YAML::Key << "type" << YAML::Value;
    emitText(emitter, entry.type, standIns, Role::Value);
    emitter << YAML::Key << "enabled" << YAML::Value << entry.enabled;
    emitPairs(emitter, "params", entry.params, standIns);
    emitPairs(emitter, "connections", entry.connections, standIns);
    emitPairsHere(emitter, entry.otherKeys, standIns);
    emitter << YAML::EndMap;
    emitter << YAML::Newline;
}

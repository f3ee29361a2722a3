#include "config/yamlstandins.h"

#include "config/yamlquoting.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

/// The most characters a reader takes from the start of a key to the ":"
/// after it on its line; a longer key must be written after a "?".
constexpr std::size_t simpleKeyLimit = 1024;

std::string stdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

/// The characters of a UTF-8 text: its bytes but those that continue one.
std::size_t characterCount(const QByteArray& text)
{
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

/// Decodes the UTF-8 text one code point at a time; a byte that starts no
/// valid sequence gives U+FFFD, as the emitter reads it.
class CodePoints
{
public:
    explicit CodePoints(const std::string& text)
        : m_text(text)
    {
    }

    bool next(char32_t& codePoint)
    {
        if (m_at >= m_text.size())
            return false;
        const auto lead = static_cast<unsigned char>(m_text[m_at++]);
        if (lead < 0x80) {
            codePoint = lead;
            return true;
        }
        int length = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 1;
            minimum = 0x80;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 2;
            minimum = 0x800;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 3;
            minimum = 0x10000;
            codePoint = lead & 0x07;
        } else {
            codePoint = replacement;
            return true;
        }
        for (int k = 0; k < length; ++k) {
            if (m_at >= m_text.size() || (static_cast<unsigned char>(m_text[m_at]) & 0xC0) != 0x80) {
                codePoint = replacement;
                return true;
            }
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(m_text[m_at++]) & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            codePoint = replacement;
        return true;
    }

    static constexpr char32_t replacement = 0xFFFD;

private:
    const std::string& m_text;
    std::size_t m_at = 0;
};

bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

/// Where the emitter writes a character so that it does not read back.
enum Trouble {
    /// The reader refuses it raw, or takes it for a line break; the emitter
    /// writes it raw in plain and in quoted texts.
    anywhere = 1,
    /// A line break to the reader; the emitter escapes it only in quotes.
    whenPlain = 2,
    /// The emitter replaces it by U+FFFD in quotes; the reader takes it raw.
    whenQuoted = 4,
};

int troubleOf(char32_t c)
{
    if (c == 0x7F || c == 0x2028 || c == 0x2029 || c == 0xFFFE || c == 0xFFFF)
        return anywhere;
    if (c == '\r' || c == 0x85)
        return whenPlain;
    if (isNoncharacter(c))
        return whenQuoted;
    return 0;
}

/// Whether the emitter, left to itself, writes the text in quotes.
bool emitterQuotes(const std::string& text)
{
    YAML::Emitter emitter;
    emitter << text;
    return emitter.size() > 0 && emitter.c_str()[0] == '"';
}

void appendEscape(QByteArray& out, char32_t c)
{
    // The emitter's own form of an escape: lower-case digits, as few as
    // the character needs.
    static const char digits[] = "0123456789abcdef";
    int count = 8;
    if (c <= 0xFF) {
        out += "\\x";
        count = 2;
    } else if (c <= 0xFFFF) {
        out += "\\u";
        count = 4;
    } else {
        out += "\\U";
    }
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
}

void appendCodePoint(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

/// Whether the emitter writes the text, which needs no stand-in of its own,
/// as a key too long for its line: the emitter turns to the "?" form by the
/// length of the text alone, but its escapes make a quoted text longer, by
/// at most four characters for a byte.
bool escapesOverflowKey(const std::string& text, bool quoted)
{
    if (text.size() > simpleKeyLimit || 4 * text.size() + 2 <= simpleKeyLimit)
        return false;
    return characterCount(YamlStandIns::doubleQuoted(text)) > simpleKeyLimit && (quoted || emitterQuotes(text));
}

/// The nodes of a document met so far, each once however many aliases
/// reach it.
class MetNodes
{
public:
    /// Whether the node is met for the first time; it counts as met after.
    bool firstMeeting(const YAML::Node& node)
    {
        // A node keeps its tag once for every alias that reaches it, so
        // where the tag is kept sorts the nodes without a search; `is`
        // decides.
        std::vector<YAML::Node>& alike = m_nodes[&node.Tag()];
        for (const YAML::Node& met : alike) {
            if (met.is(node))
                return false;
        }
        alike.push_back(node);
        return true;
    }

private:
    std::unordered_map<const std::string*, std::vector<YAML::Node> > m_nodes;
};

/// Which texts of a document get stand-ins.
enum class Texts {
    /// Every text that would not read back as the emitter writes it, and
    /// every text the quoting rule wants quoted.
    All,
    /// Only the texts the quoting rule wants quoted.
    QuotedByRule,
};

/// Where a scalar stands.
enum class Role { Key, Value };

/// Puts the stand-in of every text of the document that needs one in its
/// place. A node reached again (through an alias, even one inside the node
/// itself) is not gone through again: its first place decides, as it is
/// where the emitter writes the text.
void standInTexts(YAML::Node node, Role role, bool inFlow, Texts texts, YamlStandIns& standIns, MetNodes& met)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar: {
        if (!met.firstMeeting(node))
            return;
        const std::string& text = node.Scalar();
        std::string given;
        if (texts == Texts::All) {
            given = role == Role::Key ? standIns.key(text, inFlow) : standIns.value(text, inFlow);
        } else {
            const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
            const bool quote = role == Role::Key ? YamlQuoting::keyNeedsQuotes(bytes)
                                                 : YamlQuoting::valueNeedsQuotes(bytes);
            given = quote ? standIns.inQuotes(text) : text;
        }
        if (given != text)
            node = given;
        return;
    }
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
        if (!met.firstMeeting(node))
            return;
        const bool flow = inFlow || node.Style() == YAML::EmitterStyle::Flow;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (node.IsMap()) {
                standInTexts(it->first, Role::Key, flow, texts, standIns, met);
                standInTexts(it->second, Role::Value, flow, texts, standIns, met);
            } else {
                standInTexts(*it, Role::Value, flow, texts, standIns, met);
            }
        }
        return;
    }
    default:
        return;
    }
}

QByteArray emitWithStandIns(const YAML::Node& document, Texts texts, bool escapeNonAscii)
{
    YAML::Node copy = YAML::Clone(document);
    YamlStandIns standIns;
    MetNodes met;
    standInTexts(copy, Role::Value, false, texts, standIns, met);
    YAML::Emitter emitter;
    if (escapeNonAscii)
        emitter.SetOutputCharset(YAML::EscapeNonAscii);
    emitter << copy;
    return standIns.restore(emitter);
}

} // namespace

bool YamlStandIns::needsOwnQuotes(const std::string& text, bool quoted)
{
    int trouble = 0;
    CodePoints codePoints(text);
    char32_t c = 0;
    while (codePoints.next(c))
        trouble |= troubleOf(c);
    if (trouble == 0)
        return false;
    if ((trouble & anywhere) || quoted)
        return true;
    return (trouble & (emitterQuotes(text) ? whenQuoted : whenPlain)) != 0;
}

QByteArray YamlStandIns::doubleQuoted(const std::string& text)
{
    QByteArray out;
    out.reserve(static_cast<int>(text.size()) + 8);
    out += '"';
    CodePoints codePoints(text);
    char32_t c = 0;
    while (codePoints.next(c)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xFEFF || c == 0x2028 || c == 0x2029
                || isNoncharacter(c))
                appendEscape(out, c);
            else
                appendCodePoint(out, c);
        }
    }
    out += '"';
    return out;
}

std::string YamlStandIns::operator()(const std::string& text, bool quoted)
{
    if (!needsOwnQuotes(text, quoted) && !escapesOverflowKey(text, quoted))
        return text;
    return inQuotes(text);
}

std::string YamlStandIns::key(const std::string& text, bool inFlow)
{
    const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
    return YamlQuoting::keyNeedsQuotes(bytes) ? inQuotes(text) : (*this)(text, inFlow);
}

std::string YamlStandIns::value(const std::string& text, bool inFlow)
{
    const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
    return YamlQuoting::valueNeedsQuotes(bytes) ? inQuotes(text) : (*this)(text, inFlow);
}

std::string YamlStandIns::inQuotes(const std::string& text)
{
    // DEL makes the emitter quote the stand-in and write it as it is, and
    // no other text reaches the emitter holding DEL. Past the limit of a
    // key on its line, in bytes of the text or in characters written, the
    // emitter is to write a key in the long form: a stand-in that long
    // makes it do so.
    QByteArray written = doubleQuoted(text);
    std::string standIn = "\x7f" + std::to_string(m_texts.size()) + "\x7f";
    if ((text.size() > simpleKeyLimit || characterCount(written) > simpleKeyLimit) && standIn.size() <= simpleKeyLimit)
        standIn.append(simpleKeyLimit + 1 - standIn.size(), '.');
    m_texts.emplace_back(standIn, std::move(written));
    return standIn;
}

QByteArray YamlStandIns::restore(const YAML::Emitter& emitter) const
{
    if (!emitter.good())
        throw YAML::EmitterException(emitter.GetLastError());
    const QByteArray emitted = QByteArray::fromRawData(emitter.c_str(), static_cast<int>(emitter.size()));
    QByteArray text;
    text.reserve(emitted.size());
    int from = 0;
    for (const auto& standIn : m_texts) {
        const QByteArray quotedStandIn = '"' + QByteArray::fromStdString(standIn.first) + '"';
        const int at = emitted.indexOf(quotedStandIn, from);
        if (at < 0)
            throw YAML::EmitterException("a text was not written where it belongs");
        text.append(emitted.constData() + from, at - from);
        text += standIn.second;
        from = at + quotedStandIn.size();
    }
    text.append(emitted.constData() + from, emitted.size() - from);
    return text;
}

QByteArray YamlStandIns::commentText(const QByteArray& text)
{
    const std::string bytes = stdString(text);
    QByteArray out;
    out.reserve(text.size());
    CodePoints codePoints(bytes);
    char32_t c = 0;
    while (codePoints.next(c)) {
        const bool breaksComment = (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x2028
                                   || c == 0x2029 || c == 0xFFFE || c == 0xFFFF;
        appendCodePoint(out, breaksComment ? CodePoints::replacement : c);
    }
    return out;
}

QByteArray YamlStandIns::emitDocument(const YAML::Node& document)
{
    return emitWithStandIns(document, Texts::All, false);
}

QByteArray YamlStandIns::emitQuotedByRule(const YAML::Node& document, bool escapeNonAscii)
{
    return emitWithStandIns(document, Texts::QuotedByRule, escapeNonAscii);
}

/*
 * Renames anchors in one part of a YAML document whose names an earlier part has already used. The
 * libyaml scanner finds the anchor and alias tokens, their character positions become byte
 * offsets, and the collected renames are applied to a copy of the text at the end. The names given
 * so far live in the YamlAnchors object, so one object must serve all parts of a document, in
 * order.
 */
#include "config/yamlanchors.h"

#include <yaml.h>

#include <unordered_map>
#include <vector>

namespace {

/// One token of the C scanner, released however its handling ends.
struct Token
{
    yaml_token_t token;
    bool filled = false;
    ~Token()
    {
        if (filled)
            yaml_token_delete(&token);
    }
};

/// Turns the scanner's character positions into byte offsets; positions
/// are asked for in order.
class ByteOffsets
{
public:
    ByteOffsets(const QByteArray& text, int start)
        : m_text(text)
        , m_offset(start)
    {
    }

    int at(size_t index)
    {
        // Each step passes one lead byte and its continuation bytes. In "é &a" the "&" is
        // character 2 but byte 3, because "é" takes two bytes.
        while (m_index < index && m_offset < m_text.size()) {
            ++m_offset;
            while (m_offset < m_text.size() && (static_cast<unsigned char>(m_text.at(m_offset)) & 0xC0) == 0x80)
                ++m_offset;
            ++m_index;
        }
        return m_offset;
    }

private:
    const QByteArray& m_text;
    size_t m_index = 0;
    int m_offset;
};

struct Rename
{
    int from;
    int to;
    std::string name;
};

} // namespace

QByteArray YamlAnchors::unique(const QByteArray& part)
{
    if (!part.contains('&'))
        return part;
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(part.constData()),
                                 static_cast<size_t>(part.size()));
    // The scanner counts characters, after a byte order mark.
    static const QByteArray byteOrderMark = "\xEF\xBB\xBF";
    ByteOffsets offsets(part, part.startsWith(byteOrderMark) ? byteOrderMark.size() : 0);
    std::unordered_map<std::string, std::string> current;
    std::unordered_set<std::string> defined;
    std::vector<Rename> renames;
    bool scanned = false;
    for (;;) {
        Token token;
        if (!yaml_parser_scan(&parser, &token.token))
            break;
        token.filled = true;
        const yaml_token_type_t type = token.token.type;
        if (type == YAML_STREAM_END_TOKEN || type == YAML_NO_TOKEN) {
            scanned = type == YAML_STREAM_END_TOKEN;
            break;
        }
        if (type != YAML_ANCHOR_TOKEN && type != YAML_ALIAS_TOKEN)
            continue;
        const auto* value = type == YAML_ANCHOR_TOKEN ? token.token.data.anchor.value : token.token.data.alias.value;
        const std::string name(reinterpret_cast<const char*>(value));
        std::string given = name;
        // If id001 is taken, id001_2 is tried, then id001_3, against the earlier parts and this
        // one.
        if (type == YAML_ANCHOR_TOKEN) {
            // A name defined before in this part too is given anew: an alias
            // stands for the last anchor of its name.
            for (int number = 2; m_defined.count(given) || defined.count(given); ++number)
                given = name + '_' + std::to_string(number);
            defined.insert(given);
            current[name] = given;
        } else {
            // An alias with no anchor before it in this part keeps its name.
            const auto found = current.find(name);
            if (found != current.end())
                given = found->second;
        }
        if (given != name) {
            // The name follows the "&" or "*".
            const int from = offsets.at(token.token.start_mark.index + 1);
            renames.push_back({from, offsets.at(token.token.end_mark.index), given});
        }
    }
    yaml_parser_delete(&parser);
    // The names of a part that does not scan are not recorded, since m_defined is extended only
    // below.
    if (!scanned)
        return part;
    m_defined.insert(defined.begin(), defined.end());
    QByteArray text = part;
    // Going from the last rename to the first keeps the remaining offsets valid although the new
    // names are longer.
    for (auto it = renames.rbegin(); it != renames.rend(); ++it)
        text.replace(it->from, it->to - it->from, QByteArray::fromStdString(it->name));
    return text;
}

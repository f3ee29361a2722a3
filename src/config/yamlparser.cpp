#include "config/yamlparser.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

/// The YAML library refuses a node this deep (the root is at depth 1) so
/// that reading and writing its tree cannot exhaust the stack; so does this
/// parser, for the same readers and the same writer.
const int depthLimit = 500;

const char* const nullTag = "?";
const char* const quotedTag = "!";

bool isNullText(const char* text, std::size_t length)
{
    switch (length) {
    case 0:
        return true;
    case 1:
        return text[0] == '~';
    case 4:
        return std::memcmp(text, "null", 4) == 0 || std::memcmp(text, "Null", 4) == 0
               || std::memcmp(text, "NULL", 4) == 0;
    default:
        return false;
    }
}

/// One event of the C parser, released however its handling ends.
struct Event
{
    yaml_event_t event;
    bool filled = false;
    ~Event()
    {
        if (filled)
            yaml_event_delete(&event);
    }
};

/// The YAML library's words for a fault the C parser names in its own.
const char* knownFault(const char* problem, const char* context)
{
    if (!problem)
        return nullptr;
    const std::string fault(problem);
    const std::string within(context ? context : "");
    if (fault == "did not find expected ',' or ']'")
        return YAML::ErrorMsg::END_OF_SEQ_FLOW;
    if (fault == "did not find expected ',' or '}'")
        return YAML::ErrorMsg::END_OF_MAP_FLOW;
    if (fault == "did not find expected key" && within == "while parsing a block mapping")
        return YAML::ErrorMsg::END_OF_MAP;
    if (fault == "did not find expected '-' indicator")
        return YAML::ErrorMsg::END_OF_SEQ;
    if (fault == "mapping values are not allowed in this context")
        return YAML::ErrorMsg::MAP_VALUE;
    if (fault == "found character that cannot start any token")
        return YAML::ErrorMsg::UNKNOWN_TOKEN;
    if (fault == "found a tab character that violates indentation")
        return YAML::ErrorMsg::TAB_IN_INDENTATION;
    if (fault == "found unexpected end of stream" && within == "while scanning a quoted scalar")
        return YAML::ErrorMsg::EOF_IN_SCALAR;
    if (fault == "found unexpected document indicator" && within == "while scanning a quoted scalar")
        return YAML::ErrorMsg::DOC_IN_SCALAR;
    if (fault == "block sequence entries are not allowed in this context")
        return YAML::ErrorMsg::BLOCK_ENTRY;
    return nullptr;
}

} // namespace

struct YamlParser::State
{
    State(const char* text, std::size_t length)
        : data(text)
        , size(length)
    {
        // The byte order mark is no part of the text: positions are counted
        // after it, as the YAML library counts them.
        if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
            data += 3;
            size -= 3;
        }
        ascii = true;
        for (std::size_t i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(data[i]) >= 0x80) {
                ascii = false;
                break;
            }
        }
        yaml_parser_initialize(&parser);
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(data), size);
    }
    ~State() { yaml_parser_delete(&parser); }

    /// The C parser counts characters; positions are reported in bytes, a
    /// column counted from where the C parser starts the line.
    YAML::Mark markOf(const yaml_mark_t& at)
    {
        YAML::Mark mark;
        mark.line = int(at.line);
        std::size_t offset = at.index;
        std::size_t column = at.column;
        if (!ascii) {
            // Both ends are found by cursors of their own: each moves on from
            // where it stood, so a long line is walked once, not once for
            // every position on it.
            offset = position.seek(at.index, data, size);
            column = offset - lineStart.seek(at.index - at.column, data, size);
        }
        // The end of a text whose last line has no line break is placed on
        // that line, at column 0, as the YAML library places it.
        if (offset >= size && at.column == 0 && size > 0 && data[size - 1] != '\n' && data[size - 1] != '\r'
            && mark.line > 0)
            --mark.line;
        mark.pos = int(offset);
        mark.column = int(column);
        return mark;
    }

    /// A character index of the C parser and the byte offset of that
    /// character. Marks arrive nearly in order, so a cursor walks from where
    /// it last stood.
    struct Cursor
    {
        std::size_t index = 0;
        std::size_t offset = 0;

        std::size_t seek(std::size_t target, const char* data, std::size_t size)
        {
            while (index < target && offset < size) {
                const auto lead = static_cast<unsigned char>(data[offset]);
                std::size_t length = 1;
                if (lead >= 0xF0)
                    length = 4;
                else if (lead >= 0xE0)
                    length = 3;
                else if (lead >= 0xC0)
                    length = 2;
                offset = std::min(size, offset + length);
                ++index;
            }
            while (index > target && offset > 0) {
                --offset;
                while (offset > 0 && (static_cast<unsigned char>(data[offset]) & 0xC0) == 0x80)
                    --offset;
                --index;
            }
            return offset;
        }
    };

    /// The position of a byte offset, for faults the parser reports by offset.
    YAML::Mark markOfOffset(std::size_t offset)
    {
        offset = std::min(offset, size);
        YAML::Mark mark;
        mark.pos = int(offset);
        mark.line = 0;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (data[i] == '\n') {
                ++mark.line;
                lineStart = i + 1;
            }
        }
        mark.column = int(offset - lineStart);
        return mark;
    }

    [[noreturn]] void fail()
    {
        std::string message = parser.problem ? parser.problem : "the text cannot be read";
        switch (parser.error) {
        case YAML_MEMORY_ERROR:
            throw YAML::ParserException(YAML::Mark::null_mark(), "out of memory");
        case YAML_READER_ERROR:
            // The bytes that are not text are reported by their offset.
            throw YAML::ParserException(markOfOffset(parser.problem_offset), message);
        default:
            break;
        }
        // The faults the YAML library also names are named in its words.
        if (const char* known = knownFault(parser.problem, parser.context))
            throw YAML::ParserException(markOf(parser.problem_mark), known);
        if (parser.context) {
            const YAML::Mark context = markOf(parser.context_mark);
            message += std::string(" ") + parser.context + " that starts at line " + std::to_string(context.line + 1)
                       + ", column " + std::to_string(context.column + 1);
        }
        throw YAML::ParserException(markOf(parser.problem_mark), message);
    }

    void next(Event& event)
    {
        if (!yaml_parser_parse(&parser, &event.event))
            fail();
        event.filled = true;
    }

    YAML::anchor_t registerAnchor(const yaml_char_t* name)
    {
        if (!name)
            return YAML::NullAnchor;
        const YAML::anchor_t anchor = ++lastAnchor;
        anchors[reinterpret_cast<const char*>(name)] = anchor;
        return anchor;
    }

    void enterNode(const YAML::Mark& mark)
    {
        if (openCollections + 1 >= depthLimit) {
            throw YAML::ParserException(mark, "nodes are nested " + std::to_string(depthLimit)
                                                  + " deep or more; the text cannot be read");
        }
    }

    /// A node with neither content nor properties.
    static bool isEmptyNode(const yaml_event_t& event)
    {
        const auto& scalar = event.data.scalar;
        return event.type == YAML_SCALAR_EVENT && scalar.style == YAML_PLAIN_SCALAR_STYLE && !scalar.tag
               && !scalar.anchor && scalar.length == 0;
    }

    /// In block context the C parser places an empty node just after its
    /// indicator; in flow context at what follows, as the YAML library does.
    bool followsIndicator(const YAML::Mark& mark) const
    {
        return mark.pos > 0 && mark.column > 0 && std::size_t(mark.pos) <= size
               && std::strchr("-:?", data[mark.pos - 1]);
    }

    YAML::Mark indicatorBefore(YAML::Mark mark) const
    {
        if (followsIndicator(mark)) {
            --mark.pos;
            --mark.column;
        }
        return mark;
    }

    /// The block entry or explicit key indicator ("- " or "? ") a node
    /// follows on its line; the node itself when it follows none.
    YAML::Mark entryIndicatorBefore(YAML::Mark mark) const
    {
        if (mark.pos <= 0 || std::size_t(mark.pos) > size)
            return mark;
        int back = 0;
        while (back < mark.column && (data[mark.pos - back - 1] == ' ' || data[mark.pos - back - 1] == '\t'))
            ++back;
        if (back == 0 || back >= mark.column || !std::strchr("-?", data[mark.pos - back - 1]))
            return mark;
        const int indicator = mark.pos - back - 1;
        if (indicator > 0 && data[indicator - 1] != ' ' && data[indicator - 1] != '\t' && data[indicator - 1] != '\n')
            return mark;
        mark.pos -= back + 1;
        mark.column -= back + 1;
        return mark;
    }

    std::string tagOf(const yaml_char_t* tag, bool plain)
    {
        if (tag)
            return reinterpret_cast<const char*>(tag);
        return plain ? nullTag : quotedTag;
    }

    const char* data;
    std::size_t size;
    bool ascii = true;
    /// Where the last mark was, and where its line started.
    Cursor position;
    Cursor lineStart;
    yaml_parser_t parser;
    bool finished = false;
    std::unordered_map<std::string, YAML::anchor_t> anchors;
    YAML::anchor_t lastAnchor = 0;
    int openCollections = 0;
    /// An empty node without properties, reported with the next event.
    bool emptyNodePending = false;
};

YamlParser::YamlParser(const char* data, std::size_t size)
    : m_state(std::make_unique<State>(data, size))
{
}

YamlParser::~YamlParser() = default;

bool YamlParser::handleNextDocument(YAML::EventHandler& handler)
{
    State& state = *m_state;
    while (!state.finished) {
        Event event;
        state.next(event);
        const yaml_event_t& e = event.event;
        const YAML::Mark mark = state.markOf(e.start_mark);
        if (state.emptyNodePending) {
            // An empty node is placed where the text goes on, at what
            // follows it, as the YAML library places it: an empty node that
            // follows at the indicator ("-", ":" or "?") that starts it.
            state.emptyNodePending = false;
            handler.OnNull(state.isEmptyNode(e) ? state.indicatorBefore(mark) : state.entryIndicatorBefore(mark),
                           YAML::NullAnchor);
        }
        switch (e.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_NO_EVENT:
            // The C parser gives no event once its stream has ended; asking
            // again must not go round for ever.
            state.finished = true;
            return false;
        case YAML_DOCUMENT_START_EVENT:
            // Anchors belong to their document.
            state.anchors.clear();
            state.lastAnchor = 0;
            state.openCollections = 0;
            handler.OnDocumentStart(mark);
            break;
        case YAML_DOCUMENT_END_EVENT:
            handler.OnDocumentEnd();
            return true;
        case YAML_ALIAS_EVENT: {
            state.enterNode(mark);
            const auto found = state.anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
            if (found == state.anchors.end())
                throw YAML::ParserException(mark, YAML::ErrorMsg::UNKNOWN_ANCHOR);
            handler.OnAlias(mark, found->second);
            break;
        }
        case YAML_SCALAR_EVENT: {
            state.enterNode(mark);
            const auto& scalar = e.data.scalar;
            const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
            const YAML::anchor_t anchor = state.registerAnchor(scalar.anchor);
            const char* value = reinterpret_cast<const char*>(scalar.value);
            const bool untagged = !scalar.tag || std::strcmp(reinterpret_cast<const char*>(scalar.tag), nullTag) == 0;
            if (state.isEmptyNode(e) && state.followsIndicator(mark))
                state.emptyNodePending = true;
            else if (plain && untagged && isNullText(value, scalar.length))
                handler.OnNull(mark, anchor);
            else
                handler.OnScalar(mark, state.tagOf(scalar.tag, plain), anchor, std::string(value, scalar.length));
            break;
        }
        case YAML_SEQUENCE_START_EVENT: {
            state.enterNode(mark);
            const auto& sequence = e.data.sequence_start;
            const YAML::anchor_t anchor = state.registerAnchor(sequence.anchor);
            ++state.openCollections;
            handler.OnSequenceStart(mark, state.tagOf(sequence.tag, true), anchor,
                                    sequence.style == YAML_FLOW_SEQUENCE_STYLE ? YAML::EmitterStyle::Flow
                                                                               : YAML::EmitterStyle::Block);
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
            --state.openCollections;
            handler.OnSequenceEnd();
            break;
        case YAML_MAPPING_START_EVENT: {
            state.enterNode(mark);
            const auto& map = e.data.mapping_start;
            const YAML::anchor_t anchor = state.registerAnchor(map.anchor);
            ++state.openCollections;
            handler.OnMapStart(mark, state.tagOf(map.tag, true), anchor,
                               map.style == YAML_FLOW_MAPPING_STYLE ? YAML::EmitterStyle::Flow
                                                                    : YAML::EmitterStyle::Block);
            break;
        }
        case YAML_MAPPING_END_EVENT:
            --state.openCollections;
            handler.OnMapEnd();
            break;
        case YAML_STREAM_START_EVENT:
            break;
        }
    }
    return false;
}

namespace {

/// Tags the one specialisation below.
struct BuiltNode
{
};

} // namespace

namespace YAML {

/// The YAML library wraps the nodes it builds through a private constructor
/// of `Node`; of the classes it lets in, this template is the one its
/// headers leave open to a specialisation.
template <>
struct as_if<BuiltNode, BuiltNode>
{
    static Node wrap(detail::node& node, const detail::shared_memory_holder& memory) { return Node(node, memory); }
};

} // namespace YAML

namespace {

/// Builds the YAML library's tree of one document from its events, node for
/// node as the library's own builder does: every node in one memory, the
/// position, tag and style of each kept, an alias as the very node of its
/// anchor, and map pairs in order with repeated keys kept.
class NodeBuilder final : public YAML::EventHandler
{
public:
    NodeBuilder()
        : m_memory(std::make_shared<YAML::detail::memory_holder>())
    {
        // Anchors are counted from 1.
        m_anchors.push_back(nullptr);
    }

    YAML::Node root() const
    {
        return m_root ? YAML::as_if<BuiltNode, BuiltNode>::wrap(*m_root, m_memory) : YAML::Node();
    }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        YAML::detail::node& node = create(mark, anchor);
        node.set_null();
        place(node);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override { place(*m_anchors.at(anchor)); }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override
    {
        YAML::detail::node& node = create(mark, anchor);
        node.set_scalar(value);
        node.set_tag(tag);
        place(node);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override
    {
        YAML::detail::node& node = create(mark, anchor);
        node.set_tag(tag);
        node.set_type(YAML::NodeType::Sequence);
        node.set_style(style);
        m_open.push_back({&node, nullptr});
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override
    {
        YAML::detail::node& node = create(mark, anchor);
        node.set_type(YAML::NodeType::Map);
        node.set_tag(tag);
        node.set_style(style);
        m_open.push_back({&node, nullptr});
    }
    void OnMapEnd() override { close(); }

private:
    YAML::detail::node& create(const YAML::Mark& mark, YAML::anchor_t anchor)
    {
        YAML::detail::node& node = m_memory->create_node();
        node.set_mark(mark);
        if (anchor != YAML::NullAnchor) {
            if (anchor >= m_anchors.size())
                m_anchors.resize(anchor + 1, nullptr);
            m_anchors[anchor] = &node;
        }
        return node;
    }

    /// A collection joins its parent when it closes, as in the library.
    void close()
    {
        YAML::detail::node& node = *m_open.back().node;
        m_open.pop_back();
        place(node);
    }

    void place(YAML::detail::node& node)
    {
        if (m_open.empty()) {
            m_root = &node;
            return;
        }
        OpenNode& parent = m_open.back();
        if (parent.node->type() == YAML::NodeType::Sequence) {
            parent.node->push_back(node, m_memory);
        } else if (!parent.key) {
            parent.key = &node;
        } else {
            parent.node->insert(*parent.key, node, m_memory);
            parent.key = nullptr;
        }
    }

    struct OpenNode
    {
        YAML::detail::node* node;
        /// For a map, its key while the value is awaited.
        YAML::detail::node* key;
    };

    YAML::detail::shared_memory_holder m_memory;
    std::vector<YAML::detail::node*> m_anchors;
    std::vector<OpenNode> m_open;
    YAML::detail::node* m_root = nullptr;
};

} // namespace

YAML::Node YamlParser::load(const char* data, std::size_t size)
{
    YamlParser parser(data, size);
    NodeBuilder builder;
    if (!parser.handleNextDocument(builder))
        return YAML::Node();
    return builder.root();
}

std::vector<YAML::Node> YamlParser::loadAll(const char* data, std::size_t size)
{
    std::vector<YAML::Node> documents;
    YamlParser parser(data, size);
    for (;;) {
        NodeBuilder builder;
        if (!parser.handleNextDocument(builder))
            break;
        documents.push_back(builder.root());
    }
    return documents;
}

/*
 * Parses YAML text into two flat arrays, one of nodes and one of child indices, and reads them
 * back through light handles. The builder turns the parser's events for the first document into
 * nodes; later documents are only checked for content. A collection names its children as a range
 * in the index array, map keys and values alternating, and lookups and iterators walk that range.
 * Handles hold an index, so ones taken before a clear or a new parse no longer fit the tree.
 */
#include "config/configtree.h"

#include "config/yamlparser.h"

#include <yaml-cpp/eventhandler.h>

#include <cstring>

namespace {

// Scalar() answers by reference, so what it gives for a node of another kind must outlive the
// call.
const std::string emptyText;

/// Notes whether the documents after the first hold anything, and where the
/// first one that does starts.
class LaterDocuments : public YAML::EventHandler
{
public:
    bool found = false;
    YAML::Mark mark;

    void OnDocumentStart(const YAML::Mark&) override { m_rootSeen = false; }
    void OnDocumentEnd() override {}
    // A null root leaves its document counted as empty, so a trailing "---" with nothing after it
    // is accepted. A null inside a collection changes nothing, as the collection's start was
    // already noted.
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { m_rootSeen = true; }
    void OnAlias(const YAML::Mark& at, YAML::anchor_t) override { note(at); }
    void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t, const std::string&) override { note(at); }
    void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        note(at);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        note(at);
    }
    void OnMapEnd() override {}

private:
    void note(const YAML::Mark& at)
    {
        // Only a document's root event can set the mark, and only the first such root does; found
        // is kept across documents while m_rootSeen starts afresh in each.
        if (!m_rootSeen && !found) {
            found = true;
            mark = at;
        }
        m_rootSeen = true;
    }
    bool m_rootSeen = false;
};

} // namespace

/// Builds the nodes of one document from the parser's events. The items of
/// an open map or sequence collect on a stack and move into the tree's child
/// list, in one piece, when it closes.
class ConfigTreeBuilder : public YAML::EventHandler
{
public:
    explicit ConfigTreeBuilder(ConfigTree& tree)
        : m_tree(tree)
    {
        // Anchors are counted from 1.
        m_anchors.push_back(0);
    }

    bool hasRoot() const { return m_hasRoot; }
    std::uint32_t rootIndex() const { return m_root; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        place(create(YAML::NodeType::Null, mark, anchor));
    }
    // An alias creates no node: the anchored node's index is placed again, so one node can be a
    // child in several places.
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override { place(m_anchors.at(anchor)); }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override
    {
        const std::uint32_t index = create(YAML::NodeType::Scalar, mark, anchor);
        // The node is reached by index because create() may move the whole array as it grows.
        m_tree.m_nodes[index].scalar = value;
        place(index);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        open(create(YAML::NodeType::Sequence, mark, anchor));
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override
    {
        open(create(YAML::NodeType::Map, mark, anchor));
    }
    void OnMapEnd() override { close(); }

private:
    std::uint32_t create(YAML::NodeType::value kind, const YAML::Mark& mark, YAML::anchor_t anchor)
    {
        const auto index = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        m_tree.m_nodes.emplace_back();
        m_tree.m_nodes.back().kind = kind;
        m_tree.m_nodes.back().mark = mark;
        if (anchor != YAML::NullAnchor) {
            // Gaps are filled with 0, the index of the null node that clear() puts in first.
            if (anchor >= m_anchors.size())
                m_anchors.resize(anchor + 1, 0);
            m_anchors[anchor] = index;
        }
        return index;
    }

    void place(std::uint32_t index)
    {
        if (m_open.empty()) {
            m_root = index;
            m_hasRoot = true;
        } else {
            m_pending.push_back(index);
        }
    }

    void open(std::uint32_t index)
    {
        // Placed before it is pushed, so the node goes to its parent's items, or becomes the root,
        // and its own items start just after it. The other way round it would be listed as its own
        // child.
        place(index);
        m_open.push_back({index, m_pending.size()});
    }

    void close()
    {
        const OpenNode node = m_open.back();
        m_open.pop_back();
        ConfigTree::Node& record = m_tree.m_nodes[node.index];
        // Inner collections close first, so their ranges come earlier. For {a: 1, b: [2, 3]} the
        // map is node 1, its keys and values 2 to 5, and the list's items 6 and 7. The list closes
        // with firstChild 0 and childCount 2, the map with 2 and 4, leaving the children as 6, 7,
        // 2, 3, 4, 5.
        record.firstChild = static_cast<std::uint32_t>(m_tree.m_children.size());
        record.childCount = static_cast<std::uint32_t>(m_pending.size() - node.firstPending);
        m_tree.m_children.insert(m_tree.m_children.end(), m_pending.begin() + std::ptrdiff_t(node.firstPending),
                                 m_pending.end());
        // Drops just this node's items; those of the enclosing collections stay pending below
        // them.
        m_pending.resize(node.firstPending);
    }

    struct OpenNode
    {
        std::uint32_t index;
        std::size_t firstPending;
    };

    ConfigTree& m_tree;
    std::vector<std::uint32_t> m_anchors;
    std::vector<std::uint32_t> m_pending;
    std::vector<OpenNode> m_open;
    std::uint32_t m_root = 0;
    bool m_hasRoot = false;
};

ConfigTree::ConfigTree()
{
    clear();
}

void ConfigTree::clear()
{
    // The memory goes too: a tree of a large file is let go to make room.
    std::vector<Node>().swap(m_nodes);
    std::vector<std::uint32_t>().swap(m_children);
    // Node 0 is always a null without a position. It serves as the root until a document supplies
    // one, so an empty input reads as null.
    m_nodes.emplace_back();
    m_nodes.back().mark = YAML::Mark::null_mark();
    m_root = 0;
}

void ConfigTree::parse(const char* data, std::size_t size)
{
    clear();
    try {
        YamlParser parser(data, size);
        ConfigTreeBuilder builder(*this);
        // With no document at all, the tree stays as clear() left it.
        if (!parser.handleNextDocument(builder))
            return;
        if (builder.hasRoot())
            m_root = builder.rootIndex();

        // Every document is parsed before the check, so a parse error
        // anywhere is what gets reported.
        LaterDocuments later;
        while (parser.handleNextDocument(later)) {
        }
        if (later.found) {
            throw YAML::ParserException(later.mark,
                                        "a second YAML document starts here; a configuration is one document");
        }
    } catch (...) {
        // The builder writes straight into this tree, so a failure, even in a later document,
        // would otherwise leave it partly or wholly filled.
        clear();
        throw;
    }
}

YAML::NodeType::value ConfigNode::Type() const
{
    requireDefined();
    return m_tree->m_nodes[m_index].kind;
}

// Every read of a node's content passes here first. The exception carries the key whose lookup
// failed.
void ConfigNode::requireDefined() const
{
    if (!m_tree)
        throw YAML::InvalidNode(m_missingKey);
}

YAML::Mark ConfigNode::Mark() const
{
    requireDefined();
    return m_tree->m_nodes[m_index].mark;
}

const std::string& ConfigNode::Scalar() const
{
    requireDefined();
    const ConfigTree::Node& node = m_tree->m_nodes[m_index];
    return node.kind == YAML::NodeType::Scalar ? node.scalar : emptyText;
}

// A missing key gives an undefined node instead of throwing, and so does any key on a null or a
// sequence; only a scalar throws at once. With "a" absent, node["a"]["b"] throws at the second
// step and names "a".
ConfigNode ConfigNode::operator[](const char* key) const
{
    requireDefined();
    const ConfigTree::Node& node = m_tree->m_nodes[m_index];
    if (node.kind == YAML::NodeType::Scalar)
        throw YAML::BadSubscript(node.mark, key);
    if (node.kind == YAML::NodeType::Map) {
        const std::size_t length = std::strlen(key);
        // Steps over keys only, the value being the next entry. The search is linear and the first
        // of duplicate keys wins.
        for (std::uint32_t i = 0; i < node.childCount; i += 2) {
            const ConfigTree::Node& candidate = m_tree->m_nodes[m_tree->m_children[node.firstChild + i]];
            if (candidate.kind == YAML::NodeType::Scalar && candidate.scalar.size() == length
                && candidate.scalar.compare(0, length, key) == 0)
                return ConfigNode(m_tree, m_tree->m_children[node.firstChild + i + 1]);
        }
    }
    return ConfigNode(key);
}

ConfigNode ConfigNode::nodeAt(std::uint32_t index) const
{
    // Index 0 is refused along with those out of range, since it is the built-in null and not a
    // node from the text.
    if (!m_tree || index == 0 || index >= m_tree->m_nodes.size())
        return ConfigNode();
    return ConfigNode(m_tree, index);
}

ConfigNode::const_iterator ConfigNode::iteratorAt(bool atEnd) const
{
    requireDefined();
    const ConfigTree::Node& node = m_tree->m_nodes[m_index];
    // A null or scalar gets the same position for begin and end, so its range is empty.
    if (node.kind != YAML::NodeType::Map && node.kind != YAML::NodeType::Sequence)
        return const_iterator(m_tree, 0, 1);
    const std::size_t step = node.kind == YAML::NodeType::Map ? 2 : 1;
    // Positions count in the tree's shared child list, not from 0 within the node: a map with
    // firstChild 2 and childCount 4 runs from 2 to 6 in steps of 2.
    return const_iterator(m_tree, std::size_t(node.firstChild) + (atEnd ? node.childCount : 0), step);
}

ConfigNode::const_iterator ConfigNode::begin() const
{
    return iteratorAt(false);
}

ConfigNode::const_iterator ConfigNode::end() const
{
    return iteratorAt(true);
}

ConfigItem ConfigNode::const_iterator::operator*() const
{
    const std::uint32_t index = m_tree->m_children[m_position];
    // The step tells a map from a sequence: a map entry fills the key and value parts, a sequence
    // item only the first. The end position must not be read, as it belongs to another node or
    // lies past the list.
    if (m_step == 2)
        return ConfigItem(ConfigNode(), ConfigNode(m_tree, index), ConfigNode(m_tree, m_tree->m_children[m_position + 1]));
    return ConfigItem(ConfigNode(m_tree, index), ConfigNode(), ConfigNode());
}

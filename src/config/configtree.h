#pragma once

#include "quarn_export.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ConfigTree;

/// A read-only handle on one node of a `ConfigTree`. It answers the part of
/// `YAML::Node`'s interface the configuration reader uses, with the same
/// results and the same exceptions, so that one reading code serves both:
/// a missing key gives an undefined node that throws `YAML::InvalidNode`
/// naming the key when asked anything but `IsDefined()`, and subscripting a
/// scalar throws `YAML::BadSubscript`.
class QUARN_EXPORT ConfigNode
{
public:
    class const_iterator;

    /// An undefined node.
    ConfigNode() = default;

    bool IsDefined() const { return m_tree != nullptr; }
    YAML::NodeType::value Type() const;
    bool IsNull() const { return Type() == YAML::NodeType::Null; }
    bool IsScalar() const { return Type() == YAML::NodeType::Scalar; }
    bool IsSequence() const { return Type() == YAML::NodeType::Sequence; }
    bool IsMap() const { return Type() == YAML::NodeType::Map; }
    explicit operator bool() const { return IsDefined(); }
    bool operator!() const { return !IsDefined(); }

    YAML::Mark Mark() const;
    /// The text of a scalar; empty for any other kind.
    const std::string& Scalar() const;
    /// The value of the first pair whose key is a scalar with this text.
    /// An undefined answer keeps `key` to name it in its exception, so the
    /// text must outlive the answer, as a literal does.
    ConfigNode operator[](const char* key) const;
    /// The scalar converted as the YAML library converts it; anything else,
    /// or a text that does not convert, throws `YAML::TypedBadConversion<T>`.
    template <typename T>
    T as() const;

    /// Maps give pairs (`first`, `second`), sequences their items; other
    /// kinds hold nothing to iterate.
    const_iterator begin() const;
    const_iterator end() const;

    /// Where the node stands in its tree: the same for every handle on one
    /// node, an alias included, and 0 for none.
    std::uint32_t index() const { return m_tree ? m_index : 0; }
    /// Another node of the same tree, by its `index()`; undefined for 0.
    ConfigNode nodeAt(std::uint32_t index) const;

private:
    friend class ConfigTree;
    ConfigNode(const ConfigTree* tree, std::uint32_t index)
        : m_tree(tree)
        , m_index(index)
    {
    }
    explicit ConfigNode(const char* missingKey)
        : m_missingKey(missingKey)
    {
    }
    void requireDefined() const;
    const_iterator iteratorAt(bool atEnd) const;

    const ConfigTree* m_tree = nullptr;
    std::uint32_t m_index = 0;
    // A text rather than a copy: handles are made and copied at every step
    // of a walk, and only an undefined one is ever asked for its key.
    const char* m_missingKey = "";
};

/// What iterating a `ConfigNode` gives: for a map, the pair in `first` and
/// `second` (the item itself is undefined); for a sequence, the item.
struct ConfigItem : ConfigNode
{
    ConfigItem(const ConfigNode& item, const ConfigNode& key, const ConfigNode& value)
        : ConfigNode(item)
        , first(key)
        , second(value)
    {
    }
    ConfigNode first;
    ConfigNode second;
};

class QUARN_EXPORT ConfigNode::const_iterator
{
public:
    struct Arrow
    {
        ConfigItem item;
        const ConfigItem* operator->() const { return &item; }
    };

    ConfigItem operator*() const;
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++()
    {
        m_position += m_step;
        return *this;
    }
    bool operator==(const const_iterator& other) const { return m_position == other.m_position; }
    bool operator!=(const const_iterator& other) const { return m_position != other.m_position; }

private:
    friend class ConfigNode;
    const_iterator(const ConfigTree* tree, std::size_t position, std::size_t step)
        : m_tree(tree)
        , m_position(position)
        , m_step(step)
    {
    }
    const ConfigTree* m_tree = nullptr;
    std::size_t m_position = 0;
    std::size_t m_step = 1;
};

/// One YAML document read into a compact tree: a node costs one small
/// record and its text, where the YAML library's own tree spends several
/// shared allocations per node. Anchors and aliases are kept as shared
/// nodes, and every node keeps its position for error messages.
///
/// A tree is filled in place and never moves: its nodes point at it.
class QUARN_EXPORT ConfigTree
{
public:
    ConfigTree();
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;

    /// Parses a text that must hold one YAML document, as
    /// `YamlFileReader::loadSingleDocument` does: a parse error throws the
    /// YAML library's exception, and a further document that is not empty
    /// throws `YAML::ParserException` at its start. An empty text gives a
    /// null root. What the tree held before is dropped first.
    void parse(const char* data, std::size_t size);
    /// Drops every node and the memory they took; the root becomes null.
    void clear();

    ConfigNode root() const { return ConfigNode(this, m_root); }

private:
    friend class ConfigNode;
    friend class ConfigNode::const_iterator;
    friend class ConfigTreeBuilder;

    struct Node
    {
        YAML::NodeType::value kind = YAML::NodeType::Null;
        YAML::Mark mark;
        std::string scalar;
        /// Maps list key and value by turns in `m_children`.
        std::uint32_t firstChild = 0;
        std::uint32_t childCount = 0;
    };

    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_children;
    std::uint32_t m_root = 0;
};

template <typename T>
T ConfigNode::as() const
{
    requireDefined();
    T value;
    if (IsScalar() && YAML::convert<T>::decode(YAML::Node(Scalar()), value))
        return value;
    throw YAML::TypedBadConversion<T>(Mark());
}

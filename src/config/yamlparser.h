#pragma once

#include "quarn_export.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <memory>
#include <vector>

/// Reads YAML text and hands its events to a `YAML::EventHandler`, one
/// document per call, as `YAML::Parser::HandleNextDocument` does: the same
/// events in the same order, with the same null detection (`~`, `null`,
/// `Null`, `NULL` or nothing, plain and untagged), the same tags ("?" for an
/// untagged plain node, "!" for an untagged quoted one), anchors numbered
/// from 1 in each document, and positions in bytes counted from 0 after a
/// byte order mark, columns in bytes from the start of the line. Finding a
/// position takes time in proportion to the distance from the one before,
/// so the whole text is read in time linear in its length, whatever its
/// bytes. The underlying parser is a bounded state machine: every
/// text, however malformed, ends in its events or in a
/// `YAML::ParserException` that names the position of the fault. The YAML
/// library's own parser loops for ever on some malformed texts, which is why
/// no text is given to it.
///
/// Texts must be UTF-8; nodes nested 500 deep or more are refused, as the
/// YAML library refuses them.
class QUARN_EXPORT YamlParser
{
public:
    /// The text must stay valid while the parser lives; it is not copied.
    YamlParser(const char* data, std::size_t size);
    ~YamlParser();
    YamlParser(const YamlParser&) = delete;
    YamlParser& operator=(const YamlParser&) = delete;

    /// Handles the next document; false, with no event, once the text holds
    /// no further one. Throws `YAML::ParserException` at a fault.
    bool handleNextDocument(YAML::EventHandler& handler);

    /// The first document as the YAML library's own tree, as `YAML::Load`
    /// gives it: a null node for a text without a document. What follows the
    /// first document is not read.
    static YAML::Node load(const char* data, std::size_t size);
    /// Every document, as `YAML::LoadAll` gives them.
    static std::vector<YAML::Node> loadAll(const char* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

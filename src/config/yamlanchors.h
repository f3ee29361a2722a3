#pragma once

#include "quarn_export.h"

#include <QByteArray>

#include <string>
#include <unordered_set>

/// The anchor names of one YAML document written in parts. Every part
/// numbers its anchors as the emitter does, or keeps those its own file
/// gave them, so two parts may define one name; a reader that holds the
/// names of a document unique (as PyYAML does) refuses such a document. Each
/// part therefore gets its anchors renamed where an earlier part defined
/// the name.
class QUARN_EXPORT YamlAnchors
{
public:
    /// The part, a text that reads alone, with each anchor whose name an
    /// earlier part defined given a name none defined (the name followed by
    /// "_" and a number), and the aliases of that anchor with it. The text
    /// is returned as it is when it does not scan.
    QByteArray unique(const QByteArray& part);

private:
    std::unordered_set<std::string> m_defined;
};

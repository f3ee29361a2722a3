#pragma once

#include "config/yamlfilereader.h"
#include "config/yamlserialiser.h"
#include "model/deviceinfo.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <yaml-cpp/yaml.h>

/// Everything a configuration document holds, read before anything is
/// changed, so that a malformed document changes nothing.
struct ConfigDocument
{
    /// One item of a configuration's "import" list: a template file and the
    /// type name it is used under ("path as alias"), or none.
    struct Import
    {
        QString path;
        QString alias;
    };

    /// One device entry of a configuration as written.
    struct Entry
    {
        DeviceInfo info;
        /// The parameters in the order the entry gives them.
        QList<QPair<QString, QString> > params;
        /// The text of "enabled"; null when the key is absent.
        QString enabledText;
    };

    QList<Import> imports;
    /// "signals", "slots" and "parameters" of "export", in that order.
    QList<QPair<QString, QString> > exports[3];
    QList<Entry> entries;

    static constexpr const char* exportTables[3] = {"signals", "slots", "parameters"};

    /// Reads a document from its compact tree or from the YAML library's
    /// tree; throws the YAML library's exceptions, with their positions,
    /// for what cannot be read.
    template <typename Node>
    static ConfigDocument read(const Node& root);
};

template <typename Node>
ConfigDocument ConfigDocument::read(const Node& root)
{
    ConfigDocument document;
    if (!YamlFileReader::isMapOrNull(root, "the top level of a configuration"))
        return document;

    if (const Node imports = root["import"]) {
        if (imports.IsMap())
            throw YAML::RepresentationException(imports.Mark(), "\"import\" must be a sequence of texts");
        // A scalar holds no items.
        if (imports.IsSequence()) {
            for (const auto& item : imports) {
                const QString text = YamlSerialiser::scalarText(item, "import");
                const QStringList parts = text.split(QStringLiteral(" as "));
                if (parts.size() == 2)
                    document.imports.append({parts.at(0), parts.at(1)});
                else
                    document.imports.append({text, QString()});
            }
        }
    }

    const Node exports = root["export"];
    if (YamlFileReader::isMapOrNull(exports, "\"export\"")) {
        for (int table = 0; table < 3; ++table) {
            const Node pairs = exports[exportTables[table]];
            if (!YamlFileReader::isMapOrNull(pairs, exportTables[table]))
                continue;
            for (auto it = pairs.begin(); it != pairs.end(); ++it) {
                document.exports[table].append({YamlSerialiser::scalarText(it->first, "export name"),
                                                YamlSerialiser::scalarText(it->second, "export target")});
            }
        }
    }

    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString name = YamlSerialiser::scalarText(it->first, "device name");
        if (YamlSerialiser::isReservedKey(name))
            continue;
        const Node value = it->second;
        if (!value.IsMap() || !value["type"])
            continue;
        Entry entry;
        entry.info = YamlSerialiser::getDeviceInfo(it->first, value, &entry.params);
        if (const Node enabled = value["enabled"])
            entry.enabledText = YamlSerialiser::scalarText(enabled, "enabled");
        document.entries.append(entry);
    }
    return document;
}

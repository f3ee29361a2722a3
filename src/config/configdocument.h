#pragma once

#include "config/yamlfilereader.h"
#include "config/yamlserialiser.h"
#include "model/deviceinfo.h"

#include "config/entrytext.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>
#include <memory>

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

        /// An item as written: "path as alias", or a path alone when the
        /// text does not split into those two.
        static Import fromText(const QString& text)
        {
            const QStringList parts = text.split(QStringLiteral(" as "));
            if (parts.size() == 2)
                return {parts.at(0), parts.at(1)};
            return {text, QString()};
        }

        /// The template file the item names and the type name it brings the
        /// template in under: a path on the file system is made absolute
        /// against `folder` and cleaned (one among the compiled-in
        /// resources, starting with ":", is kept as it is), and an item
        /// without an alias takes its file's name up to the first ".".
        Import resolved(const QDir& folder) const
        {
            Import item = *this;
            if (!item.path.startsWith(QLatin1Char(':')))
                item.path = QDir::cleanPath(folder.absoluteFilePath(item.path));
            if (item.alias.isEmpty())
                item.alias = QFileInfo(item.path).fileName().section(QLatin1Char('.'), 0, 0);
            return item;
        }
    };

    /// One device entry of a configuration as written.
    struct Entry
    {
        DeviceInfo info;
        /// The parameters in the order the entry gives them.
        QList<QPair<QString, QString> > params;
        /// The text of "enabled"; null when the key is absent.
        QString enabledText;
        /// Why the entry describes no device (it has no "type"); empty for
        /// an entry that does. Such an entry has only its name.
        QString missingType;
        /// Why a key given twice keeps the entry from being loaded, with
        /// where both stand, and what mends it; empty for an entry whose keys
        /// are each given once. Such an entry has only its name.
        QString repeatedKey;
        QString repeatedKeyAdvice;
        /// Why a key no entry has, whose value is not a text, keeps the entry
        /// from being loaded (a save could not write it back beside the
        /// entry's own keys), and what mends it; empty when there is none.
        QString unkeptKey;
        QString unkeptKeyAdvice;
        /// The entry's keys that no entry has (a parameter written beside
        /// "type" rather than under "params"), with their texts as written,
        /// and where each key stands, as "line L, column C".
        QList<QPair<QString, QString> > otherKeys;
        QStringList otherKeyPlaces;
        /// Where the entry's key stands.
        YAML::Mark mark;

        /// Lets go of what makes the entry's device (its parameters,
        /// connection texts and keys beside them) once it is made; the name,
        /// type, place and verdict stay.
        void releaseSettings()
        {
            info.rawParams.clear();
            info.connectionStrings.clear();
            params.clear();
            std::vector<YAML::Mark>().swap(paramMarks);
            otherKeys.clear();
            otherKeyPlaces.clear();
        }

        /// Whether the entry may load as a device.
        bool describesDevice() const { return missingType.isEmpty() && repeatedKey.isEmpty() && unkeptKey.isEmpty(); }

        /// The entry's key and value, and the key of the pair after it, as
        /// nodes of a compact tree (0 for none), or its value as a node of
        /// the YAML library's tree: where its own text is found when it is
        /// kept without being loaded.
        std::uint32_t keyNode = 0;
        std::uint32_t valueNode = 0;
        std::uint32_t nextKeyNode = 0;
        std::shared_ptr<const YAML::Node> yamlValue;
        /// Where each of the entry's parameters stands, in the entry's order,
        /// noted while the entry is read, so that neither a question per
        /// parameter nor the making of its device needs the tree again.
        std::vector<YAML::Mark> paramMarks;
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

    /// The device entries of a pasted fragment, in its order, read as a
    /// load reads them; the reserved keys are passed over. An entry without
    /// "type", or one whose keys keep it from being loaded, raises the YAML
    /// library's exception with its position: a fragment is taken whole or
    /// not at all.
    static QList<Entry> readFragment(const YAML::Node& root);

    /// The text an entry of the document read from `root` is kept as, from
    /// `source` (the text `root` was read from) where it can be.
    static EntryText keptText(const ConfigNode& root, const Entry& entry, const QByteArray* source)
    {
        const ConfigNode value = root.nodeAt(entry.valueNode);
        if (source)
            return EntryText::fromSource(*source, root.nodeAt(entry.keyNode), value, root.nodeAt(entry.nextKeyNode));
        return EntryText::fromValue(value);
    }
    static EntryText keptText(const YAML::Node&, const Entry& entry, const QByteArray*)
    {
        return EntryText::fromValue(entry.yamlValue ? *entry.yamlValue : YAML::Node());
    }

    /// Where the entry's parameter at `index` (its place in the entry's
    /// "params") stands, as "line L, column C"; empty when not known. The
    /// tree the entry was read from is not asked again.
    template <typename Node>
    static QString paramPlace(const Node&, const Entry& entry, int index)
    {
        const std::vector<YAML::Mark>& marks = paramMarks(entry);
        if (index < 0 || std::size_t(index) >= marks.size())
            return QString();
        return YamlFileReader::position(marks.at(std::size_t(index)));
    }

    /// Where each pair of the entry's "params" stands, in the entry's order.
    static const std::vector<YAML::Mark>& paramMarks(const Entry& entry)
    {
        return entry.paramMarks;
    }

    /// Why an entry's value describes no device, for the message that says
    /// so; empty when it has a "type".
    template <typename Node>
    static QString missingTypeOf(const Node& value);

    /// Where each line of the entry's "connections" stands, in the entry's
    /// order, as 0-based line and column; (-1, -1) where not known.
    static QVector<QPair<int, int> > connectionPlaces(const ConfigNode& root, const Entry& entry)
    {
        return connectionPlacesIn(root.nodeAt(entry.valueNode));
    }
    static QVector<QPair<int, int> > connectionPlaces(const YAML::Node&, const Entry& entry)
    {
        return entry.yamlValue ? connectionPlacesIn(*entry.yamlValue) : QVector<QPair<int, int> >();
    }

private:
    /// The device part of an entry: its snapshot, parameters, "enabled" and
    /// other keys. Raises `RepeatedKeyException` for a key given twice.
    template <typename Node>
    static void readDevice(const Node& key, const Node& value, Entry& entry);

    template <typename Node>
    static QVector<QPair<int, int> > connectionPlacesIn(const Node& value)
    {
        QVector<QPair<int, int> > places;
        if (!value.IsDefined() || !value.IsMap())
            return places;
        const Node connections = value["connections"];
        if (!connections.IsDefined() || !connections.IsMap())
            return places;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            const YAML::Mark mark = it->first.Mark();
            places.append(mark.is_null() ? qMakePair(-1, -1) : qMakePair(mark.line, mark.column));
        }
        return places;
    }

    static void noteNodes(Entry& entry, const ConfigNode& key, const ConfigNode& value)
    {
        entry.keyNode = key.index();
        entry.valueNode = value.index();
        entry.mark = key.Mark();
    }
    static void noteNodes(Entry& entry, const YAML::Node& key, const YAML::Node& value)
    {
        entry.yamlValue = std::make_shared<const YAML::Node>(value);
        entry.mark = key.Mark();
    }
    static void noteNextKey(Entry& entry, const ConfigNode& key) { entry.nextKeyNode = key.index(); }
    static void noteNextKey(Entry&, const YAML::Node&) {}
};

template <typename Node>
QString ConfigDocument::missingTypeOf(const Node& value)
{
    if (value.IsMap()) {
        if (value["type"])
            return QString();
        QStringList keys;
        bool mergeKey = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = it->first.IsScalar() ? YamlSerialiser::scalarText(it->first, "key")
                                                     : QStringLiteral("?");
            mergeKey = mergeKey || key == QLatin1String("<<");
            keys.append(QLatin1Char('"') + key + QLatin1Char('"'));
        }
        if (keys.isEmpty())
            return QStringLiteral("its map is empty");
        QString reason = QStringLiteral("its keys are ") + keys.join(QStringLiteral(", "));
        if (mergeKey)
            reason += QStringLiteral("; a merge key \"<<\" is not read");
        return reason;
    }
    if (value.IsScalar())
        return QStringLiteral("its value is a text, not a map");
    if (value.IsSequence())
        return QStringLiteral("its value is a list, not a map");
    return QStringLiteral("its value is empty");
}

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
            for (const auto& item : imports)
                document.imports.append(Import::fromText(YamlSerialiser::scalarText(item, "import")));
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

    // The pair after an entry ends the entry's own text.
    int previous = -1;
    // Where each of the file's own keys stands first: the first is the one
    // read, and a later one is kept as an entry that is not loaded.
    QHash<QString, YAML::Mark> fileKeys;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (previous >= 0)
            noteNextKey(document.entries[previous], it->first);
        previous = -1;
        const QString name = YamlSerialiser::scalarText(it->first, "device name");
        const Node value = it->second;
        const bool reserved = YamlSerialiser::isReservedKey(name);
        if (reserved && !fileKeys.contains(name)) {
            fileKeys.insert(name, it->first.Mark());
            continue;
        }
        // Filled where it stands: an entry is large to copy.
        document.entries.append(Entry());
        Entry& entry = document.entries.last();
        entry.info.name = name;
        if (reserved) {
            const auto first = fileKeys.constFind(name);
            entry.repeatedKey = QStringLiteral("The file gives \"%1\" a second time, at %2; the first, at %3, is the "
                                               "one read")
                                    .arg(name, YamlFileReader::position(it->first.Mark()),
                                         YamlFileReader::position(first.value()));
            entry.repeatedKeyAdvice = QStringLiteral("merge it into the first \"%1\" or give it a name of its own")
                                          .arg(name);
        } else {
            entry.missingType = missingTypeOf(value);
        }
        if (entry.describesDevice()) {
            try {
                readDevice(it->first, value, entry);
            } catch (const RepeatedKeyException& repeated) {
                entry.params.clear();
                entry.repeatedKey = QStringLiteral("Configuration entry \"%1\" gives %2 twice, at %3 and at %4; which "
                                                   "one is meant cannot be told")
                                        .arg(name, repeated.keyText(), YamlFileReader::position(repeated.first),
                                             YamlFileReader::position(repeated.mark));
                entry.repeatedKeyAdvice = QStringLiteral("give %1 once").arg(repeated.keyText());
            }
        }
        noteNodes(entry, it->first, value);
        previous = document.entries.size() - 1;
    }
    return document;
}

template <typename Node>
void ConfigDocument::readDevice(const Node& key, const Node& value, Entry& entry)
{
    YamlSerialiser::EntryNotes notes;
    entry.info = YamlSerialiser::getDeviceInfo(key, value, &entry.params, &notes);
    if (!entry.params.isEmpty())
        entry.paramMarks = std::move(notes.paramMarks);
    entry.enabledText = notes.enabledText;
    // A slot may be fed by several signals, so a key may come again; a line
    // given again as it stands is one connection, which the device gets and
    // the file keeps once: said, so that the line is not dropped unseen.
    if (entry.info.connectionStrings.size() > 1) {
        const Node connections = value["connections"];
        if (connections.IsDefined() && connections.IsMap()) {
            QHash<QString, YAML::Mark> lines;
            for (auto it = connections.begin(); it != connections.end(); ++it) {
                const QString slot = YamlSerialiser::scalarText(it->first, "connection");
                const QString signal = YamlSerialiser::scalarText(it->second, "connection");
                const QString line = slot + QLatin1Char('<') + signal;
                const auto first = lines.constFind(line);
                if (first == lines.cend()) {
                    lines.insert(line, it->first.Mark());
                    continue;
                }
                qWarning().noquote() << QStringLiteral("Device \"%1\": the connection \"%2: %3\" (%4) is given a "
                                                       "second time, as at %5; it is one connection, made once and "
                                                       "kept once in the file")
                                            .arg(entry.info.name, slot, signal,
                                                 YamlFileReader::position(it->first.Mark()),
                                                 YamlFileReader::position(first.value()));
            }
        }
    }
    if (!notes.otherKeys)
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const bool text = it->first.IsScalar();
        if (text && YamlSerialiser::entryKeyIndex(it->first.Scalar()) >= 0)
            continue;
        const QString place = YamlFileReader::position(it->first.Mark());
        if (text && it->second.IsScalar()) {
            entry.otherKeys.append({YamlSerialiser::scalarText(it->first, "key"),
                                    YamlSerialiser::scalarText(it->second, "value")});
            entry.otherKeyPlaces.append(place);
            continue;
        }
        // Only a text is kept beside the entry's own keys; anything else
        // would be lost by the first save, so the entry stays as written.
        const QString name = text ? YamlSerialiser::scalarText(it->first, "key") : QStringLiteral("?");
        entry.otherKeys.clear();
        entry.otherKeyPlaces.clear();
        entry.unkeptKey = QStringLiteral("Configuration entry \"%1\" gives \"%2\" (%3), which is no key of a device "
                                           "entry, and its value is not a text")
                                .arg(entry.info.name, name, place);
        entry.unkeptKeyAdvice = QStringLiteral("move \"%1\" under \"params\" or remove it").arg(name);
        return;
    }
}

inline QList<ConfigDocument::Entry> ConfigDocument::readFragment(const YAML::Node& root)
{
    QList<Entry> entries;
    if (!root.IsMap())
        return entries;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString name = YamlSerialiser::scalarText(it->first, "device name");
        if (YamlSerialiser::isReservedKey(name))
            continue;
        const QString missingType = missingTypeOf(it->second);
        if (!missingType.isEmpty()) {
            throw YAML::RepresentationException(
                it->first.Mark(),
                QStringLiteral("entry \"%1\" has no \"type\" (%2)").arg(name, missingType).toStdString());
        }
        Entry entry;
        readDevice(it->first, it->second, entry);
        if (!entry.unkeptKey.isEmpty())
            throw YAML::RepresentationException(it->first.Mark(), entry.unkeptKey.toStdString());
        noteNodes(entry, it->first, it->second);
        entries.append(entry);
    }
    return entries;
}

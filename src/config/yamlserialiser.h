#pragma once

#include "config/yamlconfigwriter.h"
#include "model/deviceinfo.h"
#include "quarn_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>

#include <string>
#include <vector>

class ConfigNode;
class EditParameters;
class QIODevice;

namespace YAML {
class Emitter;
class Node;
}

/// What reading an entry raises where the entry gives one of its own keys
/// ("type", "enabled", "params", "connections") a second time, or names one
/// parameter twice (letter case ignored, as parameters are looked up): which
/// of the two is meant cannot be told. `mark` is where the second stands.
class QUARN_EXPORT RepeatedKeyException : public YAML::RepresentationException
{
public:
    RepeatedKeyException(const QString& key, bool parameter, const YAML::Mark& first, const YAML::Mark& second);

    /// The key as the entry gives it the first time.
    QString key;
    /// Whether `key` names a parameter rather than one of the entry's keys.
    bool parameter = false;
    /// Where the first stands.
    YAML::Mark first;
    /// The key for a message: "params" in double quotes, or the words
    /// the parameter and its name in double quotes.
    QString keyText() const;
};

/// Converts between one device entry of a configuration and the system's
/// objects: bound to a device's parameter side it applies an entry to the
/// device; its class-level operations read entries into `DeviceInfo`
/// snapshots and write snapshots as entries.
///
/// Every text is read from a real YAML scalar only: a null, a sequence or a
/// map where text is expected raises `YAML::RepresentationException` with
/// the node's position (a missing required key raises `YAML::InvalidNode`).
/// The YAML library's exceptions reach the caller.
class QUARN_EXPORT YamlSerialiser
{
public:
    explicit YamlSerialiser(EditParameters* target);

    /// Applies an entry's "params" to the target and, when the target is a
    /// device, hands it each "connections" pair as key + "<" + value, both
    /// in document order. An entry that gives a key twice raises
    /// `RepeatedKeyException` before anything is applied.
    void deserialise(const YAML::Node& entry);
    /// As above, for an entry already read: the parameters in document
    /// order, then the connection texts as `getDeviceInfo` gives them.
    void deserialise(const QList<QPair<QString, QString> >& params, const QStringList& connections);

    /// Applies a parameter text: "v1,v2,..." sets the declared parameters
    /// in order; "name=value;name=value" sets them by name. Items that fit
    /// neither form are reported and skipped.
    void deserialise(const QString& text);

    /// What a reader of a whole entry takes from it beside the snapshot,
    /// noted in the same walk over its pairs.
    struct EntryNotes
    {
        /// Where each parameter's key stands, in document order.
        std::vector<YAML::Mark> paramMarks;
        /// The text of "enabled"; null when the key is absent.
        QString enabledText;
        /// Whether the entry has keys beside its own.
        bool otherKeys = false;
    };

    /// A snapshot of one entry: name from the key, "type", "params" into
    /// `rawParams`, "connections" into `connectionStrings`. Nothing else is
    /// read, "enabled" included; a missing "type" raises `YAML::InvalidNode`,
    /// and a key or parameter given twice `RepeatedKeyException`.
    /// `params`, when given, receives the parameters in document order;
    /// `notes`, when given, what `EntryNotes` holds, "enabled" read last.
    static DeviceInfo getDeviceInfo(const YAML::Node& key, const YAML::Node& value,
                                    QList<QPair<QString, QString> >* params = nullptr, EntryNotes* notes = nullptr);
    static DeviceInfo getDeviceInfo(const ConfigNode& key, const ConfigNode& value,
                                    QList<QPair<QString, QString> >* params = nullptr, EntryNotes* notes = nullptr);
    /// The entries of a whole YAML text, upgraded to the current version
    /// when older. `upgraded`, when given, is set true after an upgrade and
    /// false for a text of a newer version; it is left alone otherwise.
    static QList<DeviceInfo> parseYamlFromString(const QString& text, bool* upgraded);
    /// The document of a whole YAML text, upgraded as `parseYamlFromString`
    /// upgrades it; its entries are read by `ConfigDocument::readFragment`.
    static YAML::Node loadFragment(const QString& text, bool* upgraded);
    /// Writes one entry into an emitter positioned inside the top-level map.
    /// "enabled" is the device's configured flag, never derived from its
    /// state. `keptConnections` are connection texts "key<value" that could
    /// not be made; they follow the connection records unchanged. A text
    /// the emitter would not write so that it reads back is given with its
    /// characters outside ASCII escaped, and the emitter writes the
    /// noncharacters in it as U+FFFD; `serialise(DeviceInfo, bool)` and the
    /// configuration's save keep them.
    static void serialise(DeviceInfo info, YAML::Emitter& emitter, bool enabled = true,
                          const QStringList& keptConnections = QStringList());
    /// As `serialise`, but "params" come from `rawParams` in ascending name
    /// order: the entry of a placeholder of an unregistered type, written
    /// back as it was read.
    static void serialiseUnrecognizedDevice(DeviceInfo info, YAML::Emitter& emitter, bool enabled = true,
                                            const QStringList& keptConnections = QStringList());
    /// The entry `serialise` writes, for a `YamlConfigWriter`. A parameter
    /// text that UTF-8 cannot hold as it is (a lone surrogate, which only a
    /// host can set) is written with "?" in place of each such character;
    /// `altered`, when given, receives the names of those parameters, and
    /// the caller says so (`warnAltered`), else this says so itself.
    static YamlConfigWriter::Entry entry(const DeviceInfo& info, bool enabled = true,
                                         const QStringList& keptConnections = QStringList(),
                                         QStringList* altered = nullptr);
    /// The warning that a parameter's text was written otherwise than the
    /// device holds it.
    static void warnAltered(const QString& device, const QString& parameter);
    /// The entry `serialiseUnrecognizedDevice` writes.
    static YamlConfigWriter::Entry unrecognizedEntry(const DeviceInfo& info, bool enabled = true,
                                                     const QStringList& keptConnections = QStringList());
    /// A YAML map holding the one entry.
    static QString serialise(DeviceInfo info, bool enabled = true);
    /// Opens the device for reading and writing and writes a document that
    /// holds only the current "configVersion"; the device is left open.
    static void writeConfigVersion(QIODevice* device);

    /// The text of a scalar node (UTF-8). `what` names the value in the
    /// exception raised for anything that is not a scalar.
    static QString scalarText(const YAML::Node& node, const char* what);
    static QString scalarText(const ConfigNode& node, const char* what);
    /// The places of the connection records in the order an entry writes
    /// them: ascending by slot, sender and signal joined without
    /// separators, letter case significant.
    static std::vector<int> connectionOrder(const QList<Connection>& connections);
    /// The file's own top-level keys, which name no device:
    /// "configVersion", "autoGenerated", "import" and "export".
    static bool isReservedKey(const QString& key);
    /// Which of an entry's own keys a key's text is: 0 "type", 1 "enabled",
    /// 2 "params", 3 "connections", by their exact letters; -1 for any
    /// other text.
    static int entryKeyIndex(const std::string& key);
    /// The entry's own keys, in the order `entryKeyIndex` counts them.
    static const char* const entryKeys[4];
    /// Whether an entry takes part in initialisation: true without
    /// "enabled", else only when its text is exactly "true".
    static bool readEnabled(const YAML::Node& entry);

private:
    EditParameters* m_target = nullptr;
};

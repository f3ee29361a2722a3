/*
 * Loads a YAML file of alarm codes into a table of groups, each holding its alarms by id. The file
 * is read whole and parsed, then yaml-cpp converts the "groups" sequence through the two convert
 * specialisations below, the group's decoding calling the alarm's. Failures travel as exceptions
 * up to loadAlarmFile, which turns them into a text for the user.
 */
#include "devices/can/alarmfile.h"

#include "config/yamlparser.h"

#include <QCoreApplication>
#include <QFile>

#include <exception>
#include <vector>

namespace emg {
namespace {

struct AlarmEntry
{
    quint16 id = 0;
    Alarm alarm;
};

struct GroupEntry
{
    quint8 id = 0;
    AlarmGroup group;
};

// A missing, null or non-scalar text is the empty text.
QString textOf(const YAML::Node& node, const char* key)
{
    // IsDefined has to be asked first, because yaml-cpp throws when the type of a node from a
    // failed lookup is queried.
    const YAML::Node entry = node[key];
    if (!entry.IsDefined() || !entry.IsScalar())
        return QString();
    return QString::fromStdString(entry.Scalar());
}

} // namespace
} // namespace emg

namespace YAML {

// Decoding fails (and the library throws its bad-conversion error with the
// element's line and column) for anything that breaks the alarm grammar.
template<>
struct convert<emg::AlarmEntry>
{
    static bool decode(const Node& node, emg::AlarmEntry& entry)
    {
        // The id has to fit 16 bits: "10" reads as 16, while "10000" is 65536 and fails the entry.
        if (!node.IsMap() || !fromHex(node, "id", entry.id))
            return false;
        entry.alarm.text = emg::textOf(node, "text");
        const QString type = emg::textOf(node, "type");
        if (type.compare(QLatin1String("Alarm"), Qt::CaseInsensitive) == 0)
            entry.alarm.type = 0;
        else if (type.compare(QLatin1String("Warning"), Qt::CaseInsensitive) == 0)
            entry.alarm.type = 1;
        else
            return false;
        return true;
    }
};

template<>
struct convert<emg::GroupEntry>
{
    static bool decode(const Node& node, emg::GroupEntry& entry)
    {
        if (!node.IsMap() || !fromHex(node, "id", entry.id))
            return false;
        entry.group.name = emg::textOf(node, "name");
        // A missing or null "alarms" makes the conversion throw, so a group without alarms needs
        // an empty sequence. An id given twice keeps the later alarm.
        const Node alarms = node["alarms"];
        for (const emg::AlarmEntry& alarm : alarms.as<std::vector<emg::AlarmEntry>>())
            entry.group.alarms.insert(alarm.id, alarm.alarm);
        return true;
    }
};

} // namespace YAML

namespace emg {

bool loadAlarmFile(const QString& path, AlarmTable& table, QString& errorText)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw YAML::BadFile(path.toStdString());
        const QByteArray text = file.readAll();
        // readAll has no failure result of its own, so a read that broke off shows only in the
        // file's error state.
        if (file.error() != QFileDevice::NoError)
            throw YAML::BadFile(path.toStdString());
        const YAML::Node root = YamlParser::load(text.constData(), size_t(text.size()));
        const YAML::Node groups = root["groups"];
        // Filled apart from the caller's table, since a conversion may throw; the caller then
        // keeps its old contents.
        AlarmTable loaded;
        for (const GroupEntry& group : groups.as<std::vector<GroupEntry>>())
            loaded.insert(group.id, group.group);
        table = loaded;
        return true;
    } catch (const YAML::BadFile&) {
        // BadFile and ParserException derive from std::exception, so their handlers must stay
        // ahead of the general one, which also receives the bad conversions.
        errorText = QCoreApplication::translate("CanEmgDevice", "Alarm file not found or inaccessible.");
    } catch (const YAML::ParserException& exception) {
        // The mark counts lines from 0, the user from 1.
        errorText = QCoreApplication::translate("CanEmgDevice", "Malformed YAML at line %1").arg(exception.mark.line + 1);
    } catch (const std::exception& exception) {
        errorText = QCoreApplication::translate("CanEmgDevice", "YAML Error: %1").arg(QString::fromUtf8(exception.what()));
    }
    return false;
}

} // namespace emg

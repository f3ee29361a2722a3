#include "manager/devicemanager.h"

#include "config/configdocument.h"
#include "config/configfiles.h"
#include "config/version/versionconverter.h"
#include "config/yamlfilereader.h"
#include "config/yamlserialiser.h"
#include "config/yamlstandins.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <yaml-cpp/yaml.h>

namespace {

const int currentVersion = VersionConverter::latestVersion;

/// Paths into the application's compiled-in resources start with ":".
bool isResourcePath(const QString& path)
{
    return path.startsWith(QLatin1Char(':'));
}

bool liesUnder(const QString& path, const QString& folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty()
           && canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

/// Says which exported names of one table a connection cannot tell apart:
/// a connection text reads a method with its blanks dropped, so of
/// "o ut(double)" and "out(double)" it only ever reaches the latter.
void reportBlankClashes(const QString& templateName, const char* noun, const CaseInsensetiveDictionary<QString>& table)
{
    QMap<QString, QString> seen;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString read = QString(it.key()).remove(QLatin1Char(' ')).toLower();
        const auto earlier = seen.constFind(read);
        if (earlier == seen.cend()) {
            seen.insert(read, it.key());
            continue;
        }
        qWarning().noquote() << QStringLiteral("Template \"%1\" exports the %2s \"%3\" and \"%4\", which a "
                                               "connection reads as one name, its blanks dropped; a connection "
                                               "reaches at most one of them")
                                    .arg(templateName, QLatin1String(noun), earlier.value(), it.key());
    }
}

/// Reads the members and exports of a template document; raises the YAML
/// library's exceptions for a malformed one.
MetaDevice readTemplate(const YAML::Node& root, const QString& templateName)
{
    MetaDevice meta;
    if (!YamlFileReader::isMapOrNull(root, "the top level of a template"))
        return meta;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString name = YamlSerialiser::scalarText(it->first, "member name");
        if (YamlSerialiser::isReservedKey(name))
            continue;
        const DeviceInfo member = YamlSerialiser::getDeviceInfo(it->first, it->second);
        if (member.type == QLatin1String("system"))
            continue;
        // Of two names that differ only in letter case the later one counts;
        // the earlier must not stay behind as a second member.
        if (meta.members.contains(name)) {
            qCritical().noquote() << QStringLiteral("Member \"%1\" of the template \"%2\" already exists as \"%3\"; "
                                                    "the later entry replaces the earlier one")
                                         .arg(name, templateName, meta.members.storedKey(name));
        }
        meta.members.remove(name);
        meta.members.insert(name, member);
    }

    const YAML::Node exports = root["export"];
    if (!YamlFileReader::isMapOrNull(exports, "\"export\""))
        return meta;
    const auto readPairs = [&exports](const char* table, const auto& store) {
        const YAML::Node pairs = exports[table];
        if (!YamlFileReader::isMapOrNull(pairs, table))
            return;
        for (auto it = pairs.begin(); it != pairs.end(); ++it)
            store(YamlSerialiser::scalarText(it->first, "export name"),
                  YamlSerialiser::scalarText(it->second, "export target"));
    };
    readPairs("signals", [&meta](const QString& name, const QString& target) {
        meta.exportedSignals.remove(name);
        meta.exportedSignals.insert(name, target);
    });
    readPairs("slots", [&meta](const QString& name, const QString& target) {
        meta.exportedSlots.remove(name);
        meta.exportedSlots.insert(name, target);
    });
    readPairs("parameters",
              [&meta](const QString& name, const QString& target) { meta.addExportedParam(name, target); });
    reportBlankClashes(templateName, "signal", meta.exportedSignals);
    reportBlankClashes(templateName, "slot", meta.exportedSlots);
    return meta;
}

/// Writes an upgraded template over its file, after keeping the old text in
/// a ".bak" copy.
void writeBackTemplate(const QString& path, const YAML::Node& document)
{
    QByteArray text;
    try {
        text = YamlStandIns::emitDocument(document);
    } catch (const YAML::Exception& exception) {
        // The upgraded template is used all the same; only its file stays old.
        qWarning().noquote() << QStringLiteral("Template file \"") + path + QStringLiteral("\" is not written back: ")
                                    + YamlFileReader::describe(exception);
        return;
    }
    if (!ConfigFiles::replaceCopy(path, path + QStringLiteral(".bak")))
        return;
    ConfigFiles::writeAtomically(path, text);
}

} // namespace

bool DeviceManager::parseMetaDevicesDir(QString path)
{
    const QDir folder(path);
    if (!folder.exists())
        return false;
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.yml"), QStringLiteral("*.yaml")}, QDir::Files,
                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files)
        parseMetaDevice(file.filePath(), QString());
    return true;
}

void DeviceManager::parseMetaDevice(QString path, QString alias)
{
    const QString configFolder = m_configPath.isEmpty() ? QString() : QFileInfo(m_configPath).absolutePath();
    const QDir base = configFolder.isEmpty() ? QDir::current() : QDir(configFolder);
    const bool onFileSystem = !isResourcePath(path);
    const ConfigDocument::Import item = ConfigDocument::Import{path, alias}.resolved(base);
    path = item.path;
    alias = item.alias;

    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << QStringLiteral("File doesn't exists for template: ") + alias;
        return;
    }
    qDebug().noquote() << QStringLiteral("Parsing template ") + path;

    YamlFileReader reader;
    if (!reader.read(path)) {
        qCritical().noquote() << QStringLiteral("Template file \"") + path + QStringLiteral("\" cannot be loaded: ")
                                     + reader.error();
        return;
    }

    try {
        YAML::Node root = reader.document();
        const YAML::Node& constRoot = root;
        int version = currentVersion;
        if (YamlFileReader::isMapOrNull(root, "the top level of a template")) {
            if (const YAML::Node node = constRoot["configVersion"])
                version = node.as<int>();
        }

        bool rewrite = false;
        if (version < currentVersion) {
            qWarning() << "Updating config from version" << version << "to" << currentVersion;
            VersionConverter::updateToLatest(root, version);
            root["configVersion"] = currentVersion;
            // Only a template that belongs to this configuration is changed
            // on disk; one shared from elsewhere is upgraded in memory.
            rewrite = onFileSystem && !configFolder.isEmpty() && liesUnder(path, configFolder);
        } else if (version > currentVersion) {
            qWarning().noquote() << QStringLiteral("Template \"") + path + QStringLiteral("\" has version ")
                                        + QString::number(version) + QStringLiteral(", newer than ")
                                        + QString::number(currentVersion)
                                        + QStringLiteral(": it is read as it is and never written back");
        }

        MetaDevice meta = readTemplate(constRoot, alias);
        // A member's name becomes part of a device's name and is written in
        // connection texts as a device's is, and also after "::", which
        // separates the member names of nested instances there: of
        // "a::b" beside a nested "a" with a member "b", the text
        // "inst.a::b::output()" would reach only the former.
        const QStringList memberNames = meta.members.keys();
        for (const QString& member : memberNames) {
            if (meta.members.storedKey(member) != member)
                continue;
            QString reason;
            if (checkDeviceName(member)) {
                if (!member.contains(QStringLiteral("::")))
                    continue;
                reason = QStringLiteral(": its name holds \"::\", which a connection text reads as the end of a "
                                        "member's name (instance.member::method), so texts meant for another "
                                        "member could reach it");
            }
            qCritical().noquote() << QStringLiteral("Member \"%1\" of the template \"%2\" is not created%3")
                                         .arg(member, alias, reason);
            meta.members.remove(member);
        }
        if (onFileSystem)
            meta.path = base.relativeFilePath(path);
        if (rewrite)
            writeBackTemplate(path, root);

        m_metaTemplates.remove(alias);
        m_metaTemplates.insert(alias, meta);
        m_typePaths.append(QStringLiteral("MetaDevices/") + alias);
    } catch (const YAML::Exception& exception) {
        qCritical().noquote() << QStringLiteral("Template file \"") + path + QStringLiteral("\" cannot be loaded: ")
                                     + YamlFileReader::describe(exception);
    }
}

#include "manager/devicemanager.h"

#include "config/configdocument.h"
#include "config/configfiles.h"
#include "config/savescheduler.h"
#include "config/configtree.h"
#include "config/yamlconfigwriter.h"
#include "config/yamlparser.h"
#include "config/yamlserialiser.h"
#include "config/yamlstandins.h"
#include "manager/missingdeviceproxy.h"
#include "manager/refusedentries.h"
#include "model/utf8text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString localTypePrefix = QStringLiteral("Local/");

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool lowerCaseLess(const QString& a, const QString& b)
{
    return a.toLower() < b.toLower();
}

/// The snapshots' lower-cased names with their places, in ascending order
/// of those names, leaving out the names in `leftOut`. Each name is
/// lower-cased once, and the snapshots are not copied.
std::vector<std::pair<QString, int> > orderByLowerCaseName(const QVector<DeviceInfo>& infos,
                                                            const QSet<QString>& leftOut = QSet<QString>())
{
    std::vector<std::pair<QString, int> > keys;
    keys.reserve(static_cast<size_t>(infos.size()));
    for (int i = 0; i < infos.size(); ++i) {
        QString lower = infos.at(i).name.toLower();
        if (!leftOut.contains(lower))
            keys.emplace_back(std::move(lower), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::pair<QString, int>& a, const std::pair<QString, int>& b) { return a.first < b.first; });
    return keys;
}

/// The part of a device's snapshot that its entry is written from, with
/// the error text that a snapshot keeps as the device's last known one; the
/// method lists and the outgoing records are left out.
DeviceInfo savedSnapshot(const BaseDevice& device)
{
    DeviceInfo info;
    info.initialised = device.isInitialised();
    info.name = device.objectName();
    info.type = device.type();
    info.error = device.getError();
    const QList<const Param*> params = device.params();
    info.params.reserve(params.size());
    for (const Param* param : params)
        info.params.append(*param);
    info.incomingConnections = device.getIncomingConnections();
    return info;
}

/// A parked connection as the receiver's entry writes it, its method
/// patterns as they were written.
QString parkedConnectionText(const Connection& record)
{
    QString text = QStringLiteral("this");
    if (!record.slotSignature.isEmpty())
        text += QLatin1Char('.') + record.slotSignature;
    text += QLatin1Char('<') + record.deviceName;
    if (!record.signalSignature.isEmpty())
        text += QLatin1Char('.') + record.signalSignature;
    return text;
}

QString groupComment(const QString& title)
{
    return QStringLiteral("##### ") + title + QStringLiteral(" #####");
}

/// The import entries of a document, in file order, each once.
template <typename Node>
QStringList importsOf(const Node& document)
{
    QStringList imports;
    if (!document.IsMap())
        return imports;
    const Node list = document["import"];
    if (!list.IsDefined() || !list.IsSequence())
        return imports;
    for (const auto& item : list) {
        const QString text = YamlSerialiser::scalarText(item, "import");
        if (!imports.contains(text))
            imports.append(text);
    }
    return imports;
}

/// Follows the parser through a whole document and keeps the items of the
/// top-level "import" sequence as a loaded document gives them, without
/// building the document: the first "import" key of a top-level map counts,
/// only a sequence holds entries, and every item must be a text.
class ImportListReader : public YAML::EventHandler
{
public:
    QStringList imports;
    /// An alias stands for a node met earlier; a document with one is
    /// loaded whole instead.
    bool sawAlias = false;
    /// The first item that is not a text, where it stands.
    bool sawBadItem = false;
    YAML::Mark badItem;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { leaf(mark, nullptr); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override
    {
        sawAlias = true;
        leaf(mark, nullptr);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string& value) override
    {
        leaf(mark, &value);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override
    {
        open(mark, true);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        open(mark, false);
    }
    void OnMapEnd() override { close(); }

private:
    enum class State { Searching, KeyFound, InList, Done };

    /// A node that is not a text where an item belongs.
    void badNode(const YAML::Mark& mark)
    {
        if (m_state != State::InList || m_depth != 2 || sawBadItem)
            return;
        sawBadItem = true;
        badItem = mark;
    }

    /// A node directly in the top-level map ends: a key or a value.
    void rootChildEnded(const std::string* text)
    {
        const bool isKey = m_rootChildren % 2 == 0;
        ++m_rootChildren;
        if (isKey) {
            if (m_state == State::Searching && text && *text == "import")
                m_state = State::KeyFound;
        } else if (m_state == State::KeyFound || m_state == State::InList) {
            m_state = State::Done;
        }
    }

    void leaf(const YAML::Mark& mark, const std::string* text)
    {
        if (m_depth == 1 && m_rootIsMap) {
            rootChildEnded(text);
        } else if (m_depth == 2 && m_state == State::InList) {
            if (!text) {
                badNode(mark);
            } else {
                const QString item = textFromUtf8(text->data(), static_cast<int>(text->size()));
                if (!imports.contains(item))
                    imports.append(item);
            }
        }
    }

    void open(const YAML::Mark& mark, bool sequence)
    {
        if (m_depth == 0 && !sequence)
            m_rootIsMap = true;
        else if (m_depth == 1 && m_rootIsMap && sequence && m_state == State::KeyFound
                 && m_rootChildren % 2 == 1)
            m_state = State::InList;
        else
            badNode(mark);
        ++m_depth;
    }

    void close()
    {
        --m_depth;
        if (m_depth == 1 && m_rootIsMap)
            rootChildEnded(nullptr);
    }

    int m_depth = 0;
    bool m_rootIsMap = false;
    int m_rootChildren = 0;
    State m_state = State::Searching;
};

/// The import entries of the file as it is on disk. A file that no longer
/// parses keeps no entries, and false is answered; the save goes on without
/// them rather than leave the configuration unsaved.
bool importsOnDisk(const QString& path, QStringList& imports)
{
    imports.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    try {
        // The whole document is parsed, so a damage anywhere in it is
        // reported, but no document is built.
        YamlParser parser(content.constData(), static_cast<size_t>(content.size()));
        ImportListReader reader;
        parser.handleNextDocument(reader);
        if (reader.sawAlias)
            imports = importsOf(YamlParser::load(content.constData(), static_cast<size_t>(content.size())));
        else if (reader.sawBadItem)
            throw YAML::RepresentationException(reader.badItem, "bad conversion: import is not a text value");
        else
            imports = reader.imports;
    } catch (const YAML::Exception& e) {
        qWarning() << "Configuration file" << path << "could not be read back for its import list:" << e.what();
        imports.clear();
        return false;
    }
    return true;
}

/// Whether an import entry, read as the load reads it, brings in the
/// template `name` from `file`, the path relative to the configuration's
/// `folder` that the template keeps.
bool importBrings(const QString& entry, const QString& name, const QString& file, const QDir& folder)
{
    const ConfigDocument::Import item = ConfigDocument::Import::fromText(entry).resolved(folder);
    return item.alias.compare(name, Qt::CaseInsensitive) == 0 && !item.path.startsWith(QLatin1Char(':'))
        && folder.relativeFilePath(item.path) == file;
}

/// Whether an import entry brings in a template under `name`, from any file.
bool importNames(const QString& entry, const QString& name, const QDir& folder)
{
    return ConfigDocument::Import::fromText(entry).resolved(folder).alias.compare(name, Qt::CaseInsensitive) == 0;
}

/// The parameters an entry gave that its device does not have, after the
/// device's own; one the device has by now is its own.
void appendUnknownParams(YamlConfigWriter::Pairs& params, const QList<QPair<QString, QString> >& unknown)
{
    QSet<QString> own;
    for (const auto& param : params)
        own.insert(QString::fromUtf8(param.first).toLower());
    for (const auto& param : unknown) {
        if (!own.contains(param.first.toLower()))
            params.emplace_back(param.first.toUtf8(), param.second.toUtf8());
    }
}

void writeExportTable(YAML::Emitter& emitter, const char* key, const QMap<QString, QString>& table,
                      YamlStandIns& texts)
{
    if (table.isEmpty())
        return;
    emitter << YAML::Key << key << YAML::Value << YAML::BeginMap;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        emitter << YAML::Key << texts.key(utf8(it.key())) << YAML::Value << texts.value(utf8(it.value()));
    emitter << YAML::EndMap;
}

} // namespace

DeviceManager::FileImports DeviceManager::fileStamp(const QString& path)
{
    FileImports stamp;
    stamp.path = path;
    const QFileInfo info(path);
    if (info.exists()) {
        stamp.size = info.size();
        stamp.modified = info.lastModified();
    }
    return stamp;
}

void DeviceManager::rememberImports(FileImports stamp, const ConfigNode& document)
{
    m_fileImports = FileImports();
    if (stamp.size < 0)
        return;
    try {
        stamp.imports = importsOf(document);
    } catch (const YAML::Exception&) {
        // The save reads the file again and reports what is wrong with it.
        return;
    }
    stamp.known = true;
    m_fileImports = stamp;
}

QStringList DeviceManager::currentImportsOnDisk()
{
    FileImports now = fileStamp(m_configPath);
    if (m_fileImports.known && now.size >= 0 && m_fileImports.path == now.path && m_fileImports.size == now.size
        && m_fileImports.modified == now.modified)
        return m_fileImports.imports;
    m_fileImports = FileImports();
    // The stamp is taken before the read: a file changed while it is read
    // is read again by the next save.
    now.known = importsOnDisk(m_configPath, now.imports) && now.size >= 0;
    if (now.known)
        m_fileImports = now;
    return now.imports;
}

bool DeviceManager::isDeviceEnabled(const QString& name) const
{
    return !m_disabledDevices.contains(name.toLower());
}

void DeviceManager::setDeviceEnabled(const QString& name, bool enabled)
{
    if (enabled)
        m_disabledDevices.remove(name.toLower());
    else
        m_disabledDevices.insert(name.toLower());
}

void DeviceManager::writeYamlConfig()
{
    // Requests can come from a device's thread; the file is written only in
    // the manager's own thread, after the guards are checked there again.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &DeviceManager::saveYamlConfig, Qt::QueuedConnection);
        return;
    }
    m_saveScheduler->requestNow();
}

void DeviceManager::saveSoon()
{
    if (!m_initialised || m_configPath.isEmpty() || getReadonly())
        return;
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { saveSoon(); }, Qt::QueuedConnection);
        return;
    }
    // Every save rewrites the whole file and waits until it is on disk; a
    // value that changes many times a second must not do that each time.
    m_saveScheduler->requestSoon();
}

void DeviceManager::flushPendingSave()
{
    m_saveScheduler->flush();
}

void DeviceManager::writeWhenAllowed()
{
    if (!m_initialised || getReadonly() || m_configPath.isEmpty())
        return;
    writeConfigFile();
}

void DeviceManager::reportSaveOutcome(const QString& failure)
{
    // Kept with the path, so that a configuration loaded in place of one
    // that could not be saved is not said to be saved again.
    const QString state = failure.isEmpty() ? QString() : m_configPath + QLatin1Char('\n') + failure;
    if (state == m_saveFailure)
        return;
    // A failing save is tried again at every change; saying so each time
    // would bury everything else in the log.
    if (!failure.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Configuration \"") + m_configPath
                                     + QStringLiteral("\" not saved: ") + failure
                                     + QStringLiteral(". Saving is tried again at every change; a message says when "
                                                      "it works again.");
    } else if (m_saveFailure.startsWith(m_configPath + QLatin1Char('\n'))) {
        qInfo().noquote() << QStringLiteral("Configuration \"") + m_configPath
                                 + QStringLiteral("\" is saved again");
    }
    m_saveFailure = state;
}

void DeviceManager::writeConfigFile()
{
    const QFileInfo target(m_configPath);
    if (!target.exists()) {
        if (!m_missingFileLogged)
            qWarning() << "Configuration file" << m_configPath << "no longer exists; the configuration is not saved";
        m_missingFileLogged = true;
        return;
    }
    m_missingFileLogged = false;

    QByteArray text;
    try {
        text = buildYamlConfig();
    } catch (const YAML::Exception& e) {
        reportSaveOutcome(QString::fromUtf8(e.what()));
        return;
    }

    const ConfigFiles::WriteResult result = ConfigFiles::replaceFile(m_configPath, text);
    reportSaveOutcome(result.describe());
    if (!result.ok())
        return;
    FileImports written = fileStamp(m_configPath);
    written.imports = m_importsBeingWritten;
    written.known = written.size >= 0;
    m_fileImports = written;
}

void DeviceManager::forEachSavedGroup(
    DeviceInfo (*snapshotOf)(const BaseDevice&),
    const std::function<void(const QString& type, const QVector<DeviceInfo>& infos, const SavedOrder& order)>& take)
{
    // Members of meta-device instances are written inside their template,
    // never as devices of their own.
    QSet<QString> members;
    for (auto it = m_metaMembers.cbegin(); it != m_metaMembers.cend(); ++it) {
        if (it.key())
            members.insert(it.key()->objectName().toLower());
    }
    for (auto it = m_enclosingMeta.cbegin(); it != m_enclosingMeta.cend(); ++it)
        members.insert(it.key().toLower());

    QStringList types;
    for (QString type : getDeviceTypes(false)) {
        if (type.startsWith(localTypePrefix, Qt::CaseInsensitive))
            type.remove(localTypePrefix, Qt::CaseInsensitive);
        const bool seen = std::any_of(types.cbegin(), types.cend(), [&type](const QString& other) {
            return other.compare(type, Qt::CaseInsensitive) == 0;
        });
        if (!seen)
            types.append(type);
    }
    std::stable_sort(types.begin(), types.end(), lowerCaseLess);
    for (const QString& type : qAsConst(types)) {
        const QVector<DeviceInfo> infos = getDeviceInfos(type, snapshotOf);
        const SavedOrder order = orderByLowerCaseName(infos, members);
        if (!order.empty())
            take(type, infos, order);
    }
}

QByteArray DeviceManager::buildYamlConfig()
{
    // A device's entry carries, beside the connections that are made, those
    // that wait for a device's initialisation and those that could not be
    // made: every connection the configuration holds is written back. The
    // waiting ones are grouped by receiver once, not searched per device.
    QHash<QString, QList<QList<Connection> > > waiting;
    // A template's own connections are written in its file only.
    for (auto it = m_pendingIncoming.cbegin(); it != m_pendingIncoming.cend(); ++it) {
        QList<Connection> records = it.value();
        if (!m_parkedTemplateConnections.isEmpty()) {
            const QString receiver = it.key();
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [this, &receiver](const Connection& record) {
                                             return isParkedTemplateConnection(receiver, record);
                                         }),
                          records.end());
        }
        waiting[it.key().toLower()].append(records);
    }
    const auto keptConnections = [this, &waiting](const QString& lowerName) {
        const auto kept = qAsConst(m_unmadeConnections).find(lowerName);
        QStringList texts = kept == m_unmadeConnections.constEnd() ? QStringList() : kept.value();
        const auto receiver = waiting.constFind(lowerName);
        if (receiver == waiting.constEnd())
            return texts;
        for (const QList<Connection>& records : receiver.value()) {
            for (const Connection& record : records) {
                const QString text = parkedConnectionText(record);
                if (!texts.contains(text))
                    texts.append(text);
            }
        }
        return texts;
    };
    QStringList leftImports = currentImportsOnDisk();
    m_importsBeingWritten.clear();

    YAML::Emitter emitter;
    YamlStandIns texts;
    emitter << YAML::BeginMap;
    emitter << YAML::Key << "configVersion" << YAML::Value << 15;
    emitter << YAML::Key << "autoGenerated" << YAML::Value << true;
    emitter << YAML::Newline;

    if (!m_metaInstances.isEmpty() || !leftImports.isEmpty()) {
        QStringList templateNames;
        for (auto it = m_metaTemplates.cbegin(); it != m_metaTemplates.cend(); ++it)
            templateNames.append(it.key());
        std::sort(templateNames.begin(), templateNames.end());
        const QDir folder(QFileInfo(m_configPath).absolutePath());
        emitter << YAML::Key << "import" << YAML::Value << YAML::BeginSeq;
        for (const QString& name : qAsConst(templateNames)) {
            const QString path = m_metaTemplates.value(name).path;
            if (path.isEmpty() || !metaTypeIsUsed(name))
                continue;
            const QString entry = path + QStringLiteral(" as ") + name;
            // The file may name the template in another form ("./" in the
            // path, no alias): that entry is the same import and is written
            // as it stands, where it stands, not once more in this form. Kept
            // in place, it still follows an import it overrides under the
            // same alias, as it does in the normal form too.
            const auto written = [&](auto test) {
                return std::any_of(leftImports.cbegin(), leftImports.cend(), test);
            };
            const bool brought = written([&](const QString& item) { return importBrings(item, name, path, folder); });
            const bool overrides = written([&](const QString& item) {
                return importNames(item, name, folder) && !importBrings(item, name, path, folder);
            });
            if (brought && (overrides || !leftImports.contains(entry)))
                continue;
            leftImports.removeAll(entry);
            emitter << texts.value(utf8(entry));
            m_importsBeingWritten.append(entry);
        }
        for (const QString& entry : qAsConst(leftImports))
            emitter << texts.value(utf8(entry));
        m_importsBeingWritten.append(leftImports);
        emitter << YAML::EndSeq;
        emitter << YAML::Newline;
    }

    if (!m_exportedSignals.isEmpty() || !m_exportedSlots.isEmpty() || !m_exportedParameters.isEmpty()) {
        emitter << YAML::Key << "export" << YAML::Value << YAML::BeginMap;
        writeExportTable(emitter, "signals", m_exportedSignals, texts);
        writeExportTable(emitter, "parameters", m_exportedParameters, texts);
        writeExportTable(emitter, "slots", m_exportedSlots, texts);
        emitter << YAML::EndMap;
        emitter << YAML::Newline << YAML::Newline;
    }

    // The text so far is the emitter's; the entries follow in its layout.
    YamlConfigWriter writer(texts.restore(emitter));

    // Every key written once: a refused entry goes under a key of its own.
    // Only a file with refused entries needs to know the keys written.
    const RefusedEntries* refused = refusedEntries();
    const bool keepsEntries = refused && !refused->isEmpty();
    QSet<QString> writtenKeys{QStringLiteral("configVersion"), QStringLiteral("autoGenerated")};
    if (!m_metaInstances.isEmpty() || !leftImports.isEmpty())
        writtenKeys.insert(QStringLiteral("import"));
    if (!m_exportedSignals.isEmpty() || !m_exportedSlots.isEmpty() || !m_exportedParameters.isEmpty())
        writtenKeys.insert(QStringLiteral("export"));

    // The keys an entry gave that no entry has go back after its own.
    const auto appendUnknownKeys = [this](YamlConfigWriter::Entry& entry, const QString& name) {
        if (m_unknownKeys.isEmpty())
            return;
        const auto unknown = qAsConst(m_unknownKeys).find(name);
        if (unknown == m_unknownKeys.cend())
            return;
        for (const auto& key : unknown.value())
            entry.otherKeys.emplace_back(key.first.toUtf8(), key.second.toUtf8());
    };

    QSet<QString> altered;
    forEachSavedGroup(savedSnapshot, [&](const QString& type, const QVector<DeviceInfo>& infos,
                                         const SavedOrder& order) {
        writer.beginGroup(groupComment((type + QStringLiteral(" devices")).toUpper()).toUtf8());
        for (const auto& place : order) {
            const DeviceInfo& info = infos.at(place.second);
            if (keepsEntries)
                writtenKeys.insert(info.name);
            QStringList alteredParams;
            YamlConfigWriter::Entry entry = YamlSerialiser::entry(info, !m_disabledDevices.contains(place.first),
                                                                  keptConnections(place.first), &alteredParams);
            if (!m_unknownParams.isEmpty()) {
                const auto unknown = qAsConst(m_unknownParams).find(info.name);
                if (unknown != m_unknownParams.cend())
                    appendUnknownParams(entry.params, unknown.value());
            }
            appendUnknownKeys(entry, info.name);
            writer.writeEntry(entry);
            // Said once, not at every save while the text stays.
            for (const QString& param : qAsConst(alteredParams)) {
                const QString key = info.name + QLatin1Char('\n') + param;
                if (!m_alteredTexts.contains(key))
                    YamlSerialiser::warnAltered(info.name, param);
                altered.insert(key);
            }
        }
        writer.endGroup();
    });

    QVector<DeviceInfo> unrecognized;
    QVector<MissingDeviceProxy*> placeholders;
    for (const QSharedPointer<DeviceProxy>& proxy : qAsConst(m_proxies)) {
        if (proxy && proxy->isPlaceholder()) {
            unrecognized.append(proxy->getDeviceInfo());
            placeholders.append(dynamic_cast<MissingDeviceProxy*>(proxy.data()));
        }
    }
    if (!unrecognized.isEmpty()) {
        writer.beginGroup(groupComment(QStringLiteral("UNRECOGNIZED DEVICES")).toUtf8());
        for (const auto& place : orderByLowerCaseName(unrecognized)) {
            const DeviceInfo& info = unrecognized.at(place.second);
            if (keepsEntries)
                writtenKeys.insert(info.name);
            const bool enabled = !m_disabledDevices.contains(place.first);
            // An entry no type reads is written back as it was written.
            MissingDeviceProxy* placeholder = placeholders.at(place.second);
            YamlConfigWriter::Entry entry =
                placeholder ? placeholder->writtenEntry(enabled, keptConnections(place.first))
                            : YamlSerialiser::unrecognizedEntry(info, enabled, keptConnections(place.first));
            appendUnknownKeys(entry, info.name);
            writer.writeEntry(entry);
        }
        writer.endGroup();
    }
    // Entries a load could not take go back as they were written.
    if (keepsEntries) {
        QList<RefusedEntries::Entry> entries = refused->entries();
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RefusedEntries::Entry& a, const RefusedEntries::Entry& b) {
                             return lowerCaseLess(a.key, b.key);
                         });
        writer.beginGroup(RefusedEntries::groupTitle().toUtf8());
        for (const RefusedEntries::Entry& entry : qAsConst(entries)) {
            // A device made or renamed since the load may hold the key.
            QString key = entry.key;
            if (writtenKeys.contains(key)) {
                key = RefusedEntries::keyFor(entry.name, [&](const QString& candidate) {
                    return writtenKeys.contains(candidate) || refused->hasKey(candidate);
                });
            }
            writtenKeys.insert(key);
            writer.writeEntryText(entry.text.withKey(key));
        }
        writer.endGroup();
    }
    m_alteredTexts = altered;
    // Ending the top-level map adds no text after the last newline.
    return writer.text();
}

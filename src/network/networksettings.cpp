#include "network/networksettings.h"

#include "config/configfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

namespace {

const QString nameKey = QStringLiteral("name");
const QString cellKeyKey = QStringLiteral("cellKey");

const QStringList knownKeys{nameKey,
                            QStringLiteral("cellName"),
                            QStringLiteral("useUdp"),
                            QStringLiteral("useMulticast"),
                            QStringLiteral("useBoth"),
                            QStringLiteral("usePeriodicDiscovery"),
                            QStringLiteral("discoveryMethod"),
                            QStringLiteral("serverAddress"),
                            cellKeyKey,
                            QStringLiteral("grantedPeers")};

QString userName()
{
    // USER is read as bytes up to the first zero byte, as some shells leave
    // padding behind; USERNAME is the Windows spelling.
    const QByteArray user = qgetenv("USER");
    const QString fromUser = QString::fromUtf8(user.constData());
    return fromUser.isEmpty() ? QString::fromUtf8(qgetenv("USERNAME")) : fromUser;
}

/// One key's value as the file holds it.
struct Entry
{
    QString value;
    int line = 0;
    /// Why the value cannot be read as written; empty when it can.
    QString problem;
};

/// The lines of the file, and where the keys of the root section are.
struct IniText
{
    QList<QByteArray> lines;
    QMap<QString, Entry> entries;
    /// The line after which a key of the root section is added.
    int rootEnd = 0;
};

IniText parse(const QByteArray& bytes)
{
    IniText ini;
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    ini.lines = text.split('\n');
    if (!ini.lines.isEmpty() && ini.lines.last().isEmpty())
        ini.lines.removeLast();

    QString section;
    bool sectionSeen = false;
    for (int index = 0; index < ini.lines.size(); ++index) {
        QByteArray raw = ini.lines.at(index);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const int lineNumber = index + 1;
        const QString line = QString::fromUtf8(raw).trimmed();
        const bool validUtf8 = QString::fromUtf8(raw).toUtf8() == raw;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
                section.clear();
                ini.rootEnd = lineNumber;
            }
            sectionSeen = true;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            qWarning("\"%s\", line %d: \"%s\" is not a setting (key=value) and is ignored",
                     NetworkSettings::fileName, lineNumber, qUtf8Printable(line));
            continue;
        }
        if (section.isEmpty() && (!sectionSeen || ini.rootEnd > 0))
            ini.rootEnd = lineNumber;
        const QString key = (section.isEmpty() ? QString() : section + QLatin1Char('/')) + line.left(equals).trimmed();
        Entry entry;
        entry.line = lineNumber;
        entry.value = line.mid(equals + 1).trimmed();
        if (!validUtf8)
            entry.problem = QStringLiteral("it is not UTF-8 text");
        else if (entry.value.startsWith(QLatin1Char('"'))) {
            if (entry.value.size() >= 2 && entry.value.endsWith(QLatin1Char('"')))
                entry.value = entry.value.mid(1, entry.value.size() - 2);
            else
                entry.problem = QStringLiteral("its opening double quote is not closed");
        }
        const auto earlier = ini.entries.constFind(key);
        if (earlier != ini.entries.constEnd() && earlier->value != entry.value && entry.problem.isEmpty())
            entry.problem = QStringLiteral("it is written again, with another value, on line %1").arg(earlier->line);
        ini.entries.insert(key, entry);
    }
    return ini;
}

/// The value to write for a text that must read back unchanged.
QByteArray written(const QString& value)
{
    const bool quoted = value != value.trimmed() || value.startsWith(QLatin1Char('"'));
    return (quoted ? QLatin1Char('"') + value + QLatin1Char('"') : value).toUtf8();
}

/// Stores the name in the file, in place of a "name" line it holds, else
/// with the keys of the root section; the other lines stay as written.
void storeName(IniText& ini, const QString& name)
{
    const QByteArray line = "name=" + written(name);
    const auto known = ini.entries.constFind(nameKey);
    if (known != ini.entries.constEnd())
        ini.lines[known->line - 1] = line;
    else
        ini.lines.insert(ini.rootEnd, line);

    const ConfigFiles::ReplacementScope replacing;
    QSaveFile file(QString::fromLatin1(NetworkSettings::fileName));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(ini.lines.join('\n') + '\n') < 0 || !file.commit())
        qWarning("The name \"%s\" could not be stored in \"%s\": %s", qUtf8Printable(name),
                 NetworkSettings::fileName, qUtf8Printable(file.errorString()));
}

/// "true/false", "yes/no", "on/off" and "1/0" in any letter case.
bool readBoolean(const QMap<QString, Entry>& entries, const QString& key, bool fallback)
{
    const auto entry = entries.constFind(key);
    if (entry == entries.constEnd())
        return fallback;
    const QString value = entry->value.toLower();
    if (entry->problem.isEmpty()) {
        if (value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("on")
            || value == QLatin1String("1"))
            return true;
        if (value == QLatin1String("false") || value == QLatin1String("no") || value == QLatin1String("off")
            || value == QLatin1String("0"))
            return false;
    }
    qWarning("\"%s\", line %d: \"%s\" is \"%s\", which is neither true nor false (true/false, yes/no, on/off, "
             "1/0); the default, %s, is used",
             NetworkSettings::fileName, entry->line, qUtf8Printable(key), qUtf8Printable(entry->value),
             fallback ? "true" : "false");
    return fallback;
}

QString readText(const QMap<QString, Entry>& entries, const QString& key, const QString& fallback)
{
    const auto entry = entries.constFind(key);
    if (entry == entries.constEnd())
        return fallback;
    if (!entry->problem.isEmpty()) {
        qWarning("\"%s\", line %d: \"%s\" cannot be read as written (%s); the default \"%s\" is used",
                 NetworkSettings::fileName, entry->line, qUtf8Printable(key), qUtf8Printable(entry->problem),
                 qUtf8Printable(fallback));
        return fallback;
    }
    return entry->value;
}

void warnUnknownKeys(const QMap<QString, Entry>& entries)
{
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        if (knownKeys.contains(entry.key()))
            continue;
        QString hint;
        for (const QString& known : knownKeys) {
            if (known.compare(entry.key(), Qt::CaseInsensitive) == 0)
                hint = QStringLiteral(" (keys are case-sensitive: did you mean \"%1\"?)").arg(known);
        }
        qWarning("\"%s\", line %d: unknown key \"%s\" is ignored%s", NetworkSettings::fileName, entry->line,
                 qUtf8Printable(entry.key()), qUtf8Printable(hint));
    }
}

} // namespace

NetworkSettings NetworkSettings::read(const QString& nameArgument)
{
    NetworkSettings settings;
    QFile file(QString::fromLatin1(fileName));
    IniText ini;
    if (file.open(QIODevice::ReadOnly))
        ini = parse(file.readAll());
    file.close();
    const QMap<QString, Entry>& entries = ini.entries;
    warnUnknownKeys(entries);

    // The name and the cell key decide who this manager is and whom it
    // trusts: one that is not the text written stops the start.
    const auto unreadable = [&entries](const QString& key) {
        const auto entry = entries.constFind(key);
        return entry == entries.constEnd() || entry->problem.isEmpty()
                   ? QString()
                   : QStringLiteral("\"%1\", line %2: \"%3\" cannot be read as written: %4")
                         .arg(QString::fromLatin1(fileName))
                         .arg(entry->line)
                         .arg(key, entry->problem);
    };

    settings.name = nameArgument;
    if (settings.name.isEmpty()) {
        settings.error = unreadable(nameKey);
        settings.name = entries.value(nameKey).value.toLower();
    }
    if (settings.error.isEmpty())
        settings.error = unreadable(cellKeyKey);
    if (settings.name.isEmpty() && settings.error.isEmpty()) {
        settings.name = userName();
        qDebug("Using username as DM name: %s", qUtf8Printable(settings.name));
        storeName(ini, settings.name);
    }

    settings.cellName = readText(entries, QStringLiteral("cellName"), settings.cellName);
    settings.useUdp = readBoolean(entries, QStringLiteral("useUdp"), settings.useUdp);
    settings.useMulticast = readBoolean(entries, QStringLiteral("useMulticast"), settings.useMulticast);
    settings.useBoth = readBoolean(entries, QStringLiteral("useBoth"), settings.useBoth);
    if (settings.useBoth)
        settings.useMulticast = true;
    settings.usePeriodicDiscovery =
        readBoolean(entries, QStringLiteral("usePeriodicDiscovery"), settings.usePeriodicDiscovery);
    settings.discoveryMethod = readText(entries, QStringLiteral("discoveryMethod"), settings.discoveryMethod);
    settings.serverAddress = readText(entries, QStringLiteral("serverAddress"), settings.serverAddress);
    if (settings.error.isEmpty())
        settings.cellKey = entries.value(cellKeyKey).value.toUtf8();
    for (const QString& peer : readText(entries, QStringLiteral("grantedPeers"), QString()).split(QLatin1Char(','))) {
        if (!peer.trimmed().isEmpty())
            settings.grantedPeers.append(peer.trimmed());
    }

    const QFileInfo info(QString::fromLatin1(fileName));
    if (info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        qWarning("\"%s\" can be read by group or others; it may hold the cell key", fileName);
    return settings;
}

bool NetworkSettings::isGranted(const QString& peer) const
{
    return grantedPeers.contains(QStringLiteral("*")) || grantedPeers.contains(peer);
}

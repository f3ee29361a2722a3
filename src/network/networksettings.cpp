#include "network/networksettings.h"

#include "config/configfiles.h"
#include "model/utf8text.h"
#include "network/discovery/discoverypacket.h"
#include "network/remotedevicemanager.h"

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
    /// The value read as a list of texts separated by commas.
    QStringList items;
    /// The line of its last writing, and every line it is written on.
    int line = 0;
    QList<int> lines;
    /// Why the value cannot be read as written; empty when it can.
    QString problem;
    /// Why the value is no single text: it is written as a list.
    QString listProblem;

    QString textProblem() const { return problem.isEmpty() ? listProblem : problem; }
};

/// The lines of the file, and where the keys of the root section are.
struct IniText
{
    /// Each line without its end, and the end it had, so that a stored
    /// name leaves the other lines as they were written.
    QList<QByteArray> lines;
    QList<QByteArray> ends;
    QMap<QString, Entry> entries;
    /// The line after which a key of the root section is added.
    int rootEnd = 0;
    /// Why the file as a whole cannot be read; empty when it can.
    QString problem;
};

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

/// Replaces the escapes the settings format writes: "\\", "\"", "\'", "\?"
/// and "\x" with hexadecimal digits for a UTF-16 unit (it writes every
/// non-ASCII character so). Any other backslash stays as written: the format
/// writes them only for control characters, which no name or key holds, and
/// a backslash typed by hand means itself.
bool unescape(const QString& text, QString* result, QString* problem)
{
    result->clear();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            result->append(c);
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('\\') || next == QLatin1Char('"') || next == QLatin1Char('\'')
            || next == QLatin1Char('?')) {
            result->append(next);
            ++i;
        } else if (next == QLatin1Char('x') && i + 2 < text.size() && isHexDigit(text.at(i + 2))) {
            // The writer escapes a hexadecimal digit that follows an escape,
            // so the digits run to the first other character.
            int end = i + 2;
            while (end < text.size() && isHexDigit(text.at(end)))
                ++end;
            bool ok = false;
            const uint unit = text.mid(i + 2, end - i - 2).toUInt(&ok, 16);
            if (!ok || end - i - 2 > 4 || unit == 0) {
                // The text may be the cell key: none of it is shown.
                *problem = QStringLiteral("one of its \\x escapes is no UTF-16 unit");
                return false;
            }
            result->append(QChar(ushort(unit)));
            i = end - 1;
        } else {
            result->append(c);
        }
    }
    if (!result->isValidUtf16()) {
        *problem = QStringLiteral("its \\x escapes are no UTF-16 text");
        return false;
    }
    return true;
}

/// Reads one value as the settings format writes it: a text wholly in double
/// quotes is what lies between them (the format quotes a text holding ",",
/// ";" or "=", or blanks at its ends), anything else is the text as written,
/// commas, semicolons and quotes included. Elements in double quotes
/// separated by commas are a list, which is no text. Escapes are replaced as
/// `unescape` says; a text written as "@@..." is "@...", as the format marks
/// a leading "@", and its "@String(...)" and "@ByteArray(...)" hold a text.
void readValue(const QString& written, Entry* entry)
{
    // The parts between commas outside double quotes.
    QStringList parts{QString()};
    bool quoted = false;
    for (int i = 0; i < written.size(); ++i) {
        const QChar c = written.at(i);
        if (c == QLatin1Char('\\') && i + 1 < written.size()) {
            parts.last() += c;
            parts.last() += written.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(',') && !quoted)
            parts.append(QString());
        else
            parts.last() += c;
    }

    const auto element = [](const QString& part, QString* text, QString* problem) {
        const QString trimmed = part.trimmed();
        if (!trimmed.startsWith(QLatin1Char('"')))
            return unescape(trimmed, text, problem);
        // The closing quote is the first one no backslash escapes.
        int close = -1;
        for (int i = 1; i < trimmed.size() && close < 0; ++i) {
            if (trimmed.at(i) == QLatin1Char('\\'))
                ++i;
            else if (trimmed.at(i) == QLatin1Char('"'))
                close = i;
        }
        if (close < 0) {
            *problem = QStringLiteral("its opening double quote is not closed");
            return false;
        }
        if (close != trimmed.size() - 1) {
            *problem = QStringLiteral("text follows its closing double quote");
            return false;
        }
        return unescape(trimmed.mid(1, close - 1), text, problem);
    };

    bool quotedElement = false;
    for (const QString& part : qAsConst(parts)) {
        QString item;
        QString problem;
        if (part.trimmed().startsWith(QLatin1Char('"')))
            quotedElement = true;
        if (!element(part, &item, &problem)) {
            if (parts.size() == 1 || part.trimmed().startsWith(QLatin1Char('"')))
                entry->problem = problem;
        }
        entry->items << item;
    }
    if (parts.size() > 1 && quotedElement)
        entry->listProblem = QStringLiteral("it is written as a list of %1 texts").arg(parts.size());
    if (!entry->problem.isEmpty())
        return;
    if (parts.size() > 1 && !unescape(written, &entry->value, &entry->problem))
        return;
    if (parts.size() == 1)
        entry->value = entry->items.constFirst();

    QString& value = entry->value;
    if (!value.startsWith(QLatin1Char('@')))
        return;
    if (value.startsWith(QLatin1String("@@"))) {
        value.remove(0, 1);
    } else if (value.endsWith(QLatin1Char(')'))) {
        for (const QLatin1String form : {QLatin1String("@String("), QLatin1String("@ByteArray(")}) {
            if (value.startsWith(form)) {
                value = value.mid(form.size(), value.size() - form.size() - 1);
                return;
            }
        }
        if (value == QLatin1String("@Invalid()"))
            value.clear();
        else
            entry->problem = QStringLiteral("it is written as \"@...(...)\", a value of another kind than text");
    }
}

/// Why the bytes cannot be read as UTF-8 text; empty when they can.
QString textProblem(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("it is UTF-16 text, not UTF-8");
    if (bytes.contains('\0'))
        return QStringLiteral("it holds zero bytes, as UTF-16 text does, and is not UTF-8 text");
    return QString();
}

IniText parse(const QByteArray& bytes)
{
    IniText ini;
    ini.problem = textProblem(bytes);
    if (!ini.problem.isEmpty())
        return ini;
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // CR, LF and CR LF each end a line.
    for (int start = 0; start < text.size();) {
        int end = start;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        int next = end;
        if (next < text.size())
            next += text.at(next) == '\r' && next + 1 < text.size() && text.at(next + 1) == '\n' ? 2 : 1;
        ini.lines << text.mid(start, end - start);
        ini.ends << text.mid(end, next - end);
        start = next;
    }

    QString section;
    bool sectionSeen = false;
    for (int index = 0; index < ini.lines.size(); ++index) {
        const QByteArray& raw = ini.lines.at(index);
        const int lineNumber = index + 1;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (QString::fromUtf8(raw).toUtf8() != raw) {
            // A line that is not UTF-8 may be the key's or the name's.
            const int equals = raw.indexOf('=');
            const QString key = equals < 0 ? QString() : QString::fromUtf8(raw.left(equals)).trimmed();
            ini.problem = QStringLiteral("line %1%2 is not UTF-8 text")
                              .arg(lineNumber)
                              .arg(key.isEmpty() ? QString() : QStringLiteral(", the value of \"%1\",").arg(key));
            if (key == nameKey || key == cellKeyKey)
                ini.problem = QStringLiteral("line %1: \"%2\" cannot be read as written: it is not UTF-8 text")
                                  .arg(lineNumber)
                                  .arg(key);
            return ini;
        }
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
        readValue(line.mid(equals + 1).trimmed(), &entry);
        const auto earlier = ini.entries.constFind(key);
        entry.lines = earlier == ini.entries.constEnd() ? QList<int>() : earlier->lines;
        entry.lines << lineNumber;
        if (earlier != ini.entries.constEnd()) {
            // The first conflict stands: a third line equal to the second
            // does not settle which value was meant.
            if (!earlier->problem.isEmpty())
                continue;
            if ((earlier->value != entry.value || earlier->items != entry.items) && entry.problem.isEmpty())
                entry.problem =
                    QStringLiteral("it is written again, with another value, on line %1").arg(earlier->line);
        }
        ini.entries.insert(key, entry);
    }
    return ini;
}

/// The value to write for a name that must read back unchanged. Only names
/// the manager can bear are stored: none holds "@", a line break or blanks
/// at its ends, so escaping the backslash and the double quote is enough.
QByteArray written(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped.toUtf8();
}

/// Stores the name in the file, in place of the first "name" line it holds,
/// else with the keys of the root section; the other lines stay as written,
/// but for further "name" lines, which held the same empty name: left, the
/// file would name the manager twice, with two values.
void storeName(IniText& ini, const QString& name)
{
    const QByteArray line = "name=" + written(name);
    const QByteArray end = ini.ends.isEmpty() || ini.ends.constFirst().isEmpty() ? QByteArray("\n") : ini.ends.constFirst();
    // The last line gets an end, as the file may have had none.
    if (!ini.ends.isEmpty() && ini.ends.last().isEmpty())
        ini.ends.last() = end;
    const auto known = ini.entries.constFind(nameKey);
    if (known != ini.entries.constEnd()) {
        const QList<int>& lines = known->lines;
        for (int i = lines.size() - 1; i > 0; --i) {
            ini.lines.removeAt(lines.at(i) - 1);
            ini.ends.removeAt(lines.at(i) - 1);
        }
        ini.lines[lines.constFirst() - 1] = line;
    } else {
        ini.lines.insert(ini.rootEnd, line);
        ini.ends.insert(ini.rootEnd, end);
    }
    QByteArray text;
    for (int i = 0; i < ini.lines.size(); ++i)
        text += ini.lines.at(i) + ini.ends.at(i);

    const ConfigFiles::ReplacementScope replacing;
    QSaveFile file(QString::fromLatin1(NetworkSettings::fileName));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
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
    if (entry->textProblem().isEmpty()) {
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
    if (!entry->textProblem().isEmpty()) {
        qWarning("\"%s\", line %d: \"%s\" cannot be read as written (%s); the default \"%s\" is used",
                 NetworkSettings::fileName, entry->line, qUtf8Printable(key), qUtf8Printable(entry->textProblem()),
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
    settings.name = nameArgument;
    const QString path = QString::fromLatin1(fileName);
    const QFileInfo info(path);
    IniText ini;
    // A file that is there but cannot be read would pass for an empty one,
    // without the cell key it may hold; a symbolic link counts as there
    // even when what it points to is not.
    if (info.exists() || info.isSymLink()) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            settings.error = QStringLiteral("\"%1\" cannot be read: %2").arg(path, file.errorString());
            return settings;
        }
        ini = parse(bytes);
    }
    if (!ini.problem.isEmpty()) {
        settings.error = QStringLiteral("\"%1\" cannot be read as written: %2").arg(path, ini.problem);
        if (ini.problem.startsWith(QLatin1String("line ")))
            settings.error = QStringLiteral("\"%1\", %2").arg(path, ini.problem);
        return settings;
    }
    const QMap<QString, Entry>& entries = ini.entries;
    warnUnknownKeys(entries);

    // The name and the cell key decide who this manager is and whom it
    // trusts: one that is not the text written stops the start.
    const auto unreadable = [&entries](const QString& key) {
        const auto entry = entries.constFind(key);
        return entry == entries.constEnd() || entry->textProblem().isEmpty()
                   ? QString()
                   : QStringLiteral("\"%1\", line %2: \"%3\" cannot be read as written: %4")
                         .arg(QString::fromLatin1(fileName))
                         .arg(entry->line)
                         .arg(key, entry->textProblem());
    };

    if (settings.name.isEmpty()) {
        settings.error = unreadable(nameKey);
        settings.name = entries.value(nameKey).value.toLower();
    }
    if (settings.error.isEmpty())
        settings.error = unreadable(cellKeyKey);
    // A cell key written in another letter case or in another section was
    // plainly meant as the key: running without it would link unproved.
    for (auto entry = entries.constBegin(); entry != entries.constEnd() && settings.error.isEmpty(); ++entry) {
        if (entry.key() != cellKeyKey
            && entry.key().section(QLatin1Char('/'), -1).compare(cellKeyKey, Qt::CaseInsensitive) == 0)
            settings.error = QStringLiteral("\"%1\", line %2: \"%3\" is not read as the cell key: the key is "
                                            "written \"%4\", before any section or in [General]")
                                 .arg(path)
                                 .arg(entry->line)
                                 .arg(entry.key(), cellKeyKey);
    }
    const bool fromLogin = settings.name.isEmpty() && settings.error.isEmpty();
    if (fromLogin) {
        settings.name = userName();
        qDebug("Using username as DM name: %s", qUtf8Printable(printableText(settings.name)));
    }
    // Peers refuse a name that would make qualified names ambiguous: a
    // manager bearing one would never be linked. A login name is stored only
    // when it can name the manager, so that a line break in it never writes
    // a line of its own into the file.
    const QString nameRefusal = RemoteDeviceManager::refusalOfManagerName(settings.name);
    if (settings.error.isEmpty() && !nameRefusal.isEmpty() && !settings.name.isEmpty())
        settings.error = QStringLiteral("The manager name \"%1\" is refused: %2%3")
                             .arg(printableText(settings.name), nameRefusal,
                                  fromLogin ? QStringLiteral("; it is the login name and is not stored in \"%1\"")
                                                  .arg(path)
                                            : QString());
    if (fromLogin && settings.error.isEmpty())
        storeName(ini, settings.name);

    settings.cellName = readText(entries, QStringLiteral("cellName"), settings.cellName);
    // Managers of a cell that discovery cannot carry would never find each
    // other, however long they ran.
    const QString cellRefusal = DiscoveryPacket::refusalOfCell(settings.cellName);
    if (settings.error.isEmpty() && !cellRefusal.isEmpty())
        settings.error = QStringLiteral("The cell name \"%1\" is refused: %2")
                             .arg(printableText(settings.cellName), cellRefusal);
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
    // A list of peers may be written as the settings format writes lists.
    const auto granted = entries.constFind(QStringLiteral("grantedPeers"));
    if (granted != entries.constEnd() && !granted->problem.isEmpty()) {
        qWarning("\"%s\", line %d: \"grantedPeers\" cannot be read as written (%s); no peer is granted",
                 fileName, granted->line, qUtf8Printable(granted->problem));
    } else if (granted != entries.constEnd()) {
        for (const QString& peer : granted->items) {
            if (!peer.trimmed().isEmpty())
                settings.grantedPeers.append(peer.trimmed());
        }
    }

    const QFileInfo stored(path);
    if (stored.exists() && (stored.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        qWarning("\"%s\" can be read by group or others; it may hold the cell key", fileName);
    return settings;
}

bool NetworkSettings::isGranted(const QString& peer) const
{
    return grantedPeers.contains(QStringLiteral("*")) || grantedPeers.contains(peer);
}

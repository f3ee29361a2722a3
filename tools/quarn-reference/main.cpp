// quarn-reference: writes the reference of every registered device type, in
// Markdown, to standard output. What a type is (its categories, where its
// devices run, its parameters with their defaults and allowed values, its
// signals and slots) comes from the registry, so the reference cannot drift
// from the library; what a type does comes from a small table of one-liners
// beside this program, which must name every registered type and no other,
// and what a parameter means, where its device does not say, from a second
// table beside it, which must leave no parameter without its meaning.

#include "manager/devicemanager.h"
#include "model/param.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

/// What the table says of one type: a line of what it does, and the further
/// lines written under it, if any.
struct Summary
{
    QString line;
    QStringList notes;
};

/// The lines of a table beside this program; false, with the reason on
/// standard error, when it cannot be read.
bool readLines(const QString& path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "quarn-reference: cannot read %s: %s\n", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        return false;
    }
    lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    return true;
}

/// Reads the table: "type: what it does", one type a line; a line that
/// starts with a blank continues the notes of the type above it; "#" starts
/// a comment line. False, with the reasons on standard error, when the
/// table cannot be read.
bool readSummaries(const QString& path, QMap<QString, Summary>& summaries)
{
    QStringList lines;
    if (!readLines(path, lines))
        return false;
    bool ok = true;
    QString current;
    int number = 0;
    for (const QString& line : lines) {
        ++number;
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char(' '))) {
            if (current.isEmpty()) {
                std::fprintf(stderr, "%s:%d: a note before any type\n", qUtf8Printable(path), number);
                ok = false;
            } else {
                summaries[current].notes << line.trimmed();
            }
            continue;
        }
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon <= 0 || line.mid(colon + 2).trimmed().isEmpty()) {
            std::fprintf(stderr, "%s:%d: expected \"type: what it does\"\n", qUtf8Printable(path), number);
            ok = false;
            current.clear();
            continue;
        }
        current = line.left(colon);
        if (summaries.contains(current)) {
            std::fprintf(stderr, "%s:%d: \"%s\" is described twice\n", qUtf8Printable(path), number,
                         qUtf8Printable(current));
            ok = false;
        }
        summaries[current].line = line.mid(colon + 2).trimmed();
    }
    return ok;
}

/// What the reference adds to one parameter of the registry: its unit
/// where the device gives none, its meaning where the device gives none (or
/// words added to the device's own), and for a fixed choice of options, what
/// a value in another letter case selects.
struct ParameterNote
{
    QString unit;
    QString meaning;
    QString letterCase;
    int line = 0;
    bool used = false;
};

using ParameterNotes = QMap<QPair<QString, QString>, ParameterNote>;

/// Reads the table of parameters: "type | parameter | unit | meaning |
/// letter case", one parameter a line, trailing empty fields left out; "#"
/// starts a comment line. False, with the reasons on standard error, when
/// the table cannot be read.
bool readParameterNotes(const QString& path, ParameterNotes& notes)
{
    QStringList lines;
    if (!readLines(path, lines))
        return false;
    bool ok = true;
    int number = 0;
    for (const QString& line : lines) {
        ++number;
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList fields = line.split(QLatin1Char('|'));
        for (QString& field : fields)
            field = field.trimmed();
        if (fields.size() < 3 || fields.size() > 5 || fields.at(0).isEmpty() || fields.at(1).isEmpty()) {
            std::fprintf(stderr, "%s:%d: expected \"type | parameter | unit | meaning | letter case\"\n",
                         qUtf8Printable(path), number);
            ok = false;
            continue;
        }
        const QPair<QString, QString> key{fields.at(0), fields.at(1)};
        if (notes.contains(key)) {
            std::fprintf(stderr, "%s:%d: \"%s\" of \"%s\" is described twice\n", qUtf8Printable(path), number,
                         qUtf8Printable(key.second), qUtf8Printable(key.first));
            ok = false;
        }
        ParameterNote& note = notes[key];
        note.unit = fields.value(2);
        note.meaning = fields.value(3);
        note.letterCase = fields.value(4);
        note.line = number;
    }
    return ok;
}

/// A text inside a table cell: "|" would end the cell and a line break the
/// row.
QString cell(QString text)
{
    text.replace(QLatin1Char('|'), QLatin1String("\\|"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return text;
}

/// Code in a table cell; a text that holds a backtick is fenced by two.
QString code(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("*(empty)*");
    const QString fence = text.contains(QLatin1Char('`')) ? QStringLiteral("`` ") : QStringLiteral("`");
    const QString closing = fence.size() > 1 ? QStringLiteral(" ``") : fence;
    return cell(fence + text + closing);
}

QString anchor(const QString& type)
{
    return QStringLiteral("type-") + type.toLower();
}

QString link(const QString& type)
{
    return QStringLiteral("[`%1`](#%2)").arg(type, anchor(type));
}

QString threadText(DeviceTypeInfo::ThreadingPolicy policy)
{
    switch (policy) {
    case DeviceTypeInfo::OwnThread:
        return QStringLiteral("a thread of its own");
    case DeviceTypeInfo::ManagerThread:
        return QStringLiteral("the manager's thread");
    case DeviceTypeInfo::SharedThread:
        break;
    }
    return QStringLiteral("the thread of the devices connected to it");
}

/// Parameters whose listed values are what the machine has: the reference
/// names where they come from instead, so that it reads the same everywhere.
struct MachineValues
{
    QString type;
    QString parameter;
    QString values;
};

const QList<MachineValues>& machineValues()
{
    static const QList<MachineValues> table = {
        {QStringLiteral("serial"), QStringLiteral("address"), QStringLiteral("the serial ports of the machine")},
        {QStringLiteral("ModemDevice"), QStringLiteral("address"), QStringLiteral("the serial ports of the machine")},
        {QStringLiteral("CanInterface"), QStringLiteral("interface"),
         QStringLiteral("the CAN interfaces of the machine")},
        {QStringLiteral("audio_input"), QStringLiteral("input"),
         QStringLiteral("the audio inputs that Qt Multimedia finds on the machine")},
    };
    return table;
}

QString machineValuesOf(const QString& type, const QString& parameter)
{
    for (const MachineValues& entry : machineValues()) {
        if (entry.type == type && entry.parameter == parameter)
            return entry.values;
    }
    return QString();
}

/// Whether the options hold a letter that has another case, so that the
/// option check, which ignores letter case, takes values that differ.
bool hasCasedOptions(const Param& param)
{
    if (!param.getStrictOptions())
        return false;
    for (const QString& option : param.options()) {
        if (option.toLower() != option.toUpper())
            return true;
    }
    return false;
}

/// Whether a parameter is a flag: its default is one of the words the flag
/// conversion reads, and it offers no other choice.
bool isFlag(const Param& param)
{
    static const QStringList words{QStringLiteral("true"), QStringLiteral("false")};
    if (!words.contains(param.defaultValue(), Qt::CaseInsensitive))
        return false;
    for (const QString& option : param.options()) {
        if (!words.contains(option, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

/// The cell of allowed values: a strict list is all a parameter takes, any
/// other list only suggests values.
QString valuesText(const QString& type, const Param& param, const ParameterNote& note)
{
    QStringList values;
    for (const QString& option : param.options())
        values << code(option);
    const QString machine = machineValuesOf(type, param.name());
    if (!machine.isEmpty())
        values = QStringList{machine};
    QString text = values.join(QStringLiteral(", "));
    if (!values.isEmpty() && !param.getStrictOptions())
        text = QStringLiteral("suggested: ") + text;
    const auto append = [&text](const QString& more) {
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + more;
    };
    if (isFlag(param))
        append(QStringLiteral("a flag: `true`, `false`, `yes`, `yea`, `no` or `nah`, in any letter case"));
    if (param.isHexNumber())
        append(QStringLiteral("decimal, or hexadecimal with `0x`"));
    const bool fromMachine = !machine.isEmpty();
    if ((hasCasedOptions(param) || (fromMachine && !note.letterCase.isEmpty())) && !isFlag(param)) {
        if (note.letterCase == QLatin1String("same"))
            append(QStringLiteral("letter case does not matter"));
        else
            append(QStringLiteral("letter case matters: a value in another case ") + note.letterCase);
    }
    const QMap<QString, QStringList> conditions = param.enabledConditions();
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
        QStringList when;
        for (const QString& value : it.value())
            when << code(value);
        append(QStringLiteral("used when %1 is %2").arg(code(it.key()), when.join(QStringLiteral(" or "))));
    }
    return text;
}

/// The meaning of a parameter: the device's own description, with what the
/// table adds.
QString meaningText(const Param& param, const ParameterNote& note)
{
    QStringList parts;
    if (!param.description().trimmed().isEmpty())
        parts << param.description().trimmed();
    if (!note.meaning.isEmpty())
        parts << note.meaning;
    return parts.join(QLatin1Char(' '));
}

/// What keeps a parameter's row from being complete, or empty. The options
/// of a parameter whose values come from the machine differ from machine to
/// machine, so its letter-case note is neither required nor refused.
QString rowFault(const QString& type, const Param& param, const ParameterNote& note)
{
    const bool fromMachine = !machineValuesOf(type, param.name()).isEmpty();
    if (meaningText(param, note).isEmpty())
        return QStringLiteral("has no meaning");
    if (!param.unit().isEmpty() && !note.unit.isEmpty() && param.unit() != note.unit)
        return QStringLiteral("has the unit \"%1\" from the device and \"%2\" from the table")
            .arg(param.unit(), note.unit);
    const bool needsCaseNote = hasCasedOptions(param) && !isFlag(param);
    if (needsCaseNote && note.letterCase.isEmpty() && !fromMachine)
        return QStringLiteral("takes options in other letter case without saying what they select");
    if (!needsCaseNote && !note.letterCase.isEmpty() && !fromMachine)
        return QStringLiteral("has a letter-case note but no options whose letter case could differ");
    return QString();
}

/// Signals and slots as a connection text names them. Those whose name
/// starts with "_" are the manager's own calls, which a configuration does
/// not use.
QString methodsText(const QStringList& methods)
{
    QStringList shown;
    for (const QString& method : methods) {
        if (!method.startsWith(QLatin1Char('_')))
            shown << QLatin1Char('`') + method + QLatin1Char('`');
    }
    return shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", "));
}

/// A default as the reference shows it: a path into the data folder of the
/// program that runs the device is written for every program and user, and
/// the date on which the device was made (between `madeFrom` and `madeTo`)
/// for every day.
QString defaultText(const QString& value, const QDate& madeFrom, const QDate& madeTo)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!dataFolder.isEmpty() && value.startsWith(dataFolder + QLatin1Char('/')))
        return code(QStringLiteral("~/.local/share/<program>") + value.mid(dataFolder.size()));
    if (value == madeFrom.toString(Qt::ISODate) || value == madeTo.toString(Qt::ISODate))
        return QStringLiteral("*(the day the device is made)*");
    return code(value);
}

bool writeType(QTextStream& out, DeviceManager& manager, const QString& type, const Summary& summary,
               ParameterNotes& notes, const QString& notesPath)
{
    const DeviceTypeInfo info = manager.getDeviceTypeInfo(type);
    out << "\n## <a id=\"" << anchor(type) << "\"></a>`" << type << "`\n\n" << summary.line << "\n\n";
    for (const QString& note : summary.notes)
        out << note << '\n';
    if (!summary.notes.isEmpty())
        out << '\n';

    out << "- Categories: " << info.categories.join(QStringLiteral(", ")) << '\n';
    out << "- Runs in " << threadText(info.threadingPolicy) << " when the manager is multithreaded.\n";
    if (info.connectionPolicy == DeviceTypeInfo::Deferred)
        out << "- Its connections are made once it has initialised: its signals and slots depend on its "
               "parameters.\n";

    const QDate madeFrom = QDate::currentDate();
    BaseDevice* device = manager.createDevice(type, QStringLiteral("reference"), false);
    const QDate madeTo = QDate::currentDate();
    if (!device) {
        out << "\nNo device of this type could be made to list its parameters.\n";
        return true;
    }
    bool complete = true;
    const QList<const Param*> params = device->params();
    if (params.isEmpty()) {
        out << "- Parameters: none\n";
    } else {
        out << "\n| Parameter | Default | Allowed values | Unit | Shown as | Description |\n"
               "|---|---|---|---|---|---|\n";
        for (const Param* param : params) {
            const auto found = notes.find({type, param->name()});
            ParameterNote note;
            if (found != notes.end()) {
                found->used = true;
                note = *found;
            }
            const QString fault = rowFault(type, *param, note);
            if (!fault.isEmpty()) {
                std::fprintf(stderr, "quarn-reference: \"%s\" of \"%s\" %s; say it in %s\n",
                             qUtf8Printable(param->name()), qUtf8Printable(type), qUtf8Printable(fault),
                             qUtf8Printable(notesPath));
                complete = false;
            }
            const QString shownDefault = param->isMandatory() ? QStringLiteral("*(required)*")
                                                              : defaultText(param->defaultValue(), madeFrom, madeTo);
            const QString unit = param->unit().isEmpty() ? note.unit : param->unit();
            out << "| " << code(param->name()) << " | " << shownDefault << " | " << valuesText(type, *param, note)
                << " | " << cell(unit) << " | " << cell(param->displayName()) << " | "
                << cell(meaningText(*param, note)) << " |\n";
        }
        out << '\n';
    }
    out << "- Signals: " << methodsText(device->getSignals()) << '\n';
    out << "- Slots: " << methodsText(device->getSlots()) << '\n';
    manager.removeDevice(QStringLiteral("reference"));
    return complete;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "Usage: %s SUMMARIES\n"
                             "Writes the reference of every registered device type, in Markdown, to standard "
                             "output;\nSUMMARIES is the table of what each type does "
                             "(tools/quarn-reference/summaries.txt); the table of what the parameters mean "
                             "is parameters.txt beside it.\n",
                     qUtf8Printable(arguments.value(0)));
        return 2;
    }
    // No plugin folder beside this program: the built-in types. A plugin
    // installed elsewhere adds types the table does not describe, which the
    // check below names.
    DeviceManager::setPluginPath(QStringLiteral("/nonexistent"));

    QMap<QString, Summary> summaries;
    if (!readSummaries(arguments.at(1), summaries))
        return 1;
    const QString notesPath = QFileInfo(arguments.at(1)).dir().filePath(QStringLiteral("parameters.txt"));
    ParameterNotes notes;
    if (!readParameterNotes(notesPath, notes))
        return 1;

    DeviceManager manager(false);
    QStringList types = manager.getDeviceTypes(false);
    types.sort(Qt::CaseInsensitive);

    bool complete = true;
    for (const QString& type : types) {
        if (!summaries.contains(type)) {
            std::fprintf(stderr, "quarn-reference: the registered type \"%s\" has no line in %s\n",
                         qUtf8Printable(type), qUtf8Printable(arguments.at(1)));
            complete = false;
        }
    }
    for (auto it = summaries.cbegin(); it != summaries.cend(); ++it) {
        if (!types.contains(it.key())) {
            std::fprintf(stderr, "quarn-reference: %s describes \"%s\", which is not a registered type\n",
                         qUtf8Printable(arguments.at(1)), qUtf8Printable(it.key()));
            complete = false;
        }
    }
    for (const MachineValues& entry : machineValues()) {
        BaseDevice* device = manager.createDevice(entry.type, QStringLiteral("reference"), false);
        if (!device || device->getParam(entry.parameter)->name() != entry.parameter) {
            std::fprintf(stderr, "quarn-reference: the type \"%s\" has no parameter \"%s\" whose values come "
                                 "from the machine\n", qUtf8Printable(entry.type), qUtf8Printable(entry.parameter));
            complete = false;
        }
        if (device)
            manager.removeDevice(QStringLiteral("reference"));
    }
    if (!complete)
        return 1;

    QString text;
    QTextStream out(&text);
    out << "# Device types\n\n"
           "<!-- Written by build/bin/quarn-reference from the registry and tools/quarn-reference/summaries.txt; "
           "do not edit by hand. -->\n\n"
        << "The " << types.size()
        << " device types of the library, in alphabetical order, each with what it does, its parameters, "
           "signals and slots, as the registry gives them. How a configuration uses them is in "
           "[configuration.md](configuration.md).\n\n"
           "- A type is written under `type:` as it stands here; letter case does not matter (`Timer` is the type "
           "`timer`), and a save writes the type as the file spells it.\n"
           "- A parameter is written under `params:` by the name in the first column (letter case does not "
           "matter). Its default is what the device uses when the file does not set it (`<program>` stands for "
           "the program that runs the device, such as `quarn-run`); *(required)* marks a "
           "parameter without a default, which the file must set. Where the allowed values are listed "
           "without \"suggested\", the parameter takes only those; \"suggested\" values are examples. "
           "A listed value is taken in any letter case, but many devices then read it as another choice: "
           "each such parameter says whether letter case matters and what a value in another case selects, "
           "and the load warns of such a value. "
           "A flag (`true` or `false`) also takes `yes`, `yea`, `no` and `nah` in any letter case, but not "
           "`on`, `off`, `1` or `0`; the `enabled:` key of an entry takes `true` or `false` alone, and "
           "`network.ini` takes `true`/`false`, `yes`/`no`, `on`/`off` and `1`/`0`. "
           "A whole number is decimal unless written with `0x` (`10` is ten, `0x10` sixteen). "
           "\"Used when\" names the parameter that decides whether this one is read.\n"
           "- Signals and slots are written in connection texts as listed, with their argument types; a signal "
           "feeds a slot of the same argument types, or of types that a [converter](#converters) joins.\n";

    // The index, by category; a type may stand in several.
    QMap<QString, QStringList> byCategory;
    for (const QString& type : types) {
        for (const QString& category : manager.getDeviceTypeInfo(type).categories)
            byCategory[category] << link(type);
    }
    QStringList categories = byCategory.keys();
    categories.sort(Qt::CaseInsensitive);
    out << "\n## Types by category\n\n";
    for (const QString& category : categories)
        out << "- **" << category << "**: " << byCategory.value(category).join(QStringLiteral(", ")) << '\n';

    // The converters: a pair is listed once, in the order of its types'
    // names, and converts both ways.
    QStringList pairs;
    for (const TypePair& pair : manager.getConverterTypes()) {
        QStringList both{pair.firstType, pair.secondType};
        both.sort();
        pairs << QStringLiteral("`%1` and `%2`").arg(both.at(0), both.at(1));
    }
    pairs.sort();
    out << "\n## <a id=\"converters\"></a>Converters\n\n"
           "A signal feeds a slot of other argument types when the manager converts between them; it puts a "
           "converter between the two by itself. It converts both ways between:\n\n";
    for (const QString& pair : pairs)
        out << "- " << pair << '\n';

    for (const QString& type : types) {
        if (!writeType(out, manager, type, summaries.value(type), notes, notesPath))
            complete = false;
    }
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        if (!it->used) {
            std::fprintf(stderr, "%s:%d: \"%s\" is no parameter of a registered type \"%s\"\n",
                         qUtf8Printable(notesPath), it->line, qUtf8Printable(it.key().second),
                         qUtf8Printable(it.key().first));
            complete = false;
        }
    }
    if (!complete)
        return 1;
    out.flush();

    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}

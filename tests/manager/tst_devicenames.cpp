// The names a device may have: every name is either refused by every way of
// naming a device, or comes back from the saved configuration with its
// device, its parameters and its connections.

#include "configfixture.h"
#include "config/yamlconfigwriter.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace QuarnTest;

namespace {

/// Two members joined inside the template, a slot and a signal exported,
/// and the parameter "gain" of both members.
const QByteArray pumpTemplate = "valve:\n"
                                "  type: test\n"
                                "  connections:\n"
                                "    this.input(double): sensor.output(double)\n"
                                "sensor:\n"
                                "  type: test\n"
                                "export:\n"
                                "  signals:\n"
                                "    level(double): sensor.output(double)\n"
                                "  slots:\n"
                                "    open(double): valve.input(double)\n"
                                "  parameters:\n"
                                "    gain: valve.gain\n"
                                "    gain: sensor.gain\n";

/// A source and a sink for the connections of the device under test.
const QByteArray ends = "src:\n  type: test\nsink:\n  type: test\n";

/// Whether one of the texts starts with `start`, compared by code units, so
/// that a name that is not valid Unicode text is found too.
bool anyStartsWith(const QStringList& texts, const QString& start)
{
    // The comparison is case-sensitive, and an empty list gives false, so a check that wants a
    // message fails when nothing was logged.
    for (const QString& text : texts) {
        if (text.startsWith(start))
            return true;
    }
    return false;
}

/// The start of the message that refuses a name.
QString refusal(const QString& name)
{
    // The text stops after the opening parenthesis, so a check on it fixes the name and the fact
    // of refusal but leaves the reason open. For a<b it is: Device name "a<b" is not valid (
    return QStringLiteral("Device name \"") + name + QStringLiteral("\" is not valid (");
}

// Used wherever a test needs no type beyond "test" and the ones a manager already knows; one graph
// further down also loads a timer and a constant through it.
std::unique_ptr<DeviceManager> makeNamesManager()
{
    return makeManager<TestDevice>("test");
}

QString configPath(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("cfg.yml"));
}

/// A folder with the template beside a configuration of the two ends.
void prepare(const QTemporaryDir& dir)
{
    // The file's base name "pump" is the template name that createMetaDevice is given later. Both
    // files have to be in place before a manager loads the folder.
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    writeFile(configPath(dir), currentConfig(ends));
}

/// One entry as the configuration writer lays it out.
QByteArray entryText(const QString& name, const QString& type, const QByteArray& params,
                     const QString& connectionKey, const QString& connectionValue)
{
    // Going through the writer gives an odd name the quoting a real save would give it, so the
    // result can serve as input, as a pasted fragment and as the bytes expected in a saved file.
    YamlConfigWriter::Entry entry;
    // toUtf8 replaces a lone surrogate, so an entry for such a name would carry another name.
    // Callers leave those names out.
    entry.name = name.toUtf8();
    entry.type = type.toUtf8();
    // Empty params write no parameter at all, not an empty gain.
    if (!params.isEmpty())
        entry.params.emplace_back(QByteArray("gain"), params);
    // The key alone decides: with an empty key there is no connection, and the value is ignored.
    if (!connectionKey.isEmpty())
        entry.connections.emplace_back(connectionKey.toUtf8(), connectionValue.toUtf8());
    // The writer starts from a header line, which is cut off again below by its 18 bytes. What
    // remains is the bare entry, so several results can be joined, or put after the text of other
    // devices.
    YamlConfigWriter writer("configVersion: 15\n");
    writer.writeEntry(entry);
    return writer.text().mid(int(qstrlen("configVersion: 15\n")));
}

// The number of the way, 0 for Create up to 3 for MetaInstance, is what failure messages of
// everyWayOfNaming print, so reordering the values changes how those messages read.
enum class Way { Create, Rename, Paste, MetaInstance };

/// Names a device `name` in an initialised manager one way; true when the
/// manager took the name.
bool nameDevice(DeviceManager& manager, Way way, const QString& name)
{
    // The manager must have loaded its configuration, since the paste refers to "src" and the meta
    // instance needs the pump template.
    switch (way) {
    case Way::Create:
        return manager.createDevice(QStringLiteral("test"), name, false) != nullptr;
    // The draft is made under a name that is fine, so a false result normally comes from the
    // rename. Should the draft itself fail, the rename is skipped and the caller's look for the
    // refusal message of the wanted name tells the two apart.
    case Way::Rename:
        return manager.createDevice(QStringLiteral("test"), QStringLiteral("draft"), false)
            && manager.renameDevice(QStringLiteral("draft"), name);
    // Two entries are pasted: the device itself, fed by src and with gain 7, and sink2, fed by the
    // device. The returned list must hold exactly the wanted name, so a paste that took the device
    // under another name counts as not taken.
    case Way::Paste:
        // The fragment names the device in a connection of its own too.
        return manager
            .pasteDevicesFromString(entryText(name, QStringLiteral("test"), "7", QStringLiteral("this.input(double)"),
                                              QStringLiteral("src.output(double)"))
                                    + entryText(QStringLiteral("sink2"), QStringLiteral("test"), QByteArray(),
                                                QStringLiteral("this.input(double)"),
                                                name + QStringLiteral(".output(double)")))
            .contains(name);
    // The outcome is read back through isMeta rather than from the call, so only an instance
    // registered under exactly this name counts.
    case Way::MetaInstance:
        manager.createMetaDevice(QStringLiteral("pump"), name);
        return manager.isMeta(name);
    }
    // Reached only by a value outside the enum; the cases above all return.
    return false;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with "_data" first
// to fill its table, so a test and its data function must be renamed together.
class TestDeviceNames : public QObject
{
    Q_OBJECT

private slots:
    void everyWayOfNaming_data();
    void everyWayOfNaming();
    void refusedEntriesAreKeptByEverySave_data();
    void refusedEntriesAreKeptByEverySave();
    void dottedNamesOfEarlierFilesAreKept_data();
    void dottedNamesOfEarlierFilesAreKept();
    void renameReachesEveryKindOfEnd_data();
    void renameReachesEveryKindOfEnd();
    void nameLeavesConnectionsWhereTheyAre_data();
    void nameLeavesConnectionsWhereTheyAre();
    void renameReachesRefusedEntries_data();
    void renameReachesRefusedEntries();
    void renameToAnyCharacterReachesRefusedEntries_data();
    void renameToAnyCharacterReachesRefusedEntries();

private:
    // Kept out of the slots, as Qt Test would otherwise run it as a test of its own.
    static void addNames();
};

// Fills the table of names. The flag "carried" is the whole expectation: true means each way takes
// the name and a reload returns it, false means each way refuses it. A new name needs only a row
// here.
void TestDeviceNames::addNames()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("carried");

    QTest::newRow("plain") << "pump" << true;
    QTest::newRow("dot") << "pump.1" << true;
    QTest::newRow("two dots") << "plant.pump.1" << true;
    // The hard case for splitting a connection text: the device "pump." with its signal gives
    // "pump..output(double)", where only the last dot before the method separates the two.
    QTest::newRow("dot at the end") << "pump." << true;
    QTest::newRow("brackets") << "tm[2]" << true;
    QTest::newRow("inner blank") << "pump one" << true;
    QTest::newRow("Unicode") << QString::fromUtf8("Größe Ölpumpe") << true;
    QTest::newRow("emoji") << QString::fromUtf8("pump \xF0\x9F\x9A\xB0") << true;
    // From here on the names hold characters with a meaning in YAML. As plain keys they would end
    // early, start a comment, open a list or map or mark a document, so they survive only if the
    // writer quotes them where needed.
    QTest::newRow("colon") << "a:b" << true;
    QTest::newRow("colon and blank") << "a: b" << true;
    QTest::newRow("hash") << "a#b" << true;
    QTest::newRow("blank and hash") << "a #b" << true;
    QTest::newRow("leading hash") << "#a" << true;
    QTest::newRow("double quotes") << "\"q\"" << true;
    QTest::newRow("single quotes") << "it's" << true;
    QTest::newRow("dash and blank") << "- a" << true;
    QTest::newRow("three dashes") << "---x" << true;
    // At the start of a line "---" and "..." followed by a blank or the line's end are YAML
    // document markers, and a device name stands at the start of a line as a top-level key.
    QTest::newRow("document start") << "--- a" << true;
    QTest::newRow("document end") << "... a" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("percent") << "%a" << true;
    QTest::newRow("exclamation mark") << "!a" << true;
    QTest::newRow("ampersand") << "&a" << true;
    QTest::newRow("asterisk") << "*a" << true;
    QTest::newRow("bar") << "|a" << true;
    QTest::newRow("greater-than") << ">a" << true;
    QTest::newRow("question mark and blank") << "? a" << true;
    QTest::newRow("flow sequence") << "[a]" << true;
    QTest::newRow("flow map") << "{a}" << true;
    // Unquoted, YAML readers may take these four as a boolean, as null or as a number. The name
    // must come back as the text it was.
    QTest::newRow("true") << "true" << true;
    QTest::newRow("null") << "null" << true;
    QTest::newRow("tilde") << "~" << true;
    QTest::newRow("number") << "12" << true;
    // YAML limits a key written in the ordinary "key: value" form to 1024 characters, so a name
    // this long goes well past what a reader has to accept there.
    QTest::newRow("5000 characters") << QString(5000, QLatin1Char('x')) << true;
    // Only the word "this" on its own, or followed by "." or "(", is refused; the two names here
    // merely begin with the same letters.
    QTest::newRow("this inside a word") << "thistle" << true;
    QTest::newRow("this and a dash") << "this-1" << true;
    // The reserved keys are compared with regard to letter case, so "Import" is an ordinary name
    // while "import" below is not.
    QTest::newRow("reserved key in capitals") << "Import" << true;

    // Elsewhere a kept entry whose name is taken is expected under the key "sink <refused 2>". As
    // "<" is refused here, no device can have such a key as its name.
    QTest::newRow("less-than") << "a<b" << false;
    QTest::newRow("slash") << "a/b" << false;
    // A single blank between words is fine, as in "pump one" above; at either end, doubled, or
    // replaced by other white space it is refused.
    QTest::newRow("leading blank") << " pump" << false;
    QTest::newRow("trailing blank") << "pump " << false;
    QTest::newRow("two blanks") << "pump  one" << false;
    QTest::newRow("tab") << "pump\tone" << false;
    QTest::newRow("newline") << "pump\none" << false;
    QTest::newRow("no-break space") << QString::fromUtf8("pump\xC2\xA0one") << false;
    // In a connection text "this" stands for the device that owns the entry, as in
    // "this.input(double)", so a device of that name could not be told from it.
    QTest::newRow("this") << "this" << false;
    QTest::newRow("this with a method") << "this.x" << false;
    QTest::newRow("this with parentheses") << "this(1)" << false;
    // These four are keys of the configuration itself at the level where device names stand.
    QTest::newRow("configVersion") << "configVersion" << false;
    QTest::newRow("autoGenerated") << "autoGenerated" << false;
    QTest::newRow("import") << "import" << false;
    QTest::newRow("export") << "export" << false;
    // Half of a surrogate pair has no UTF-8 form, so the name could not come back from a file.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << false;
    // A "(" starts a method's arguments or a device made in the text, so a
    // name holding one would take the connections written for another.
    QTest::newRow("parentheses") << "p(1)" << false;
    QTest::newRow("empty parentheses") << "dev()" << false;
    QTest::newRow("open parenthesis") << "a(b" << false;
    QTest::newRow("closing parenthesis") << "a)b" << false;
    QTest::newRow("last of a type") << "last(test)" << false;
    QTest::newRow("type with parameters") << "test(5)" << false;
    // The name equals the text by which a connection names the signal output(double) of a device
    // x.
    QTest::newRow("signal signature") << "x.output(double)" << false;
    QTest::newRow("slot signature") << "r.input(double)" << false;
    QTest::newRow("signature without arguments") << "clock.output()" << false;
    // Across managers a device is named device@manager.
    QTest::newRow("at") << "a@b" << false;
    QTest::newRow("at the end") << "pump@" << false;

}

void TestDeviceNames::everyWayOfNaming_data()
{
    addNames();
}

// Works in two steps. A refused name is first tried as an entry of a file. Then each way of naming
// gets a fresh folder: a refused name must leave no device, while a taken one is wired, given a
// parameter, saved by the manager's destruction and checked in a second manager that reads the
// file.
void TestDeviceNames::everyWayOfNaming()
{
    QFETCH(QString, name);
    QFETCH(bool, carried);
    // contains compares exactly, so "Import" is not counted as reserved.
    const bool reservedKey = QStringList{"configVersion", "autoGenerated", "import", "export"}.contains(name);
    // False only for the lone surrogate: encoding replaces it, so decoding yields a different
    // string.
    const bool fileText = QString::fromUtf8(name.toUtf8()) == name;

    // A file holding the entry: a refused name is refused by the load too.
    // The configuration's own keys are never entries of a file, and a UTF-8
    // file cannot hold a lone surrogate.
    if (!carried && !reservedKey && fileText) {
        QTemporaryDir dir;
        prepare(dir);
        writeFile(configPath(dir), currentConfig(ends + entryText(name, QStringLiteral("test"), "7", QString(),
                                                                   QString())));
        auto manager = makeNamesManager();
        CapturedMessages log;
        // One refused entry does not make the load as a whole fail: it must still succeed, report
        // the name as critical and leave the device out.
        QVERIFY(loadAndWait(*manager, configPath(dir)));
        QVERIFY2(anyStartsWith(log.texts({QtCriticalMsg}), refusal(name)),
                 qPrintable(log.texts({QtCriticalMsg}).join('\n')));
        QVERIFY(!manager->deviceExists(name));
    }

    for (Way way : {Way::Create, Way::Rename, Way::Paste, Way::MetaInstance}) {
        // A pasted fragment is a configuration text: its own keys are no
        // entries, and it cannot hold a lone surrogate either.
        if (way == Way::Paste && !fileText)
            continue;
        // Put in front of failure messages, because the four ways share one table row and could
        // not be told apart otherwise.
        const QByteArray wayName = QByteArray::number(int(way));
        // A new folder for each way, so that no device saved by an earlier way is already there
        // when the next one tries the name.
        QTemporaryDir dir;
        prepare(dir);
        const QString path = configPath(dir);
        {
            // The block ends the manager's life before the second manager below reads the file;
            // its destruction is what writes the configuration.
            auto manager = makeNamesManager();
            QVERIFY(loadAndWait(*manager, path));
            // Started after the load, so that only messages of the naming itself are caught.
            CapturedMessages log;
            const bool taken = nameDevice(*manager, way, name);
            QVERIFY2(taken == carried, wayName.constData());
            if (!carried) {
                // A pasted reserved key is read as a setting of the fragment and not as an entry,
                // so no refusal need be logged. It must still not become a device, which the next
                // check and the one above cover.
                QVERIFY2((way == Way::Paste && reservedKey) || anyStartsWith(log.texts({QtCriticalMsg}), refusal(name)),
                         qPrintable(log.texts({QtCriticalMsg}).join('\n')));
                QVERIFY(!manager->deviceExists(name));
                // Nothing was saved under a refused name, so the reload below has nothing to show;
                // go on with the next way.
                continue;
            }
            // A meta instance is reached through the names its template exports: open(double)
            // leads to the valve's input and level(double) comes from the sensor's output. A plain
            // device uses its own methods.
            const bool meta = way == Way::MetaInstance;
            // A pasted device already has this connection from its fragment. The checks look at
            // the last value received, so they do not depend on how often it arrives.
            manager->connectDevices(QStringLiteral("src"), name, QStringLiteral("output(double)"),
                                    meta ? QStringLiteral("open(double)") : QStringLiteral("input(double)"));
            manager->connectDevices(name, QStringLiteral("sink"),
                                    meta ? QStringLiteral("level(double)") : QStringLiteral("output(double)"),
                                    QStringLiteral("input(double)"));
            // For an instance the parameter goes in by its exported name and is looked up on the
            // valve after the reload.
            manager->setDeviceParameter(name, QStringLiteral("gain"), QStringLiteral("7"));
        }

        // The manager saved on its way out; a new one reads it all back,
        // without a word of complaint.
        auto manager = makeNamesManager();
        {
            // Capturing starts before the load, because the load is what has to stay silent:
            // neither critical messages nor warnings are allowed. The saved file is printed on
            // failure, since wrong quoting shows there first.
            CapturedMessages log;
            QVERIFY2(loadAndWait(*manager, path),
                     qPrintable(wayName + ": " + log.texts({QtCriticalMsg}).join('\n') + '\n' + readFile(path)));
            QVERIFY2(log.texts({QtCriticalMsg}).isEmpty() && log.texts({QtWarningMsg}).isEmpty(),
                     qPrintable(wayName + ": " + log.texts({QtCriticalMsg}).join('\n')
                                + log.texts({QtWarningMsg}).join('\n') + '\n' + readFile(path)));
        }
        // Compares the full name, so one that came back shortened, or as a number or null written
        // differently, fails here.
        QVERIFY2(manager->getDevices().contains(name), qPrintable(wayName + ": " + readFile(path)));
        TestDevice* src = testDevice(*manager, QStringLiteral("src"));
        TestDevice* sink = testDevice(*manager, QStringLiteral("sink"));
        QVERIFY(src && sink);
        if (way == Way::MetaInstance) {
            // Members are devices of their own, named after the instance: "pump.1" yields
            // "pump.1-valve" and "pump.1-sensor".
            TestDevice* valve = testDevice(*manager, name + QStringLiteral("-valve"));
            TestDevice* sensor = testDevice(*manager, name + QStringLiteral("-sensor"));
            QVERIFY(valve && sensor);
            QCOMPARE(valve->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("7"));
            // The signal is emitted directly and the result is read on the next line, so the value
            // must arrive synchronously. Each emit uses another number, so a value left over from
            // the one before cannot pass.
            emit src->output(2.5);
            QCOMPARE(valve->lastInput, 2.5);
            // The members' own connection names the instance too.
            emit sensor->output(3.5);
            QCOMPARE(valve->lastInput, 3.5);
            // The same 3.5 takes two routes: to the valve through the connection inside the
            // template, and to the sink through the exported level(double).
            QCOMPARE(sink->lastInput, 3.5);
        } else {
            TestDevice* device = testDevice(*manager, name);
            QVERIFY(device);
            QCOMPARE(device->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("7"));
            emit src->output(2.5);
            QCOMPARE(device->lastInput, 2.5);
            emit device->output(4.5);
            QCOMPARE(sink->lastInput, 4.5);
            // Only the pasted fragment brought sink2, whose connection text names the new device.
            // It shows that the name is also understood as the sending end inside a fragment.
            if (way == Way::Paste)
                QCOMPARE(testDevice(*manager, QStringLiteral("sink2"))->lastInput, 4.5);
        }
    }
}

void TestDeviceNames::refusedEntriesAreKeptByEverySave_data()
{
    // "entries" is the exact text put into the file and later looked for in the saved one, so it
    // is built once per row.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<bool>("renameHelps");

    // Each such row is a complete entry, with a parameter and a connection fed by src, so that
    // losing any part of it shows in the comparison.
    const auto refusedRow = [](const char* row, const QString& name) {
        QTest::newRow(row) << name
                           << entryText(name, QStringLiteral("test"), "7", QStringLiteral("this.input(double)"),
                                        QStringLiteral("src.output(double)"))
                           << true;
    };
    refusedRow("less-than", QStringLiteral("a<b"));
    refusedRow("leading blank", QStringLiteral(" pump"));
    refusedRow("two blanks", QStringLiteral("pump  one"));
    refusedRow("newline", QStringLiteral("pump\none"));
    refusedRow("this", QStringLiteral("this"));
    refusedRow("slash", QStringLiteral("a/b"));
    // Names that differ only in letter case cannot both be devices.
    QTest::newRow("name taken in another letter case")
        << "SRC"
        << entryText(QStringLiteral("SRC"), QStringLiteral("test"), "7", QStringLiteral("this.input(double)"),
                     QStringLiteral("sink.output(double)"))
        << true;
    // Two things are wrong here, the type and the name. The expected advice is still to rename the
    // entry, so the name decides which message is given.
    QTest::newRow("type unknown, name refused")
        << "x<y"
        << entryText(QStringLiteral("x<y"), QStringLiteral("nowhere"), "7", QStringLiteral("this.input(double)"),
                     QStringLiteral("src.output(double)"))
        << true;
}

// An entry a load cannot take stays in the file as it was read, however
// often the configuration is saved and loaded, and the load says where it
// is and what to do.
void TestDeviceNames::refusedEntriesAreKeptByEverySave()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, entries);
    QFETCH(bool, renameHelps);

    QTemporaryDir dir;
    const QString path = configPath(dir);
    writeFile(path, currentConfig(ends + entries));
    // The message gives the file by its absolute path, so the expected text is built from the same
    // form.
    const QString where = QFileInfo(path).absoluteFilePath();

    // The second round loads what the first one saved. The entry then stands below the heading for
    // refused devices and must be recognised, reported and kept just as before.
    for (int round = 1; round <= 2; ++round) {
        auto manager = makeNamesManager();
        CapturedMessages log;
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(manager->getDevices().contains(QStringLiteral("src")));
        // Just src and sink. In the "SRC" row this also shows that the entry standing first in the
        // file keeps the name.
        QCOMPARE(manager->getDevices().size(), 2);
        const QString advice = renameHelps ? QStringLiteral("rename it") : QStringLiteral("mend it");
        // The three texts go into one arg call, which fills all places in a single pass; a "%1"
        // inside a name or path would not be filled again by the next text.
        const QString kept = QStringLiteral("Device \"%1\" is not loaded; its entry stays as written in \"%2\" "
                                            "(saves keep it under \"##### REFUSED DEVICES #####\"): %3 there to "
                                            "load it")
                                 .arg(name, where, advice);
        QVERIFY2(log.texts({QtCriticalMsg}).contains(kept), qPrintable(log.texts({QtCriticalMsg}).join('\n')));
        // The refused entry counts neither as a device nor as a failed one, hence 2 of 2. The
        // file's only connection belongs to that entry, hence 0 connections.
        const QString summary = QStringLiteral("2 of 2 devices initialised successfully. 0 connections have been "
                                               "made. 1 configuration entry not loaded, kept in the file as written: "
                                               "\"%1\".")
                                    .arg(name);
        QVERIFY2(log.texts({QtCriticalMsg}).contains(summary), qPrintable(log.texts({QtCriticalMsg}).join('\n')));

        // Any save writes the entry back as it was read.
        manager->setDeviceParameter(QStringLiteral("src"), QStringLiteral("gain"), QString::number(round));
        // The manager has to be gone before the file is read, as its destruction carries out the
        // pending save.
        manager.reset();
        const QByteArray saved = readFile(path);
        // Proves that a save took place in this round. In round 2 the heading and the entry are
        // already in the file from round 1, so the next check alone would pass without one. The
        // kept entry has gain 7 and cannot be mistaken for 1 or 2.
        QVERIFY2(saved.contains("gain: " + QByteArray::number(round)), saved.constData());
        // The entry must follow the heading byte for byte, starting with the line break the writer
        // puts before an entry.
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####" + entries), saved.constData());
    }
}

void TestDeviceNames::dottedNamesOfEarlierFilesAreKept_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 15") << 15;
    QTest::newRow("version 14") << 14;
    QTest::newRow("version 6") << 6;
}

// Earlier builds named devices with a "."; files they wrote keep such a
// device, its parameters and its connections through loads and saves.
void TestDeviceNames::dottedNamesOfEarlierFilesAreKept()
{
    QFETCH(int, version);

    QTemporaryDir dir;
    const QString path = configPath(dir);
    // In a connection the key names the slot of the entry's own device and the value names sender
    // and signal. Here "pump.1.output(double)" has to split into "pump.1" and "output(double)";
    // cut at the first dot it would name a device "pump".
    writeFile(path, "configVersion: " + QByteArray::number(version)
                        + "\nautoGenerated: true\n"
                          "clock:\n  type: timer\n  params:\n    period: 600000\n"
                          "pump.1:\n  type: constant\n  params:\n    Constant: 7\n"
                          "  connections:\n    this.update(): clock.output()\n"
                          "show:\n  type: debug\n  connections:\n    this.input(double): pump.1.output(double)\n");

    for (int round = 1; round <= 2; ++round) {
        // A manager of its own for each round, so that round 2 starts from the file saved in round
        // 1.
        DeviceManager manager(false);
        {
            CapturedMessages log;
            QVERIFY(loadAndWait(manager, path));
            // Only critical messages fail the test; warnings during the load are let through.
            QVERIFY2(log.texts({QtCriticalMsg}).isEmpty(), qPrintable(log.texts({QtCriticalMsg}).join('\n')));
        }
        BaseDevice* pump = manager.getDevice(QStringLiteral("pump.1"));
        QVERIFY(pump);
        QCOMPARE(pump->getParam(QStringLiteral("Constant"))->raw(), QStringLiteral("7"));
        // The arguments are the sending device, its signal and the receiving slot. Comparing whole
        // lists also rules out a connection that was doubled.
        QCOMPARE(pump->getIncomingConnections(), (QList<Connection>{Connection("clock", "output()", "update()")}));
        QCOMPARE(manager.getDevice(QStringLiteral("show"))->getIncomingConnections(),
                 (QList<Connection>{Connection("pump.1", "output(double)", "input(double)")}));

        // Any save keeps it.
        manager.setDeviceParameter(QStringLiteral("clock"), QStringLiteral("period"),
                                   QString::number(600000 + round));
        // The manager is still alive here, so the save is pushed out explicitly. The next check
        // polls the file and so does not depend on the write being finished when this call
        // returns.
        manager.flushPendingSave();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("period: " + QByteArray::number(600000 + round)),
                                 configWaitMs);
        const QByteArray saved = readFile(path);
        // The entry had no "enabled" line when it was read; the save writes one, so this is text
        // the writer made and not a copy of the input.
        QVERIFY2(saved.contains("\npump.1:\n  type: constant\n  enabled: true\n"), saved.constData());
        QVERIFY2(saved.contains("\n    Constant: 7\n  connections:\n    this.update(): clock.output()\n"),
                 saved.constData());
        QVERIFY2(saved.contains("\n    this.input(double): pump.1.output(double)\n"), saved.constData());
    }
}

void TestDeviceNames::renameReachesEveryKindOfEnd_data()
{
    // "entry" is the receiving end, fed by the device clock. "renamed" is the piece of the saved
    // file that must name tick instead.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("renamed");

    // The first manager of the test does not know the type "probe", so the device exists only as a
    // placeholder. The second manager knows it and can make the connection.
    QTest::newRow("placeholder of a type not loaded")
        << QByteArray("ph:\n  type: probe\n  connections:\n    this.input(double): clock.output(double)\n")
        << QByteArray("\nph:\n  type: probe\n  enabled: true\n  connections:\n"
                      "    this.input(double): tick.output(double)\n");
    // TestDevice has no signal of this name, so the text lives on only as a record of a failed
    // connection, and the rename has to reach that record too.
    QTest::newRow("connection that could not be made")
        << QByteArray("sink:\n  type: test\n  connections:\n    this.input(double): clock.nosuch(double)\n")
        << QByteArray("\n    this.input(double): tick.nosuch(double)\n");
    QTest::newRow("connection waiting for its receiver")
        << QByteArray("late:\n  type: deferred\n  enabled: false\n  connections:\n"
                      "    this.input(double): clock.output(double)\n")
        << QByteArray("\n    this.input(double): tick.output(double)\n");
    // The receiving slot is one the template exports, so the saved text must keep the instance's
    // "this.open(double)" and not the valve's own input.
    QTest::newRow("meta-device instance")
        << QByteArray("pump1:\n  type: pump\n  connections:\n    this.open(double): clock.output(double)\n")
        << QByteArray("\n    this.open(double): tick.output(double)\n");
}

// A renamed device is named anew in every connection text the saved file
// holds of it, whatever kind of device or record is at the other end.
void TestDeviceNames::renameReachesEveryKindOfEnd()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, renamed);

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("metadevices/pump.yml")), pumpTemplate);
    const QString path = configPath(dir);
    writeFile(path, currentConfig("clock:\n  type: test\n" + entry));
    {
        auto manager = makeManager<TestDevice, DeferredDevice>("test", "deferred");
        CapturedMessages log;
        QVERIFY(loadAndWait(*manager, path));
        // Nothing else is done after the rename; the end of the block destroys the manager, and
        // with it goes the save that the checks below read.
        QVERIFY(manager->renameDevice(QStringLiteral("clock"), QStringLiteral("tick")));
    }
    const QByteArray saved = readFile(path);
    QVERIFY2(saved.contains(renamed), saved.constData());
    // The old name may be left neither as a key nor inside a connection. The new name does not
    // contain it, so a plain search is enough.
    QVERIFY2(!saved.contains("clock"), saved.constData());

    // With the missing type present, the connection is made from the file.
    auto manager = makeManager<TestDevice, DeferredDevice, TestDevice>("test", "deferred", "probe");
    CapturedMessages log;
    QVERIFY(loadAndWait(*manager, path));
    // Other critical messages are allowed, because the row with nosuch(double) cannot be wired on
    // the reload either. What counts is that none of them says something "does not exist".
    QVERIFY2(log.texts({QtCriticalMsg}).filter(QRegularExpression(QStringLiteral("does not exist"))).isEmpty(),
             qPrintable(log.texts({QtCriticalMsg}).join('\n')));
    // Only the placeholder row has a device "ph"; for the other rows the lookup gives null and the
    // check on the saved text stands alone.
    if (TestDevice* probe = testDevice(*manager, QStringLiteral("ph"))) {
        emit testDevice(*manager, QStringLiteral("tick"))->output(1.5);
        QCOMPARE(probe->lastInput, 1.5);
    }
}

// The ways used by the wiring test, with Load for a name that is already in the file. The table
// holds the value as an int, which needs no type registration with Qt, and the test casts it back.
enum class Naming { Create, Rename, Paste, Load };

void TestDeviceNames::nameLeavesConnectionsWhereTheyAre_data()
{
    QTest::addColumn<int>("naming");
    QTest::addColumn<QByteArray>("graph");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QByteArray>("written");

    // Each graph holds a connection text naming a device "first" and one of
    // its methods; the second name is that text, or "first" and a name part.
    struct Pair
    {
        // One case: "graph" is loaded first and "second" is the name then tried. Firing the output
        // of "trigger" must bring the value "expected" to "receiver", and "written" is the
        // connection text the saved file must still hold.
        const char* row;
        QByteArray graph;
        const char* second;
        bool accepted;
        const char* trigger;
        const char* receiver;
        double expected;
        QByteArray written;
    };
    // In the refused pairs the second name is a method text of the first device, so
    // "x.output(double)" could mean the signal of x or a device. "a.b" is accepted because its own
    // signal reads "a.b.output(double)", which differs from "a.output(double)". In the last pair
    // the tick of clock makes pump send its constant, so 7 arrives at show.
    const QList<Pair> pairs{
        {"x and x.output(double)",
         "x:\n  type: test\nshow:\n  type: test\n  connections:\n    this.input(double): x.output(double)\n",
         "x.output(double)", false, "x", "show", 2.5, "\n    this.input(double): x.output(double)\n"},
        {"r and r.input(double)",
         "src:\n  type: test\nr:\n  type: test\n  connections:\n    this.input(double): src.output(double)\n",
         "r.input(double)", false, "src", "r", 2.5, "\n    this.input(double): src.output(double)\n"},
        {"a and a.b",
         "a:\n  type: test\nshow:\n  type: test\n  connections:\n    this.input(double): a.output(double)\n", "a.b",
         true, "a", "show", 2.5, "\n    this.input(double): a.output(double)\n"},
        {"clock and clock.output()",
         "clock:\n  type: timer\n  params:\n    period: 600000\n"
         "pump:\n  type: constant\n  params:\n    Constant: 7\n  connections:\n    this.update(): clock.output()\n"
         "show:\n  type: test\n  connections:\n    this.input(double): pump.output(double)\n",
         "clock.output()", false, "clock", "show", 7, "\n    this.update(): clock.output()\n"},
    };
    const QList<QPair<Naming, const char*> > namings{
        {Naming::Create, "create"}, {Naming::Rename, "rename"}, {Naming::Paste, "paste"}, {Naming::Load, "load"}};
    for (const Pair& pair : pairs) {
        for (const auto& naming : namings) {
            // Four pairs times four namings give 16 rows, with tags such as "a and a.b, paste".
            QTest::addRow("%s, %s", pair.row, naming.second)
                << int(naming.first) << pair.graph << QString::fromUtf8(pair.second) << pair.accepted
                << QString::fromUtf8(pair.trigger) << QString::fromUtf8(pair.receiver) << pair.expected
                << pair.written;
        }
    }
}

// No name a device can take makes a connection text of the file name
// another device or method: the connection stays with the device it was
// written for, in the running graph, in the saved file and after a reload.
void TestDeviceNames::nameLeavesConnectionsWhereTheyAre()
{
    QFETCH(int, naming);
    QFETCH(QByteArray, graph);
    QFETCH(QString, second);
    QFETCH(bool, accepted);
    QFETCH(QString, trigger);
    QFETCH(QString, receiver);
    QFETCH(double, expected);
    QFETCH(QByteArray, written);

    // The second device has a parameter but no connection, so any value that reaches the receiver
    // from it must have come through a text written for the first device.
    const QByteArray secondEntry = entryText(second, QStringLiteral("test"), "7", QString(), QString());
    QTemporaryDir dir;
    const QString path = configPath(dir);
    writeFile(path, currentConfig(graph + (Naming(naming) == Naming::Load ? secondEntry : QByteArray())));

    // A value from the trigger device, which reaches the receiver only
    // through the connection as written; then one from the second device,
    // which must not reach it.
    const auto checkWiring = [&](DeviceManager& manager) {
        // Called on the running manager and again on the reloaded one, so both have to meet the
        // same expectations.
        TestDevice* sink = testDevice(manager, receiver);
        BaseDevice* source = manager.getDevice(trigger);
        QVERIFY(sink && source);
        // Cleared first, so that the comparison below cannot pass on a value received earlier.
        sink->lastInput = 0;
        // A TestDevice can send the expected value itself. The timer's output() has no argument
        // and is called by name, directly, so the chain behind it has run before the comparison.
        if (qobject_cast<TestDevice*>(source))
            emit static_cast<TestDevice*>(source)->output(expected);
        else
            QVERIFY(QMetaObject::invokeMethod(source, "output", Qt::DirectConnection));
        QCOMPARE(sink->lastInput, expected);
        QCOMPARE(manager.deviceExists(second), accepted);
        // For a refused name there is no such device and the lookup gives null. Otherwise 9.5 is
        // sent, and the receiver must still hold the earlier value.
        if (TestDevice* other = testDevice(manager, second)) {
            emit other->output(9.5);
            QCOMPARE(sink->lastInput, expected);
        }
    };

    {
        auto manager = makeNamesManager();
        QVERIFY(loadAndWait(*manager, path));
        // The results of the naming calls are not looked at here; checkWiring compares the
        // device's existence with the expectation for all four ways.
        switch (Naming(naming)) {
        case Naming::Create:
            manager->createDevice(QStringLiteral("test"), second, false);
            break;
        case Naming::Rename:
            QVERIFY(manager->createDevice(QStringLiteral("test"), QStringLiteral("draft"), false));
            manager->renameDevice(QStringLiteral("draft"), second);
            break;
        case Naming::Paste:
            manager->pasteDevicesFromString(secondEntry);
            break;
        case Naming::Load:
            break;
        }
        checkWiring(*manager);
        // A failing QVERIFY or QCOMPARE inside the lambda returns from the lambda only, so the
        // test has to stop itself here.
        if (QTest::currentTestFailed())
            return;
        // Saved explicitly, so that the file is rewritten even when the name was refused and the
        // graph did not change.
        manager->saveYamlConfig();
        manager->flushPendingSave();
    }
    const QByteArray saved = readFile(path);
    QVERIFY2(saved.contains(written), saved.constData());
    // Three outcomes are possible: an accepted name has an entry of its own, a refused one that
    // came from the file is kept below the heading, and a refused one from the other ways is
    // nowhere a key. The colon matters in the last check, since "x.output(double)" without it
    // rightly stays in the file as a connection text.
    if (accepted)
        QVERIFY2(saved.contains("\n" + second.toUtf8() + ":\n  type: test\n"), saved.constData());
    else if (Naming(naming) == Naming::Load)
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####" + secondEntry), saved.constData());
    else
        QVERIFY2(!saved.contains(second.toUtf8() + ":"), saved.constData());

    auto manager = makeNamesManager();
    QVERIFY(loadAndWait(*manager, path));
    checkWiring(*manager);
}

void TestDeviceNames::renameReachesRefusedEntries_data()
{
    // "entry" cannot be loaded as it stands. "kept" is the expected start of its saved form where
    // that differs from the input; empty means the text is kept whole except for the renamed
    // device.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("kept");
    // Replacing "mendedFrom" by "mendedTo" in the saved file plays the user's correction, after
    // which the device loads under the name in "mended".
    QTest::addColumn<QByteArray>("mendedFrom");
    QTest::addColumn<QByteArray>("mendedTo");
    QTest::addColumn<QString>("mended");
    // The device that is renamed, and its key in the file.
    QTest::addColumn<QString>("renamed");
    // The key is given separately because YAML may need it quoted: the device it's is written as
    // "it's" in double quotes.
    QTest::addColumn<QByteArray>("renamedKey");

    const QByteArray fed = "  connections:\n    this.input(double): clock.output(double)\n";
    QTest::newRow("name refused") << "pump/1:\n  type: test\n" + fed << QByteArray() << QByteArray("pump/1:")
                                  << QByteArray("pump1:") << "pump1" << QStringLiteral("clock") << QByteArray("clock");
    // The file already has a sink, so this second entry is saved under the key "sink <refused 2>",
    // which keeps the two keys apart. Mending turns that key into sink2.
    QTest::newRow("name taken") << "sink:\n  type: test\n" + fed << QByteArray("sink <refused 2>:\n  type: test\n")
                                << QByteArray("sink <refused 2>:") << QByteArray("sink2:") << "sink2"
                                << QStringLiteral("clock") << QByteArray("clock");
    // The name is fine here, but with "typ" in place of "type" the entry has no type, so the
    // correction changes that key and leaves the name alone.
    QTest::newRow("no type") << "pump:\n  typ: test\n" + fed << QByteArray() << QByteArray("typ:")
                             << QByteArray("type:") << "pump" << QStringLiteral("clock") << QByteArray("clock");
    // Quotes, comments and spacing must survive while the name inside the single-quoted text
    // changes, so the rename has to edit the kept text in place.
    QTest::newRow("quoted, with comments")
        << QByteArray("\"pump/1\":  # the main pump\n  type: test\n  # fed by the timer\n  connections:\n"
                      "    this.input(double): 'clock.output(double)'  # every tick\n")
        << QByteArray() << QByteArray("\"pump/1\":") << QByteArray("pump1:") << "pump1"
        << QStringLiteral("clock") << QByteArray("clock");
    // The whole entry stands on one line, so the connection cannot be found by looking for an
    // indented line of its own.
    QTest::newRow("flow map")
        << QByteArray("pump/1: {type: test, connections: {this.input(double): clock.output(double)}}\n")
        << QByteArray() << QByteArray("pump/1:") << QByteArray("pump1:") << "pump1"
        << QStringLiteral("clock") << QByteArray("clock");
    // An alias to an anchor outside the entry cannot go back as written:
    // the entry is written out with the value the alias stands for.
    QTest::newRow("alias to another entry")
        << "pump/1:\n  type: test\n  params:\n    gain: *g\n" + fed
        << QByteArray("pump/1:\n  type: test\n  params:\n    gain: 3\n") << QByteArray("pump/1:")
        << QByteArray("pump1:") << "pump1" << QStringLiteral("clock") << QByteArray("clock");
    // In single quotes a "'" is written twice.
    QTest::newRow("single quotes doubling a quote")
        << QByteArray("pump/1:\n  type: test\n  connections:\n    this.input(double): 'it''s.output(double)'\n")
        << QByteArray("pump/1:\n  type: test\n") << QByteArray("pump/1:") << QByteArray("pump1:") << "pump1"
        << QStringLiteral("it's") << QByteArray("\"it's\"");
}

// A rename reaches the connection texts of the entries a load kept without
// loading them: once such an entry is mended, it loads wired to the device
// under its new name. Nothing else in the entry changes.
void TestDeviceNames::renameReachesRefusedEntries()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, mendedFrom);
    QFETCH(QByteArray, mendedTo);
    QFETCH(QString, mended);
    QFETCH(QString, renamed);
    QFETCH(QByteArray, renamedKey);

    QTemporaryDir dir;
    const QString path = configPath(dir);
    // The renamed device carries the anchor &g with the value 3, which the alias row refers to
    // from outside its own entry. The sink is there to occupy the name for the "name taken" row.
    writeFile(path,
              currentConfig(renamedKey + ":\n  type: test\n  params:\n    gain: &g 3\nsink:\n  type: test\n" + entry));
    {
        // The block also ends this manager before the file is corrected by hand below, so that no
        // late save can overwrite the correction.
        auto manager = makeNamesManager();
        CapturedMessages log;
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(manager->renameDevice(renamed, QStringLiteral("tick")));
        manager->flushPendingSave();
    }
    const QByteArray saved = readFile(path);
    // Looks for the old name in both spellings, plain and with its quote doubled as in
    // 'it''s.output(double)'. For a name without a quote the two are the same.
    QVERIFY2(!saved.contains(renamed.toUtf8()) && !saved.contains(renamed.toUtf8().replace('\'', "''")),
             saved.constData());
    // The only change allowed in a kept entry: "this.input(double): clock.output(double)" becomes
    // "this.input(double): tick.output(double)". In the row for it's nothing is replaced, and
    // "kept" is compared instead.
    const QByteArray expected = QByteArray(entry).replace("clock.output", "tick.output");
    // A verbatim entry is compared in full. With "kept" only the beginning is fixed, and the check
    // after it makes sure that the new name is in the file.
    if (kept.isEmpty())
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####\n" + expected), saved.constData());
    else
        QVERIFY2(saved.contains("# ##### REFUSED DEVICES #####\n" + kept), saved.constData());
    QVERIFY2(saved.contains("tick.output(double)"), saved.constData());

    // Mended by hand, the entry loads, fed by the renamed device.
    writeFile(path, QByteArray(saved).replace(mendedFrom, mendedTo));
    auto manager = makeNamesManager();
    CapturedMessages log;
    QVERIFY(loadAndWait(*manager, path));
    // After the correction nothing critical may be left to report, neither for this entry nor for
    // its connection.
    QVERIFY2(log.texts({QtCriticalMsg}).isEmpty(), qPrintable(log.texts({QtCriticalMsg}).join('\n')));
    TestDevice* pump = testDevice(*manager, mended);
    QVERIFY2(pump, readFile(path).constData());
    // The value can arrive only if the kept text was changed at the time of the rename, since the
    // correction did not touch the connection.
    emit testDevice(*manager, QStringLiteral("tick"))->output(1.5);
    QCOMPARE(pump->lastInput, 1.5);
}

void TestDeviceNames::renameToAnyCharacterReachesRefusedEntries_data()
{
    QTest::addColumn<QString>("name");
    // Names hold no line break or white space but the blank.
    QTest::newRow("DEL") << QStringLiteral("ti\x7F" "ck");
    // YAML's set of printable characters leaves out U+FFFE and U+FFFF, so in a file they belong in
    // double quotes, written as escapes.
    QTest::newRow("U+FFFE") << QStringLiteral("ti\uFFFEck");
    QTest::newRow("U+FFFF") << QStringLiteral("ti\uFFFFck");
    QTest::newRow("U+FDD0") << QStringLiteral("ti\uFDD0ck");
    // The literal is split after the last byte because a hex escape takes in any hex digits that
    // follow it, and the "c" of "ck" is one.
    QTest::newRow("astral") << QString::fromUtf8("ti\xF0\x9F\x9A\xB0" "ck");
}

// The connection texts of a kept entry name the renamed device in a form
// the file reads back, whatever characters its new name holds.
void TestDeviceNames::renameToAnyCharacterReachesRefusedEntries()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = configPath(dir);
    // The "/" keeps pump/1 from loading, so its connection exists only as kept text when clock is
    // renamed.
    writeFile(path, currentConfig("clock:\n  type: test\npump/1:\n  type: test\n"
                                  "  connections:\n    this.input(double): clock.output(double)\n"));
    {
        auto manager = makeNamesManager();
        CapturedMessages log;
        QVERIFY(loadAndWait(*manager, path));
        QVERIFY(manager->renameDevice(QStringLiteral("clock"), name));
        manager->flushPendingSave();
    }
    // Only the key is corrected. The connection text stays exactly as the save wrote it, so the
    // reload tests that very spelling of the new name.
    writeFile(path, readFile(path).replace("pump/1:", "pump1:"));
    auto manager = makeNamesManager();
    CapturedMessages log;
    QVERIFY(loadAndWait(*manager, path));
    QVERIFY2(log.texts({QtCriticalMsg}).isEmpty(), qPrintable(log.texts({QtCriticalMsg}).join('\n')));
    TestDevice* pump = testDevice(*manager, QStringLiteral("pump1"));
    QVERIFY2(pump, readFile(path).constData());
    // Found by the unchanged string, so the key of the renamed device must have come through the
    // file as well as the connection text.
    TestDevice* renamed = testDevice(*manager, name);
    QVERIFY2(renamed, readFile(path).constData());
    emit renamed->output(1.5);
    QCOMPARE(pump->lastInput, 1.5);
}

QUARN_TEST_MAIN(TestDeviceNames)
#include "tst_devicenames.moc"

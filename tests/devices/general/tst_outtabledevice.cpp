/*
 * The tests drive an output device from outside: parameters are set by name, _initialise() applies
 * them, cell values go in through input(), and the resulting file is read back from disk and
 * compared byte for byte. play() turns a short script into input() and save() calls, so that the
 * table-driven cases stay on one line. Alerts records error messages while a test provokes failing
 * writes. The tests share one temporary folder and keep apart by file name. Parameters have to be
 * set before _initialise(), and a changed parameter is followed by another _initialise().
 */
#include "devices/general/outtabledevice.h"
#include "model/zoevents.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using Settings = QMap<QString, QString>;

// Steps separated by ';': "c=v" gives channel c the number v, "c='t'" the
// text t, "S" calls save().
void play(OutTableDevice& device, const QString& steps)
{
    // A text cell cannot contain ';' in this notation, because the split does not look at quotes.
    for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("S")) {
            device.save();
            continue;
        }
        // The first '=' splits the step, so "-1=5" addresses channel -1 with the value 5.
        const int equals = step.indexOf(QLatin1Char('='));
        const int channel = step.left(equals).toInt();
        const QString value = step.mid(equals + 1);
        // The quote picks the QString overload of input(). Both quotes are cut off: 'a b' has 5
        // characters, and mid(1, 3) leaves a b.
        if (value.startsWith(QLatin1Char('\'')))
            device.input(channel, value.mid(1, value.size() - 2));
        else
            device.input(channel, value.toDouble());
    }
}

// Collects the alerts sent while it lives.
class Alerts : public ZoEventListener
{
public:
    // Registration lasts exactly as long as the object. The destructor must undo it, since the
    // instances live on the stack and the event system would otherwise keep a dangling pointer.
    Alerts() { ZoEvents::registerEventListener(this); }
    ~Alerts() override { ZoEvents::removeEventListener(this); }
    QStringList texts;
    void onEventReceived(ZoEvent event) override
    {
        if (event.level == ZoEvent::Alert)
            texts << event.text;
    }
};

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending.
class TestOutTableDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void files_data();
    void files();
    void fileModes_data();
    void fileModes();
    void saveSignals();
    void reinitialisationDiscardsPendingRows();
    void failedWritesAreKeptAndReportedOnce();
    void uncreatableFileFailsInitialisation();
    void hugePrecisionFailsInitialisation();
    void defaultFileLiesInTheDataLocation();
    void hostSetsTheFileName();

private:
    // Shared by all tests of the class and deleted together with it. A test that needs a fresh
    // file has to pick a name that no other test uses.
    QTemporaryDir m_dir;
};

void TestOutTableDevice::declaration()
{
    OutTableDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '|' + param->options().join(',') + '|' + param->displayName();
    // An entry reads name|options|display name. An empty middle part means that the parameter
    // accepts free text. The order counts too, as the lists are compared element by element.
    QCOMPARE(params, (QStringList{"Filename||Filename", "separator||Separator", "write|every_row,on_save|Write mode",
                                  "file|remove,append|File mode", "Channels||Channels", "Precision||Precision"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(int,QString)", "input(int,double)", "save()"}));
    QCOMPARE(device.getSignals(), QStringList{"dataSaved()"});
    QCOMPARE(OutTableDevice::typeInfo().categories, QStringList{"filesystem"});
}

void TestOutTableDevice::files_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QByteArray>("expected");

    // With no settings the table has three channels, two decimals, a blank between cells and a row
    // written as soon as it is complete.
    QTest::newRow("defaults") << Settings() << "0=1;1=2.5;2=-3.75" << QByteArray("1.00 2.50 -3.75\n");
    // The 9 overwrites the pending 1 of channel 0 and does not count as another cell; the row is
    // complete only when channel 2 arrives.
    QTest::newRow("second value replaces the first")
        << Settings() << "0=1;1=2;0=9;2=3" << QByteArray("9.00 2.00 3.00\n");
    // Writing a row uses up its values. The final 7 starts a third row that lacks channels 1 and 2
    // and therefore never reaches the file.
    QTest::newRow("every channel needs a fresh value")
        << Settings() << "0=1;1=2;2=3;0=4;1=5;2=6;0=7" << QByteArray("1.00 2.00 3.00\n4.00 5.00 6.00\n");
    QTest::newRow("incomplete row is not written") << Settings() << "0=1;1=2" << QByteArray();
    // With three channels the valid numbers end at 2, so the value for channel 3 neither fills a
    // cell nor adds a column.
    QTest::newRow("channel out of range is skipped")
        << Settings() << "3=1;0=1;1=2;2=3" << QByteArray("1.00 2.00 3.00\n");
    // With two channels, -1 and 0 complete the first row, "5.00 6.00", and the 7 of channel 1
    // waits. From then on three columns are needed: -1=1 writes nothing, 0=2 completes "1.00 2.00
    // 7.00" in ascending channel order, and the last 3 stays pending.
    QTest::newRow("negative channel comes first and stays")
        << Settings{{"Channels", "2"}} << "-1=5;0=6;1=7;-1=1;0=2;1=3" << QByteArray("5.00 6.00\n1.00 2.00 7.00\n");
    // The word stands for a single blank. It is one of the words with a meaning of their own,
    // whereas "tab" below is written out literally.
    QTest::newRow("whitespace") << Settings{{"separator", "whitespace"}} << "0=1;1=2;2=3"
                                << QByteArray("1.00 2.00 3.00\n");
    QTest::newRow("other letter case is literal")
        << Settings{{"separator", "Space"}} << "0=1;1=2;2=3" << QByteArray("1.00Space2.00Space3.00\n");
    QTest::newRow("comma") << Settings{{"separator", ","}} << "0=1;1=2;2=3" << QByteArray("1.00,2.00,3.00\n");
    QTest::newRow("the word tab") << Settings{{"separator", "tab"}} << "0=1;1=2;2=3"
                                  << QByteArray("1.00tab2.00tab3.00\n");
    // Without decimals the decimal point disappears as well.
    QTest::newRow("precision 0") << Settings{{"Channels", "1"}, {"Precision", "0"}} << "0=2" << QByteArray("2\n");
    QTest::newRow("precision 3") << Settings{{"Channels", "1"}, {"Precision", "3"}} << "0=2" << QByteArray("2.000\n");
    // The -4 is raised to 0, and 2.6 is then rounded to 3 rather than cut to 2.
    QTest::newRow("negative precision counts as 0")
        << Settings{{"Channels", "1"}, {"Precision", "-4"}} << "0=2.6" << QByteArray("3\n");
    // Text is neither quoted nor escaped, even if it contains the separator: the blank inside the
    // first cell looks just like the one between the cells. The umlaut takes two bytes.
    QTest::newRow("text cells as given, in UTF-8")
        << Settings{{"Channels", "2"}} << "0='a b';1='\u00e4,x'" << QByteArray("a b \xc3\xa4,x\n");
    // Characters are replaced one by one, so "\r\n" yields two blanks. Without this a cell could
    // split its row over several lines.
    QTest::newRow("line breaks in text become blanks")
        << Settings{{"Channels", "2"}} << "0='a\nb';1='c\r\nd'" << QByteArray("a b c  d\n");
    // The file is read after _deinitialise(), so this also shows that shutting down does not write
    // unsaved rows.
    QTest::newRow("on_save keeps rows until save")
        << Settings{{"write", "on_save"}} << "0=1;1=2;2=3;0=4;1=5;2=6" << QByteArray();
    // One save writes both complete rows in their order of arrival. The 7 comes after it and
    // belongs to an incomplete row anyway.
    QTest::newRow("on_save writes on save")
        << Settings{{"write", "on_save"}} << "0=1;1=2;2=3;0=4;1=5;2=6;S;0=7"
        << QByteArray("1.00 2.00 3.00\n4.00 5.00 6.00\n");
    // Only the exact spelling "every_row" selects immediate writing. "Every_row" is accepted but
    // leaves the row waiting for a save that never comes.
    QTest::newRow("other letter case selects on_save")
        << Settings{{"write", "Every_row"}} << "0=1;1=2;2=3" << QByteArray();
    QTest::newRow("save in every_row mode changes nothing")
        << Settings() << "0=1;1=2;2=3;S" << QByteArray("1.00 2.00 3.00\n");
}

void TestOutTableDevice::files()
{
    QFETCH(Settings, settings);
    QFETCH(QString, steps);
    QFETCH(QByteArray, expected);

    // All rows of the table use the same file. This works because the default file mode, "remove",
    // empties it at initialisation; a case that set "append" would see the output of the case
    // before it.
    const QString path = m_dir.filePath(QStringLiteral("table.csv"));
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    // The description shows at most 30 characters of the path. A path of 31 characters is cut to
    // 30 and gets "...", one of 30 is shown whole.
    QCOMPARE(device.description(), path.size() > 30 ? path.left(30) + "..." : path);
    play(device, steps);
    // Nothing is held back for shutdown.
    device._deinitialise();
    QCOMPARE(QuarnTest::readFile(path), expected);
}

void TestOutTableDevice::fileModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("remove") << "remove" << QByteArray("1.00\n");
    QTest::newRow("append") << "append" << QByteArray("old\n1.00\n");
    // The comparison is case-sensitive, and a spelling other than "remove" falls to the side that
    // keeps existing data.
    QTest::newRow("other letter case appends") << "Remove" << QByteArray("old\n1.00\n");
}

void TestOutTableDevice::fileModes()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, expected);

    const QString path = m_dir.filePath(QStringLiteral("modes.csv"));
    // The old line tells the modes apart: it survives when appending and is gone after "remove".
    QuarnTest::writeFile(path, "old\n");
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    device.setParam(QStringLiteral("file"), mode);
    device.setParam(QStringLiteral("Channels"), QStringLiteral("1"));
    QVERIFY(device._initialise());
    device.input(0, 1.0);
    // The device is still initialised here, so the row must have reached the disk within input()
    // itself.
    QCOMPARE(QuarnTest::readFile(path), expected);
}

void TestOutTableDevice::saveSignals()
{
    const QString path = m_dir.filePath(QStringLiteral("saves.csv"));
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    device.setParam(QStringLiteral("write"), QStringLiteral("on_save"));
    device.setParam(QStringLiteral("Channels"), QStringLiteral("1"));
    QSignalSpy saved(&device, &OutTableDevice::dataSaved);
    // Saving before initialisation must not report saved data.
    device.save();
    QCOMPARE(saved.count(), 0);
    QVERIFY(device._initialise());
    play(device, QStringLiteral("0=1;0=2;0=3;S"));
    // The signal is sent once for the save, not once for each of the three rows.
    QCOMPARE(saved.count(), 1);
    QCOMPARE(QuarnTest::readFile(path), QByteArray("1.00\n2.00\n3.00\n"));
    // A save with nothing pending still sends the signal, but it must not write the earlier rows a
    // second time.
    device.save();
    QCOMPARE(saved.count(), 2);
    QCOMPARE(QuarnTest::readFile(path), QByteArray("1.00\n2.00\n3.00\n"));
}

void TestOutTableDevice::reinitialisationDiscardsPendingRows()
{
    const QString path = m_dir.filePath(QStringLiteral("reinit.csv"));
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    // Append mode keeps the second _initialise() from emptying the file, so a row wrongly written
    // during the first run would still show up.
    device.setParam(QStringLiteral("file"), QStringLiteral("append"));
    QVERIFY(device._initialise());
    play(device, QStringLiteral("0=1;1=2"));
    device._deinitialise();
    QVERIFY(device._initialise());
    // Kept values of 0 and 1 would complete a row here.
    play(device, QStringLiteral("2=3"));
    QCOMPARE(QuarnTest::readFile(path), QByteArray());
    // The 3 sent after the restart is still pending and completes this row, which gives "4.00 5.00
    // 3.00".
    play(device, QStringLiteral("0=4;1=5"));
    QCOMPARE(QuarnTest::readFile(path), QByteArray("4.00 5.00 3.00\n"));
}

void TestOutTableDevice::failedWritesAreKeptAndReportedOnce()
{
    // The folder is deliberately not created yet, so that opening the file fails until mkpath()
    // below.
    const QString folder = m_dir.filePath(QStringLiteral("later"));
    const QString path = folder + QStringLiteral("/rows.csv");
    OutTableDevice device;
    device.setObjectName(QStringLiteral("table1"));
    device.setParam(QStringLiteral("Filename"), path);
    // In append mode _initialise() succeeds although the folder is missing, and the failure
    // appears at the first write. In the default mode it would already fail at initialisation, as
    // uncreatableFileFailsInitialisation() shows.
    device.setParam(QStringLiteral("file"), QStringLiteral("append"));
    device.setParam(QStringLiteral("Channels"), QStringLiteral("1"));
    QVERIFY(device._initialise());

    Alerts alerts;
    play(device, QStringLiteral("0=1;0=2"));
    // Two rows fail but one alert is sent, so a lasting fault does not flood the user. The device
    // stays initialised and keeps both rows for a later attempt.
    QCOMPARE(alerts.texts.size(), 1);
    QVERIFY2(alerts.texts.first().contains(path), qPrintable(alerts.texts.first()));
    QVERIFY(device.isInitialised());

    QVERIFY(QDir().mkpath(folder));
    // The first write that succeeds also delivers the rows kept so far, oldest first, so that the
    // file has no gap.
    play(device, QStringLiteral("0=3"));
    QCOMPARE(QuarnTest::readFile(path), QByteArray("1.00\n2.00\n3.00\n"));

    // After a success the next failure is reported again.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(folder).removeRecursively());
    play(device, QStringLiteral("0=4"));
    QCOMPARE(alerts.texts.size(), 2);
}

void TestOutTableDevice::uncreatableFileFailsInitialisation()
{
    // A folder that does not exist cannot hold the file, whoever runs this.
    const QString path = m_dir.filePath(QStringLiteral("missing/rows.csv"));
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(path), qPrintable(device.getError()));
    // Input to a device in the failed state has to be ignored without creating the file.
    device.input(0, 1.0);
    QVERIFY(!QFile::exists(path));
}

void TestOutTableDevice::hugePrecisionFailsInitialisation()
{
    const QString path = m_dir.filePath(QStringLiteral("precise.csv"));
    OutTableDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    device.setParam(QStringLiteral("Channels"), QStringLiteral("1"));
    // The limit itself is still allowed.
    device.setParam(QStringLiteral("Precision"), QString::number(OutTableDevice::maximumPrecision));
    QVERIFY(device._initialise());
    device.input(0, 1e-300);
    // The value is written in plain decimal notation, not as 1e-300: "0." takes 2 characters,
    // followed by one digit for each decimal place.
    QCOMPARE(QuarnTest::readLines(path).first().size(), 2 + OutTableDevice::maximumPrecision);
    device._deinitialise();

    // This number still fits into a 32-bit int, so it has to be refused for its size and not
    // because it cannot be parsed.
    device.setParam(QStringLiteral("Precision"), QStringLiteral("2000000000"));
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains(QStringLiteral("\"Precision\"")), qPrintable(device.getError()));
}

void TestOutTableDevice::defaultFileLiesInTheDataLocation()
{
    OutTableDevice device;
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/outTable.csv");
    QCOMPARE(device.getParam(QStringLiteral("Filename"))->raw(), expected);
    // Checked before _initialise() creates the file, so that the test stops before it writes
    // outside its own home folder.
    QVERIFY2(expected.startsWith(QuarnTest::homeDir().path()), qPrintable(expected));
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QVERIFY(QFile::exists(expected));
}

void TestOutTableDevice::hostSetsTheFileName()
{
    const QString path = m_dir.filePath(QStringLiteral("host.csv"));
    QuarnTest::writeFile(path, "old\n");
    OutTableDevice device;
    device.setParam(QStringLiteral("file"), QStringLiteral("append"));
    device.setParam(QStringLiteral("Channels"), QStringLiteral("1"));
    // Starts on the default file, since no Filename is set; SetFilename() then switches the
    // running device to another one.
    QVERIFY(device._initialise());
    // Emptied at once, whatever the file mode.
    device.SetFilename(path);
    QCOMPARE(QuarnTest::readFile(path), QByteArray());
    QCOMPARE(device.description(), path.size() > 30 ? path.left(30) + "..." : path);
    // Later rows go to the new file without another _initialise().
    device.input(0, 1.0);
    QCOMPARE(QuarnTest::readFile(path), QByteArray("1.00\n"));
}

QUARN_TEST_MAIN(TestOutTableDevice)
#include "tst_outtabledevice.moc"

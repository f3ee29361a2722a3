/*
 * Checks a device that maps numbers through a table of x y pairs read from a text file. Tests
 * write such files into a shared temporary directory, pass the path as Function_file and then call
 * _initialise(), which is when the file is read. Inputs follow, and a recorder collects the
 * results for comparison. The cases cover the accepted number syntax, interpolation between
 * points, a partly readable file, files that yield no point, and a restart with other contents.
 */
#include "devices/filters/picewisetransformationdevice.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QTemporaryDir>

using QuarnTest::infinity;
using QuarnTest::notANumber;
using QuarnTest::Values;

class TestPicewiseTransformationDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void tables_data();
    void tables();
    void stopsAtATokenThatIsNotANumber();
    void failures_data();
    void failures();
    void reinitialisationReadsOnlyTheNewFile();

private:
    // Returns the full path so that a call can go straight into setParam(). Writing a name again
    // replaces the earlier contents, which tables() relies on for each row and the
    // reinitialisation test for its edited file.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        QuarnTest::writeFile(path, text);
        return path;
    }

    // Removed together with its files when the test object is destroyed, so the paths stay usable
    // through all test functions.
    QTemporaryDir m_dir;
};

void TestPicewiseTransformationDevice::declaration()
{
    PicewiseTransformationDevice device;
    QCOMPARE(device.params().size(), 1);
    const Param* file = device.params().first();
    QCOMPARE(file->name(), QStringLiteral("Function_file"));
    QVERIFY(file->isMandatory());
    QVERIFY(file->options().isEmpty());
    QVERIFY(file->displayName().isEmpty());
    QCOMPARE(device.getSignals(), (QStringList{"output(double)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)"}));
    QCOMPARE(PicewiseTransformationDevice::typeInfo().categories, QStringList{"dataProcessing"});
    QCOMPARE(PicewiseTransformationDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(PicewiseTransformationDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

void TestPicewiseTransformationDevice::tables_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    // The list probes a midpoint, both sides beyond the table, both end points and NaN. Outside
    // the table the nearest end value holds: -3 gives 0 and 20 gives 100, with no extrapolation.
    const Values inputs{5, -3, 10, 20, 0, notANumber};
    const Values twoPoints{50, 0, 100, 100, 0, 0};
    QTest::newRow("two points") << QByteArray("0 0\n10 100\n") << inputs << twoPoints;
    QTest::newRow("descending") << QByteArray("10 100\n0 0\n") << inputs << twoPoints;
    // Line breaks carry no meaning: numbers pair up in reading order, so 10 at the end of one line
    // joins 100 on the next.
    QTest::newRow("any whitespace") << QByteArray("  0\t0 10\r\n100") << inputs << twoPoints;
    QTest::newRow("lone last number ignored") << QByteArray("0 0\n10 100\n20\n") << inputs << twoPoints;
    // Were the second pair for 0 used, the input 5 would give 52.5 instead of 50.
    QTest::newRow("first pair for an x wins") << QByteArray("0 0\n0 5\n10 100\n") << inputs << twoPoints;
    // The points are (-10, 2.5) and (0.5, -0.5). The input -4.75 lies halfway between them and
    // gives 1, and the outer two inputs take the end values.
    QTest::newRow("C notation") << QByteArray("-1e1 +2.5\n.5 -0.5E0\n") << Values{-20, -4.75, 1}
                                << Values{2.5, 1, -0.5};
    // One point is enough for a table and makes it constant, even for -infinity.
    QTest::newRow("single pair") << QByteArray("3 7") << Values{-infinity, 3, 100} << Values{7, 7, 7};
    // Each segment has its own slope: 2 is halfway from (1, 10) to (3, 0) and gives 5.
    QTest::newRow("inner points") << QByteArray("0 0\n1 10\n3 0\n") << Values{0.5, 1, 2, 3} << Values{5, 10, 5, 0};
}

void TestPicewiseTransformationDevice::tables()
{
    QFETCH(QByteArray, file);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    PicewiseTransformationDevice device;
    device.setParam(QStringLiteral("Function_file"), write(QStringLiteral("table.txt"), file));
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // The device is not initialised yet, so this must emit nothing; an output would show up as an
    // extra first element in the list.
    device.input(1);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QCOMPARE(device.getState(), BaseDevice::Working);
    for (double input : inputs)
        device.input(input);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

void TestPicewiseTransformationDevice::stopsAtATokenThatIsNotANumber()
{
    PicewiseTransformationDevice device;
    const QString path = write(QStringLiteral("broken.txt"), "0 0\nabc 5\n10 100\n");
    device.setParam(QStringLiteral("Function_file"), path);
    // Initialisation succeeds with the pairs read before the bad token, and the state is Warning
    // instead of Working.
    QVERIFY(device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Warning);
    QVERIFY2(device.getError().contains(path) && device.getError().contains(QStringLiteral("\"abc\"")),
             qPrintable(device.getError()));
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // Just (0, 0) was read, so the result is 0 everywhere. Had reading gone on to the pair 10 100,
    // the input 5 would give 50.
    for (double input : {-1.0, 5.0, 20.0})
        device.input(input);
    QCOMPARE(emitted, (Values{0, 0, 0}));
}

void TestPicewiseTransformationDevice::failures_data()
{
    QTest::addColumn<QString>("name"); // empty: not configured
    QTest::addColumn<QByteArray>("file"); // null: not written
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("missing file") << "missing.txt" << QByteArray() << "Can't open function file ";
    QTest::newRow("not configured") << "" << QByteArray() << "Can't open function file ";
    // QByteArray("") is empty but not null, so this file is written, whereas QByteArray() in the
    // rows above leaves it absent. The file opens but holds no pair, hence the other error text.
    QTest::newRow("empty file") << "empty.txt" << QByteArray("") << "Function file ";
    QTest::newRow("only a lone number") << "lone.txt" << QByteArray("5\n") << "Function file ";
    QTest::newRow("only text") << "text.txt" << QByteArray("x y\n") << "Function file ";
}

void TestPicewiseTransformationDevice::failures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(QString, errorStart);

    PicewiseTransformationDevice device;
    QString path;
    if (!name.isEmpty()) {
        path = file.isNull() ? m_dir.filePath(name) : write(name, file);
        device.setParam(QStringLiteral("Function_file"), path);
    }
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The path follows the fixed text directly. For the row without a configured file it is empty,
    // and the fixed text alone is compared.
    QVERIFY2(device.getError().startsWith(errorStart + path), qPrintable(device.getError()));
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    device.input(1);
    QVERIFY(emitted.isEmpty());
}

void TestPicewiseTransformationDevice::reinitialisationReadsOnlyTheNewFile()
{
    PicewiseTransformationDevice device;
    const QString first = write(QStringLiteral("first.txt"), "0 0\n10 100\n");
    device.setParam(QStringLiteral("Function_file"), first);
    QVERIFY(device._initialise());
    device._deinitialise();

    device.setParam(QStringLiteral("Function_file"), write(QStringLiteral("second.txt"), "20 0\n30 10\n"));
    QVERIFY(device._initialise());
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // The new table starts at (20, 0), so 5 gives its end value 0. Points left from the first file
    // would make it 50.
    device.input(5);
    device.input(25);
    device._deinitialise();

    // An edited file takes effect at the next initialisation.
    device.setParam(QStringLiteral("Function_file"), write(QStringLiteral("first.txt"), "0 0\n10 -100\n"));
    QVERIFY(device._initialise());
    device.input(5);
    QCOMPARE(emitted, (Values{0, 5, -50}));
}

QUARN_TEST_MAIN(TestPicewiseTransformationDevice)
#include "tst_picewisetransformationdevice.moc"

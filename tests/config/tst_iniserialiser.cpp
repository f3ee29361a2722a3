/*
 * Checks that a device's parameters survive the trip through an INI file, both by reading the file
 * independently of the serialiser and by loading it into a second device. The device's object name
 * ties the two sides together: its parameters live in the group made of that name plus "_params".
 * Tests share one temporary directory and stay apart by using different file names. The remaining
 * cases pin down what must stay untouched: unrelated keys, other groups, devices without a
 * matching group, and targets without a name.
 */
#include "model/basedevice.h"
#include "model/editparameters.h"
#include "config/iniserialiser.h"
#include "testenvironment.h"

#include <QFile>
#include <QSettings>

namespace {

/// A device with the parameters of a pump controller.
class PumpDevice : public BaseDevice
{
public:
    explicit PumpDevice(const QString& name)
    {
        // Selects the group in the file: "pump1" is stored under [pump1_params].
        setObjectName(name);
        addParam(QStringLiteral("timeout"), QStringLiteral("100"));
        addParam(QStringLiteral("mode"), QStringLiteral("auto"), {QStringLiteral("auto"), QStringLiteral("manual")});
        addParam(QStringLiteral("widget/colour"), QStringLiteral("red"));
        addParam(QStringLiteral("note"), QStringLiteral(""));
    }
    QString raw(const char* name) { return getParam(QString::fromLatin1(name))->raw(); }
};

/// Parameters that belong to nothing with a name.
class AnonymousParameters : public EditParameters
{
public:
    void setParam(QString, QString) override { ++sets; }
    QList<const Param*> params() const override { return {&m_param}; }
    Param* getParam(QString) override { return &m_param; }
    // Counts writes, since setParam discards its arguments and leaves no other trace of a call.
    int sets = 0;

private:
    Param m_param{QStringLiteral("p")};
};

} // namespace

class TestIniSerialiser : public QObject
{
    Q_OBJECT

private slots:
    void saveWritesGroupOfRawValues();
    void roundTrip_data();
    void roundTrip();
    void readMatchesKeysWithoutLetterCase();
    void readOfOtherGroupOrMissingFileChangesNothing();
    void saveKeepsForeignKeysAndGroups();
    void targetWithoutNameIsRefused();

private:
    // Lives as long as the test object, so files written by one test are still there for the next.
    QTemporaryDir m_dir;
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TestIniSerialiser::saveWritesGroupOfRawValues()
{
    PumpDevice pump(QStringLiteral("pump1"));
    pump.setParam(QStringLiteral("timeout"), QStringLiteral("200"));
    const QString path = file("save.ini");
    IniSerialiser(&pump).saveTo(path);

    QSettings settings(path, QSettings::IniFormat);
    // Lists top-level groups only, so the nested "widget" group doesn't appear here.
    QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("pump1_params")});
    settings.beginGroup(QStringLiteral("pump1_params"));
    QCOMPARE(settings.value(QStringLiteral("timeout")).toString(), QStringLiteral("200"));
    QCOMPARE(settings.value(QStringLiteral("mode")).toString(), QStringLiteral("auto"));
    QCOMPARE(settings.value(QStringLiteral("widget/colour")).toString(), QStringLiteral("red"));

    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    // The header must be the very first bytes, which rules out any section before it.
    QVERIFY2(text.startsWith("[pump1_params]\n"), text.constData());
    QVERIFY2(text.contains("\ntimeout=200\n"), text.constData());
}

void TestIniSerialiser::roundTrip_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain number") << QStringLiteral("timeout") << QStringLiteral("250");
    // QSettings reads unquoted commas as a list, so this text must be quoted to return as one
    // string.
    QTest::newRow("text with commas") << QStringLiteral("note") << QStringLiteral("a, b,c");
    // QSettings marks encoded variants with a leading @, so a literal one has to be escaped.
    QTest::newRow("text starting with @") << QStringLiteral("note") << QStringLiteral("@Variant(x)");
    QTest::newRow("text outside ASCII") << QStringLiteral("note") << QStringLiteral("Füllstand °C");
    QTest::newRow("text with = ; and #") << QStringLiteral("note") << QStringLiteral("a=b; #c");
    // A null QString compares equal to an empty one, so reading back "" passes.
    QTest::newRow("empty text") << QStringLiteral("mode") << QString();
    QTest::newRow("name with a slash is a nested key") << QStringLiteral("widget/colour") << QStringLiteral("blue");
}

void TestIniSerialiser::roundTrip()
{
    QFETCH(QString, parameter);
    QFETCH(QString, value);
    const QString path = file("roundtrip.ini");
    // All rows use the same file; without this, keys left by the previous row could hide a failed
    // save.
    QFile::remove(path);

    PumpDevice source(QStringLiteral("pump"));
    source.setParam(parameter, value);
    // Makes sure the source really holds the row's value, as the final loop only compares the two
    // devices with each other.
    QCOMPARE(source.getParam(parameter)->raw(), value);
    IniSerialiser(&source).saveTo(path);

    PumpDevice target(QStringLiteral("pump"));
    // Moves the target away from the source, so a read that does nothing fails.
    target.setParam(parameter, QStringLiteral("something else"));
    IniSerialiser(&target).readFrom(path);
    for (const Param* param : source.params())
        QCOMPARE(target.getParam(param->name())->raw(), param->raw());
}

void TestIniSerialiser::readMatchesKeysWithoutLetterCase()
{
    const QString path = file("case.ini");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("[pump1_params]\nTIMEOUT=300\nMode=manual\n");
    // Flushes the buffered text to disk before the serialiser opens the file by its path.
    out.close();

    PumpDevice pump(QStringLiteral("pump1"));
    IniSerialiser(&pump).readFrom(path);
    QCOMPARE(pump.raw("timeout"), QStringLiteral("300"));
    QCOMPARE(pump.raw("mode"), QStringLiteral("manual"));
}

void TestIniSerialiser::readOfOtherGroupOrMissingFileChangesNothing()
{
    PumpDevice pump1(QStringLiteral("pump1"));
    pump1.setParam(QStringLiteral("timeout"), QStringLiteral("200"));
    const QString path = file("other.ini");
    IniSerialiser(&pump1).saveTo(path);

    PumpDevice pump2(QStringLiteral("pump2"));
    IniSerialiser(&pump2).readFrom(path);
    IniSerialiser(&pump2).readFrom(file("missing.ini"));
    QCOMPARE(pump2.raw("timeout"), QStringLiteral("100"));
    // Reading must not create the file as a side effect.
    QVERIFY(!QFile::exists(file("missing.ini")));
}

void TestIniSerialiser::saveKeepsForeignKeysAndGroups()
{
    const QString path = file("shared.ini");
    {
        // The inner scope destroys this object, which writes its pending changes out before the
        // serialiser runs.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("pump1_params/retired"), QStringLiteral("1"));
        settings.setValue(QStringLiteral("pump1_params/timeout"), QStringLiteral("5"));
        settings.setValue(QStringLiteral("valve_params/timeout"), QStringLiteral("9"));
    }
    PumpDevice pump(QStringLiteral("pump1"));
    IniSerialiser(&pump).saveTo(path);

    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("pump1_params/retired")).toString(), QStringLiteral("1"));
    // The device's default of 100 replaces the stored 5, while "retired", unknown to the device,
    // stays.
    QCOMPARE(settings.value(QStringLiteral("pump1_params/timeout")).toString(), QStringLiteral("100"));
    QCOMPARE(settings.value(QStringLiteral("valve_params/timeout")).toString(), QStringLiteral("9"));
}

void TestIniSerialiser::targetWithoutNameIsRefused()
{
    const QString path = file("anonymous.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        // An empty name plus the suffix gives exactly this group, so zero sets proves a refusal
        // and not just a failed lookup.
        settings.setValue(QStringLiteral("_params/p"), QStringLiteral("1"));
    }
    AnonymousParameters anonymous;
    // Must precede the call that warns; the test also fails if the message never comes, and each
    // registration covers one message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no owner with a name")));
    IniSerialiser(&anonymous).readFrom(path);
    QCOMPARE(anonymous.sets, 0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no owner with a name")));
    IniSerialiser(nullptr).saveTo(path);
    QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys(), QStringList{QStringLiteral("_params/p")});
}

QUARN_TEST_MAIN(TestIniSerialiser)
#include "tst_iniserialiser.moc"

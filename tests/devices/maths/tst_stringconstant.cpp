/*
 * Tests a device that emits one configured text, from its declared parameters to the signals it
 * sends. One test compares the declaration, one runs a table of texts through the device's
 * start-up and an update, and one makes initialisation fail and expects silence. Parameters are
 * set before _initialise(), and a QSignalSpy is attached before the calls whose emissions it
 * counts.
 */
#include "devices/maths/stringconstant.h"
#include "testenvironment.h"

#include <QSignalSpy>

class TestStringConstant : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void emitsText_data();
    void emitsText();
    void silentWhileNotInitialised();
};

void TestStringConstant::declaration()
{
    StringConstant device;
    const Param* constant = device.params().last();
    QCOMPARE(device.params().size(), 5);
    QCOMPARE(constant->name(), QStringLiteral("Constant"));
    QCOMPARE(constant->raw(), QStringLiteral("Abc"));
    QCOMPARE(constant->displayName(), QStringLiteral("Constant"));
    QCOMPARE(constant->description(), QStringLiteral("Constant string value to output"));
    QCOMPARE(device.getSignals(), QStringList{"output(QString)"});
    QCOMPARE(StringConstant::typeInfo().categories, (QStringList{"string", "constant"}));
}

void TestStringConstant::emitsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    const QString forty = QStringLiteral("0123456789abcdefghijABCDEFGHIJ0123456789");
    // A null QString means that the parameter keeps its default; the "" of the last row is empty
    // but not null, so it does reach setParam().
    QTest::newRow("default") << QString() << "Abc";
    // The output carries all 40 characters; just the description is cut, to 30 plus three dots.
    QTest::newRow("long text shown cut") << forty << forty.left(30) + "...";
    QTest::newRow("empty text") << "" << "";
}

void TestStringConstant::emitsText()
{
    QFETCH(QString, text);
    QFETCH(QString, description);

    StringConstant device;
    if (!text.isNull())
        device.setParam(QStringLiteral("Constant"), text);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);

    QSignalSpy spy(&device, &StringConstant::output);
    device.postInitialisation();
    device.update();
    // postInitialisation() and update() together account for the two emissions.
    QCOMPARE(spy.count(), 2);
    const QString expected = text.isNull() ? QStringLiteral("Abc") : text;
    QCOMPARE(spy.at(0).at(0).toString(), expected);
    QCOMPARE(spy.at(1).at(0).toString(), expected);
}

void TestStringConstant::silentWhileNotInitialised()
{
    StringConstant device;
    // A value that is no boolean makes _initialise() fail, so the device has to stay silent before
    // and after the attempt.
    device.setParam(QStringLiteral("emitOnUpdate"), QStringLiteral("maybe"));
    QSignalSpy spy(&device, &StringConstant::output);
    device.update();
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    device.postInitialisation();
    device.update();
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestStringConstant)
#include "tst_stringconstant.moc"

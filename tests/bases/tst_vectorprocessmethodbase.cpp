/*
 * Checks the processing-mode parameter that VectorProcessMethodBase declares and the flag derived
 * from it. A small subclass exposes that flag; the tests set the parameter, run _initialise() and
 * read the flag back. Between them they pin the declaration, the outcome for accepted and refused
 * spellings, and the moment a changed value is picked up, which is initialisation and not the
 * setting itself.
 */
#include "bases/vectorprocessmethodbase.h"
#include "testenvironment.h"

namespace {

// A subclass with a parameter of its own, as the vector devices have, that
// shows the flag the base leaves for it.
class ModeProbe : public VectorProcessMethodBase
{
    Q_OBJECT
public:
    // The base constructor runs first, so its parameter sits at index 0 and "own" at index 1;
    // declaration() relies on that order.
    ModeProbe() { addParam(QStringLiteral("own"), QStringLiteral("1")); }
    bool byVector() const { return processEntireVectors; }
};

} // namespace

class TestVectorProcessMethodBase : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void modes_data();
    void modes();
    void changeTakesEffectAtNextInitialisation();
};

void TestVectorProcessMethodBase::declaration()
{
    ModeProbe device;
    const QList<const Param*> params = device.params();
    QCOMPARE(params.size(), 2);
    const Param* mode = params.first();
    QCOMPARE(mode->name(), QStringLiteral("process vectors"));
    QCOMPARE(params.at(1)->name(), QStringLiteral("own"));
    QCOMPARE(mode->raw(), QStringLiteral("by vector"));
    QCOMPARE(mode->options(), (QStringList{"by vector", "by element"}));
    QVERIFY(mode->getStrictOptions());
    QCOMPARE(mode->displayName(), QStringLiteral("Processing mode"));
    QCOMPARE(mode->description(), QStringLiteral("Choose how to process incoming vectors: treat entire vector as a "
                                                 "single value or process each element separately"));
    QVERIFY(mode->unit().isEmpty());
    QVERIFY(mode->enabledConditions().isEmpty());
    QVERIFY(device.getSignals().isEmpty());
    QVERIFY(device.getSlots().isEmpty());
}

void TestVectorProcessMethodBase::modes_data()
{
    QTest::addColumn<QString>("value"); // empty: left at its default
    QTest::addColumn<bool>("initialises");
    QTest::addColumn<bool>("byVector");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("default") << QString() << true << true << QString();
    QTest::newRow("by vector") << "by vector" << true << true << QString();
    QTest::newRow("by element") << "by element" << true << false << QString();
    // The option check ignores case, the mode test does not.
    QTest::newRow("By Vector selects by element") << "By Vector" << true << false << QString();
    QTest::newRow("BY ELEMENT") << "BY ELEMENT" << true << false << QString();
    const QString optionError =
        QStringLiteral("Parameter \"process vectors\" (\"Processing mode\") doesn't match any available option: "
                       "\"by vector\", \"by element\".");
    // The byVector value of the two failing rows is a filler: modes() reads the flag only after a
    // successful initialisation.
    QTest::newRow("unknown mode") << "per channel" << false << true << optionError;
    QTest::newRow("empty mode") << "" << false << true << optionError;
}

void TestVectorProcessMethodBase::modes()
{
    QFETCH(QString, value);
    QFETCH(bool, initialises);
    QFETCH(bool, byVector);
    QFETCH(QString, errorText);

    ModeProbe device;
    // Tests for null, not empty: the "default" row holds a null QString and skips setParam(),
    // while the "empty mode" row holds a non-null empty text that must be set for the option check
    // to refuse it.
    if (!value.isNull())
        device.setParam(QStringLiteral("process vectors"), value);
    QCOMPARE(device._initialise(), initialises);
    QCOMPARE(device.getError(), errorText);
    if (initialises)
        QCOMPARE(device.byVector(), byVector);
    else
        QCOMPARE(device.getState(), BaseDevice::Failed);
}

void TestVectorProcessMethodBase::changeTakesEffectAtNextInitialisation()
{
    ModeProbe device;
    QVERIFY(device._initialise());
    QVERIFY(device.byVector());
    device.setParam(QStringLiteral("process vectors"), QStringLiteral("by element"));
    // Still true although the parameter was just set to "by element": an initialised device keeps
    // its mode until the _deinitialise() and _initialise() below.
    QVERIFY(device.byVector());
    device._deinitialise();
    QVERIFY(device._initialise());
    QVERIFY(!device.byVector());
}

QUARN_TEST_MAIN(TestVectorProcessMethodBase)
#include "tst_vectorprocessmethodbase.moc"

/*
 * Checks how a ParametersEntity keeps Param objects, finds them by name and turns failed reads
 * into one error text. addParam() declares a parameter, setParam() stores its value, and a
 * conversion on the Param marks it ok or failed. paramsOk() gathers the marks left by earlier
 * reads, so the tests read a parameter before they ask. noteFileSettings() adds the spelling of
 * the key and its place in the file to the messages. Expected warnings are announced with
 * QTest::ignoreMessage() before the call that emits them, and a test fails if one does not come.
 */
#include "testenvironment.h"

#include "model/parametersentity.h"

namespace {

const QString notInteger = QStringLiteral("cannot be parsed as integer!");
// Follows Param's own text in the entity's message. It starts with a blank because the two are
// joined directly.
const QString takesInteger = QStringLiteral(" It takes a whole number: decimal, or hexadecimal with 0x.");

// A parameter set on its own, counting the change notifications.
class Entity : public ParametersEntity
{
public:
    // This name is part of the warnings the tests match, as in "dev" and BaseEntitydev, so
    // changing it breaks those patterns.
    QString getObjectName() const override { return QStringLiteral("dev"); }
    void sendParamChanged() override { ++changes; }
    int changes = 0;
};

class BaseEntity : public Entity
{
public:
    BaseEntity()
    {
        addParam(QStringLiteral("a"), QStringLiteral("1"));
        addParam(QStringLiteral("b"), QStringLiteral("2"));
    }
};

class DerivedEntity : public BaseEntity
{
public:
    // The base constructor runs first, so a and b are declared before c.
    DerivedEntity() { addParam(QStringLiteral("c"), QStringLiteral("3")); }
};

// Lists the parameters as name=value in the order of params(). raw() falls back to the default, so
// a parameter never set shows that.
QStringList rawValues(const ParametersEntity& entity)
{
    QStringList values;
    for (const Param* param : entity.params())
        values << param->name() + QLatin1Char('=') + param->raw();
    return values;
}

} // namespace

class TestParametersEntity : public QObject
{
    Q_OBJECT

private slots:
    void lookupIgnoresLetterCase();
    void setParamTrimsAndNotifiesEveryTime();
    void setParamOfUnknownNameOnlyWarns();
    void getParamOfUnknownNameAnswersPlaceholder();
    void paramsOkCollectsFailures_data();
    void paramsOkCollectsFailures();
    void failuresNameTheKeysAsWritten_data();
    void failuresNameTheKeysAsWritten();
    void optionInOtherLetterCaseIsWarned();
    void okFlagsLastUntilTheNextConversion();
    void paramsFollowDeclarationOrder();
    void redeclaringInSameCaseReplaces();
    void redeclaringInOtherCaseKeepsBothEntries();
    void errorAndAlertReplaceText();
};

// Each spelling leads to the very same object, and name() keeps the letter case of the
// declaration.
void TestParametersEntity::lookupIgnoresLetterCase()
{
    Entity entity;
    Param* declared = entity.addParam(QStringLiteral("timeout"), QStringLiteral("30"));
    QCOMPARE(entity.getParam(QStringLiteral("TIMEOUT")), declared);
    QCOMPARE(entity.getParam(QStringLiteral("Timeout")), declared);
    QCOMPARE(int(*entity.getParam(QStringLiteral("Timeout"))), 30);
    QCOMPARE(declared->name(), QStringLiteral("timeout"));
}

void TestParametersEntity::setParamTrimsAndNotifiesEveryTime()
{
    Entity entity;
    entity.addParam(QStringLiteral("timeout"), QStringLiteral("30"));

    // The blank and the tab around the number are removed before storing. The default of 30 stays
    // beside the new value.
    entity.setParam(QStringLiteral("Timeout"), QStringLiteral(" 45\t"));
    const Param* param = entity.getParam(QStringLiteral("timeout"));
    QCOMPARE(param->raw(), QStringLiteral("45"));
    QVERIFY(param->isValueSet());
    QCOMPARE(param->defaultValue(), QStringLiteral("30"));
    QCOMPARE(entity.changes, 1);

    // Storing the same 45 again still notifies: changes counts calls that found their parameter,
    // not changes of value.
    entity.setParam(QStringLiteral("timeout"), QStringLiteral("45"));
    QCOMPARE(entity.changes, 2);
}

void TestParametersEntity::setParamOfUnknownNameOnlyWarns()
{
    Entity entity;
    entity.addParam(QStringLiteral("timeout"), QStringLiteral("30"));

    // A plain string has to match the whole message, including the two blanks before timeout. The
    // patterns used further down need only match a part of it.
    QTest::ignoreMessage(QtWarningMsg,
                         "\"dev\" : Param key does not exist: \"nope\" ! Try one of the following:  timeout");
    entity.setParam(QStringLiteral("nope"), QStringLiteral("1"));
    // An unknown name neither notifies nor creates a parameter, so the list keeps its one entry
    // with the default.
    QCOMPARE(entity.changes, 0);
    QCOMPARE(rawValues(entity), QStringList{QStringLiteral("timeout=30")});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not found")));
    QCOMPARE(entity.getParam(QStringLiteral("nope"))->name(), QStringLiteral("No param"));
}

void TestParametersEntity::getParamOfUnknownNameAnswersPlaceholder()
{
    Entity entity;
    entity.addParam(QStringLiteral("timeout"), QStringLiteral("30"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not found.*BaseEntitydev::getParam\\(nope\\)")));
    // The caller gets a Param even for an unknown name, so it can be dereferenced. It reads like a
    // mandatory one without a value: null text, 0 as int, and an error.
    Param* placeholder = entity.getParam(QStringLiteral("nope"));
    QCOMPARE(placeholder->name(), QStringLiteral("No param"));
    QVERIFY(placeholder->raw().isNull());
    QCOMPARE(int(*placeholder), 0);
    QCOMPARE(placeholder->error(), QStringLiteral("has no default value!"));

    // The failed read of the placeholder does not count against the entity, as it is not among its
    // parameters.
    QVERIFY(entity.paramsOk());
    QVERIFY(entity.getError().isEmpty());
    QCOMPARE(entity.params().size(), 1);
}

void TestParametersEntity::paramsOkCollectsFailures_data()
{
    // Each parameter is "name:display name:value"; every one is read as int.
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("errorBefore");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorAfter");

    QTest::newRow("all convert") << QStringList{"a:A:1", "b:B:0x2"} << QString() << true << QString();
    // The names are sorted in the message, so baudrate comes before port although port was
    // declared first. parity converts and is left out.
    QTest::newRow("failures in name order, not declaration order, one sentence each")
        << QStringList{"port:Port:x", "baudrate:Baud rate:y", "parity:Parity:1"} << QString() << false
        << "Parameter \"baudrate\" (\"Baud rate\") " + notInteger + takesInteger + " Parameter \"port\" (\"Port\") "
               + notInteger + takesInteger;
    // The device's text ends in a blank here and in "!" in the next row; either way one blank
    // separates it from the sentence added.
    QTest::newRow("appended after the device's own text")
        << QStringList{"port:Port:x"} << "Open failed. " << false
        << "Open failed. Parameter \"port\" (\"Port\") " + notInteger + takesInteger;
    QTest::newRow("apart from the device's own text")
        << QStringList{"port:Port:x"} << "Open failed!" << false
        << "Open failed! Parameter \"port\" (\"Port\") " + notInteger + takesInteger;
    // A failure whose display name already occurs in the text adds no sentence, but the check
    // still answers false. "Port is busy" contains "Port" and so stays as it is.
    QTest::newRow("display name already in the text")
        << QStringList{"port:Port:x"} << "Port is busy" << false << "Port is busy";
    QTest::newRow("no display name: named by its own name")
        << QStringList{"speed::x"} << QString() << false << "Parameter \"speed\" " + notInteger + takesInteger;
}

void TestParametersEntity::paramsOkCollectsFailures()
{
    QFETCH(QStringList, params);
    QFETCH(QString, errorBefore);
    QFETCH(bool, ok);
    QFETCH(QString, errorAfter);

    Entity entity;
    for (const QString& entry : params) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        Param* param = entity.addParam(parts[0], QStringLiteral("0"));
        param->setDisplayName(parts[1]);
        param->setValue(parts[2]);
        // The read sets the mark that paramsOk() looks at. Storing "x" without reading it would
        // pass the check.
        static_cast<void>(int(*param));
    }
    if (!errorBefore.isNull())
        entity.error(errorBefore);

    QCOMPARE(entity.paramsOk(), ok);
    QCOMPARE(entity.getError(), errorAfter);
    // A second check within the same initialisation adds nothing.
    QCOMPARE(entity.paramsOk(), ok);
    QCOMPARE(entity.getError(), errorAfter);
}

void TestParametersEntity::failuresNameTheKeysAsWritten_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("entryPlace");
    QTest::addColumn<QString>("error");

    // The wording for a parameter that was never written. Its last part depends on whether the
    // place of the entry is known.
    const QString required = QStringLiteral("Parameter \"address\" (\"Port\") has no default value! It is required: ");
    QTest::newRow("required, not written, entry known")
        << QString() << QString() << "line 3, column 1"
        << required + "set it under \"params\" of the entry at line 3, column 1.";
    QTest::newRow("required, no file") << QString() << QString() << QString()
                                       << required + "set it under the device's \"params\".";
    QTest::newRow("bad number, written in another letter case")
        << "ADDRESS" << "x" << "line 3, column 1"
        << "Parameter \"ADDRESS\" (\"Port\", line 6, column 5) " + notInteger + takesInteger;
    QTest::newRow("bad option, options quoted")
        << "address" << "TCP" << "line 3, column 1"
        << "Parameter \"address\" (\"Port\", line 6, column 5) doesn't match any available option: \"RTU\", "
           "\"Modbus TCP\".";
}

// A failure names the parameter by the key the file writes, with its label
// and where the file gives it; a required one not written says so and where
// its entry stands.
void TestParametersEntity::failuresNameTheKeysAsWritten()
{
    QFETCH(QString, written);
    QFETCH(QString, value);
    QFETCH(QString, entryPlace);
    QFETCH(QString, error);

    Entity entity;
    // Declared with options but no default, the parameter is required, so reading it without a
    // value fails.
    Param* param = entity.addParam(QStringLiteral("address"), QStringList{"RTU", "Modbus TCP"});
    param->setDisplayName(QStringLiteral("Port"));
    entity.addParam(QStringLiteral("speed"), QStringLiteral("1"));
    QList<QPair<QString, QString> > file{{QStringLiteral("speed"), QStringLiteral("2")}};
    if (!written.isEmpty()) {
        file.append({written, value});
        entity.setParam(written, value);
    }
    // Called after setParam(), because a new value set later drops the noted place, as the end of
    // this test shows.
    entity.noteFileSettings(file, entryPlace, [](int index) {
        return QStringLiteral("line %1, column 5").arg(5 + index);
    });
    // Read as the device reads it: a number, unless the options are at stake.
    if (value == QLatin1String("TCP"))
        static_cast<void>(QString(*entity.getParam(QStringLiteral("address"))));
    else
        static_cast<void>(int(*entity.getParam(QStringLiteral("address"))));
    QVERIFY(!entity.paramsOk());
    QCOMPARE(entity.getError(), error);

    // A value the host sets later is no longer where the file had it.
    if (!written.isEmpty()) {
        // The old text has to go first. It contains the label "Port", and a failure whose label is
        // already in the text is not added again.
        entity.error(QString());
        entity.setParam(QStringLiteral("address"), QStringLiteral("y"));
        static_cast<void>(int(*entity.getParam(QStringLiteral("address"))));
        QVERIFY(!entity.paramsOk());
        QVERIFY2(entity.getError().startsWith(QStringLiteral("Parameter \"address\" (\"Port\") ")),
                 qPrintable(entity.getError()));
    }
}

// A value that matches an option only in another letter case is taken, and
// warned of at load with the key and place the file gives.
void TestParametersEntity::optionInOtherLetterCaseIsWarned()
{
    Entity entity;
    entity.addParam(QStringLiteral("trigger"), QStringLiteral("rising edge"),
                    {QStringLiteral("rising edge"), QStringLiteral("falling edge")});
    // Its value "A" differs from the option "a" in letter case too, but no warning is expected for
    // it: the last argument is false here, unlike for trigger.
    entity.addParam(QStringLiteral("free"), QStringLiteral("a"), {QStringLiteral("a")}, false);
    const QList<QPair<QString, QString> > file{{QStringLiteral("Trigger"), QStringLiteral("Rising Edge")},
                                               {QStringLiteral("free"), QStringLiteral("A")}};
    for (const auto& pair : file)
        entity.setParam(pair.first, pair.second);
    QTest::ignoreMessage(QtWarningMsg,
                         "Device \"dev\": \"Trigger\" (line 7, column 5) is \"Rising Edge\", which matches the option "
                         "\"rising edge\" only in another letter case; a device may read it as another choice "
                         "(docs/device-types.md says what this one does): write \"rising edge\"");
    entity.noteFileSettings(file, QStringLiteral("line 5, column 1"),
                            [](int index) { return QStringLiteral("line %1, column 5").arg(7 + index); });
    // The value keeps the spelling of the file; it is not changed to that of the option.
    QCOMPARE(QString(*entity.getParam(QStringLiteral("trigger"))), QStringLiteral("Rising Edge"));
    QVERIFY(entity.paramsOk());
}

void TestParametersEntity::okFlagsLastUntilTheNextConversion()
{
    Entity entity;
    entity.addParam(QStringLiteral("address"), QStringList());
    entity.addParam(QStringLiteral("count"), QStringLiteral("x"));

    // address is required and has no value, yet the check passes, because nothing has read it so
    // far.
    QVERIFY(entity.paramsOk());

    static_cast<void>(int(*entity.getParam(QStringLiteral("count"))));
    QVERIFY(!entity.paramsOk());
    // Clearing the text leaves the failed mark on count, so the check still answers false.
    entity.error(QString());
    QVERIFY(!entity.paramsOk());

    // A good value alone does not lift the mark either. Only the read of 4 below does.
    entity.setParam(QStringLiteral("count"), QStringLiteral("4"));
    QVERIFY(!entity.paramsOk());
    QCOMPARE(int(*entity.getParam(QStringLiteral("count"))), 4);
    QVERIFY(entity.paramsOk());

    static_cast<void>(int(*entity.getParam(QStringLiteral("address"))));
    QVERIFY(!entity.paramsOk());
    // Only the end is compared, since the checks above had the failure of count to report in the
    // same text.
    QVERIFY2(entity.getError().endsWith(QStringLiteral("\"address\" has no default value! It is required: set it "
                                                       "under the device's \"params\".")),
             qPrintable(entity.getError()));
}

void TestParametersEntity::paramsFollowDeclarationOrder()
{
    DerivedEntity entity;
    QCOMPARE(rawValues(entity), (QStringList{"a=1", "b=2", "c=3"}));
}

void TestParametersEntity::redeclaringInSameCaseReplaces()
{
    Entity entity;
    entity.addParam(QStringLiteral("x"), QStringLiteral("1"), {QStringLiteral("1")});
    entity.addParam(QStringLiteral("x"), QStringLiteral("2"));

    // Both declarations keep a place in the list, but both places show the newer parameter. The
    // options of the first are gone with it.
    QCOMPARE(rawValues(entity), (QStringList{"x=2", "x=2"}));
    QVERIFY(entity.getParam(QStringLiteral("X"))->options().isEmpty());
}

void TestParametersEntity::redeclaringInOtherCaseKeepsBothEntries()
{
    Entity entity;
    Param* first = entity.addParam(QStringLiteral("Rate"), QStringLiteral("1"));
    // Leaves a failed mark on the older parameter before the name is declared again.
    first->setValue(QStringLiteral("bad"));
    static_cast<void>(int(*first));
    entity.addParam(QStringLiteral("rate"), QStringLiteral("2"));

    QCOMPARE(rawValues(entity), (QStringList{"rate=2", "rate=2"}));
    // Lookup in any letter case now reaches the newer parameter, so 3 is stored there and reads
    // well. The check below still fails because of the older one's mark.
    entity.setParam(QStringLiteral("RATE"), QStringLiteral("3"));
    QCOMPARE(entity.getParam(QStringLiteral("Rate"))->raw(), QStringLiteral("3"));
    QCOMPARE(int(*entity.getParam(QStringLiteral("rate"))), 3);
    // The older entry is still visited by the check.
    QVERIFY(!entity.paramsOk());
}

// Both calls replace the text instead of adding to it, and differ in what they return: error()
// gives false, alert() gives true.
void TestParametersEntity::errorAndAlertReplaceText()
{
    Entity entity;
    QVERIFY(entity.getError().isNull());
    QCOMPARE(entity.error(QStringLiteral("first")), false);
    QCOMPARE(entity.alert(QStringLiteral("second")), true);
    QCOMPARE(entity.getError(), QStringLiteral("second"));
}

QUARN_TEST_MAIN(TestParametersEntity)
#include "tst_parametersentity.moc"

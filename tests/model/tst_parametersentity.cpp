#include "testenvironment.h"

#include "model/parametersentity.h"

namespace {

const QString notInteger = QStringLiteral("cannot be parsed as integer!");

// A parameter set on its own, counting the change notifications.
class Entity : public ParametersEntity
{
public:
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
    DerivedEntity() { addParam(QStringLiteral("c"), QStringLiteral("3")); }
};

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
    void okFlagsLastUntilTheNextConversion();
    void paramsFollowDeclarationOrder();
    void redeclaringInSameCaseReplaces();
    void redeclaringInOtherCaseKeepsBothEntries();
    void errorAndAlertReplaceText();
};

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

    entity.setParam(QStringLiteral("Timeout"), QStringLiteral(" 45\t"));
    const Param* param = entity.getParam(QStringLiteral("timeout"));
    QCOMPARE(param->raw(), QStringLiteral("45"));
    QVERIFY(param->isValueSet());
    QCOMPARE(param->defaultValue(), QStringLiteral("30"));
    QCOMPARE(entity.changes, 1);

    entity.setParam(QStringLiteral("timeout"), QStringLiteral("45"));
    QCOMPARE(entity.changes, 2);
}

void TestParametersEntity::setParamOfUnknownNameOnlyWarns()
{
    Entity entity;
    entity.addParam(QStringLiteral("timeout"), QStringLiteral("30"));

    QTest::ignoreMessage(QtWarningMsg,
                         "\"dev\" : Param key does not exist: \"nope\" ! Try one of the following:  timeout");
    entity.setParam(QStringLiteral("nope"), QStringLiteral("1"));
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
    Param* placeholder = entity.getParam(QStringLiteral("nope"));
    QCOMPARE(placeholder->name(), QStringLiteral("No param"));
    QVERIFY(placeholder->raw().isNull());
    QCOMPARE(int(*placeholder), 0);
    QCOMPARE(placeholder->error(), QStringLiteral("has no default value!"));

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
    QTest::newRow("failures in name order, not declaration order")
        << QStringList{"port:Port:x", "baudrate:Baud rate:y", "parity:Parity:1"} << QString() << false
        << "Parameter \"Baud rate\" " + notInteger + "Parameter \"Port\" " + notInteger;
    QTest::newRow("appended after the device's own text")
        << QStringList{"port:Port:x"} << "Open failed. " << false
        << "Open failed. Parameter \"Port\" " + notInteger;
    QTest::newRow("display name already in the text")
        << QStringList{"port:Port:x"} << "Port is busy" << false << "Port is busy";
    QTest::newRow("no display name: named by its own name")
        << QStringList{"speed::x"} << QString() << false << "Parameter \"speed\" " + notInteger;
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

void TestParametersEntity::okFlagsLastUntilTheNextConversion()
{
    Entity entity;
    entity.addParam(QStringLiteral("address"), QStringList());
    entity.addParam(QStringLiteral("count"), QStringLiteral("x"));

    QVERIFY(entity.paramsOk());

    static_cast<void>(int(*entity.getParam(QStringLiteral("count"))));
    QVERIFY(!entity.paramsOk());
    entity.error(QString());
    QVERIFY(!entity.paramsOk());

    entity.setParam(QStringLiteral("count"), QStringLiteral("4"));
    QVERIFY(!entity.paramsOk());
    QCOMPARE(int(*entity.getParam(QStringLiteral("count"))), 4);
    QVERIFY(entity.paramsOk());

    static_cast<void>(int(*entity.getParam(QStringLiteral("address"))));
    QVERIFY(!entity.paramsOk());
    QVERIFY(entity.getError().endsWith(QStringLiteral("\"address\" has no default value!")));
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

    QCOMPARE(rawValues(entity), (QStringList{"x=2", "x=2"}));
    QVERIFY(entity.getParam(QStringLiteral("X"))->options().isEmpty());
}

void TestParametersEntity::redeclaringInOtherCaseKeepsBothEntries()
{
    Entity entity;
    Param* first = entity.addParam(QStringLiteral("Rate"), QStringLiteral("1"));
    first->setValue(QStringLiteral("bad"));
    static_cast<void>(int(*first));
    entity.addParam(QStringLiteral("rate"), QStringLiteral("2"));

    QCOMPARE(rawValues(entity), (QStringList{"rate=2", "rate=2"}));
    entity.setParam(QStringLiteral("RATE"), QStringLiteral("3"));
    QCOMPARE(entity.getParam(QStringLiteral("Rate"))->raw(), QStringLiteral("3"));
    QCOMPARE(int(*entity.getParam(QStringLiteral("rate"))), 3);
    // The older entry is still visited by the check.
    QVERIFY(!entity.paramsOk());
}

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

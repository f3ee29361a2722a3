/*
 * Checks how the manager picks a converter for two argument types, from the reading of signature
 * texts up to values that travel between devices. A TypePair is the key: the early tests fix how
 * it is cut out of two signatures and how pairs compare, and the later ones rely on this when they
 * list the table, register into it and connect. The tests that connect register a ports device
 * type, create "a" and "b", call connectDevices() and then look at the converter made or at what
 * "b" received. Managers are local to each test, so registrations do not leak from one test into
 * another.
 */
#include "manager/devicemanager.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "model/typepair.h"
#include "model/valueconverters.h"

#include <memory>

namespace {

// Keeps the order of the list and the side on which each type is stored, so one compare checks
// both. Equality of the pairs themselves would not do, because their order treats swapped sides as
// the same.
QStringList pairTexts(const QList<TypePair>& pairs)
{
    QStringList texts;
    for (const TypePair& pair : pairs)
        texts << pair.firstType + QLatin1Char('|') + pair.secondType;
    return texts;
}

// Two pairs are one map key when neither sorts before the other, which is how an ordered map
// recognises a duplicate.
bool equivalent(const TypePair& left, const TypePair& right)
{
    return !(left < right) && !(right < left);
}

/// Gives the test the manager's converter objects.
class ConverterManager : public DeviceManager
{
public:
    // The false leaves multithreading off, so the devices stay in the test's thread.
    ConverterManager() : DeviceManager(false) {}
    using DeviceManager::m_converters;
    using DeviceManager::m_converterUseCounts;
};

} // namespace

// QtTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending.
class TestConverterTable : public QObject
{
    Q_OBJECT

private slots:
    void argumentTextsOfSignatures_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");

        QTest::newRow("one argument each") << "output(double)" << "input(int)" << "double" << "int";
        QTest::newRow("no arguments is void") << "update()" << "input(bool)" << "void" << "bool";
        QTest::newRow("two arguments keep their comma")
            << "output(double,double)" << "input(double)" << "double,double" << "double";
        // The texts are not normalised as Qt does for signatures: "const QString&" is not cut down
        // to "QString", so the two spellings make different keys.
        QTest::newRow("written types stay as written")
            << "output(const QString&)" << "input(QString)" << "const QString&" << "QString";
        // Malformed signatures are no error. Without "(" the whole text is the argument text, and
        // without ")" it runs to the end, so "output(dou" gives "dou".
        QTest::newRow("no parentheses keeps the whole text") << "output" << "input(int)" << "output" << "int";
        QTest::newRow("no closing parenthesis keeps the rest") << "output(dou" << "input(int)" << "dou" << "int";
    }

    void argumentTextsOfSignatures()
    {
        QFETCH(QString, signal);
        QFETCH(QString, slot);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const TypePair pair = TypePair::createFromSignatures(signal, slot);
        QCOMPARE(pair.firstType, first);
        QCOMPARE(pair.secondType, second);
    }

    void orderIgnoresSidesButNotSpelling()
    {
        // Swapped sides must count as one key, because a single table entry serves both directions
        // of a conversion.
        QVERIFY(equivalent(TypePair("int", "double"), TypePair("double", "int")));
        QVERIFY(!equivalent(TypePair("double", "int"), TypePair("double", "bool")));
        QVERIFY(!equivalent(TypePair("const QString&", "int"), TypePair("QString", "int")));
        // Capitals sort before small letters.
        QVERIFY(TypePair("QVariant", "int") < TypePair("double", "int"));
        QVERIFY(!(TypePair("double", "int") < TypePair("QVariant", "int")));
    }

    void builtInTableInMapOrder()
    {
        DeviceManager manager(false);
        // The order follows the smaller type name of each pair, then the larger, whatever side
        // they are stored on: "QVariant|DoubleVec" leads because DoubleVec sorts first, and
        // "double|bool" precedes "double|int" because bool sorts before double.
        QCOMPARE(pairTexts(manager.getConverterTypes()),
                 (QStringList{"QVariant|DoubleVec", "QByteArray|QString", "QVariant|QByteArray", "QVariant|QString",
                              "QVariant|bool", "QVariant|double", "QVariant|int", "double|bool", "double|int"}));
    }

    void refusedRegistrationsKeepTheTable()
    {
        DeviceManager manager(false);
        const QStringList before = pairTexts(manager.getConverterTypes());

        // The table holds this pair as QByteArray|QString, so the swapped form is a duplicate. The
        // message shows the sides as the caller gave them. ignoreMessage() has to come before the
        // call, and the test fails if the message does not appear.
        QTest::ignoreMessage(
            QtWarningMsg, "DeviceManager can not register converter \"QString<>QByteArray\", because it already exists");
        manager.registerConverterType<DoubleToIntConverter>(TypePair("QString", "QByteArray"));
        QTest::ignoreMessage(QtWarningMsg,
                             "DeviceManager can not register converter with same processed data types: \"int\"");
        manager.registerConverterType<DoubleToIntConverter>(TypePair("int", "int"));
        QCOMPARE(pairTexts(manager.getConverterTypes()), before);

        // The first registration of the pair still makes the converters.
        ConverterManager probe;
        probe.registerDeviceType<TypedPortsDevice>(QStringLiteral("ports"));
        probe.createDevice(QStringLiteral("ports"), QStringLiteral("a"), false);
        probe.createDevice(QStringLiteral("ports"), QStringLiteral("b"), false);
        probe.registerConverterType<DoubleToIntConverter>(TypePair("QString", "QByteArray"));
        probe.connectDevices("a", "b", "send(QString)", "take(QByteArray)");
        // The key is the sender's name, its method and both types. value() gives null for a
        // missing key and the cast gives null for another class, so the check below catches both.
        // BytesToStringConverter also serves this text to bytes direction.
        BaseConverter* converter = probe.m_converters.value(QStringLiteral("a_send(QString_to_QByteArray)"));
        QVERIFY(qobject_cast<BytesToStringConverter*>(converter));
    }

    void registeredConverterIsUsed()
    {
        // Registers a class for a pair that the table already holds with its sides swapped, then
        // sends a bool to a QVariant port to see that the value still arrives unchanged.
        ConverterManager manager;
        manager.registerDeviceType<TypedPortsDevice>(QStringLiteral("ports"));
        // static_cast does no check at run time. It is right here because "ports" was registered
        // for TypedPortsDevice just before.
        auto* sender = static_cast<TypedPortsDevice*>(manager.createDevice("ports", "a", false));
        auto* receiver = static_cast<TypedPortsDevice*>(manager.createDevice("ports", "b", false));
        manager.registerConverterType<VariantToIntConverter>(TypePair("bool", "QVariant"));
        // The pair (bool, QVariant) is already there as (QVariant, bool).
        QCOMPARE(manager.getConverterTypes().size(), 9);

        manager.connectDevices("a", "b", "send(bool)", "take(QVariant)");
        sender->sendAs("bool", true);
        QCOMPARE(receiver->received.size(), 1);
        QCOMPARE(receiver->received.first().type, QStringLiteral("QVariant"));
        QCOMPARE(receiver->received.first().value, QVariant(true));
    }

    // Every converter of the table, in both directions, through a real
    // connection between two devices.
    void everyConverterBothWays_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QVariant>("sent");
        QTest::addColumn<QVariant>("expected");

        // A vector crosses into a QVariant as a list of doubles, not as a wrapped DoubleVec, so
        // the two vector rows need both forms of the same samples.
        const DoubleVec samples(QVector<double>{1.5, -2.0});
        const QVariant sampleList = QVariantList{1.5, -2.0};

        QTest::newRow("bytes to text") << "QByteArray" << "QString" << QVariant(QByteArray("abc")) << QVariant("abc");
        // Three characters become five bytes, since each accented letter takes two bytes in UTF-8.
        // A Latin-1 conversion would give three bytes and fail this row.
        QTest::newRow("text to bytes") << "QString" << "QByteArray" << QVariant(QString::fromUtf8("\xc3\xa9t\xc3\xa9"))
                                       << QVariant(QByteArray("\xc3\xa9t\xc3\xa9"));
        // The fraction is cut off towards zero: rounding or flooring -2.7 would give -3.
        QTest::newRow("double to int") << "double" << "int" << QVariant(-2.7) << QVariant(-2);
        QTest::newRow("int to double") << "int" << "double" << QVariant(3) << QVariant(3.0);
        // Anything but zero counts as true. Going through int first would turn 0.5 into 0 and so
        // into false.
        QTest::newRow("double to bool") << "double" << "bool" << QVariant(0.5) << QVariant(true);
        QTest::newRow("bool to double") << "bool" << "double" << QVariant(true) << QVariant(1.0);
        QTest::newRow("variant to bool") << "QVariant" << "bool" << QVariant(true) << QVariant(true);
        QTest::newRow("bool to variant") << "bool" << "QVariant" << QVariant(false) << QVariant(false);
        QTest::newRow("variant to bytes") << "QVariant" << "QByteArray" << QVariant(QByteArray("\x01\x02"))
                                          << QVariant(QByteArray("\x01\x02"));
        QTest::newRow("bytes to variant") << "QByteArray" << "QVariant" << QVariant(QByteArray("xy"))
                                          << QVariant(QByteArray("xy"));
        QTest::newRow("variant to double") << "QVariant" << "double" << QVariant(2.25) << QVariant(2.25);
        QTest::newRow("double to variant") << "double" << "QVariant" << QVariant(-0.5) << QVariant(-0.5);
        QTest::newRow("variant to vector") << "QVariant" << "DoubleVec" << sampleList
                                           << QVariant::fromValue(samples);
        QTest::newRow("vector to variant") << "DoubleVec" << "QVariant" << QVariant::fromValue(samples) << sampleList;
        QTest::newRow("variant to int") << "QVariant" << "int" << QVariant(42) << QVariant(42);
        QTest::newRow("int to variant") << "int" << "QVariant" << QVariant(-7) << QVariant(-7);
        QTest::newRow("variant to text") << "QVariant" << "QString" << QVariant("word") << QVariant("word");
        QTest::newRow("text to variant") << "QString" << "QVariant" << QVariant("word") << QVariant("word");
    }

    void everyConverterBothWays()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QVariant, sent);
        QFETCH(QVariant, expected);

        ConverterManager manager;
        manager.registerDeviceType<TypedPortsDevice>(QStringLiteral("ports"));
        auto* sender = static_cast<TypedPortsDevice*>(manager.createDevice("ports", "a", false));
        auto* receiver = static_cast<TypedPortsDevice*>(manager.createDevice("ports", "b", false));

        manager.connectDevices("a", "b", "send(" + from + ")", "take(" + to + ")");
        // For double to int this is "a_send(double_to_int)". The types stand in sending order,
        // whatever side the table keeps them on.
        const QString name = "a_send(" + from + "_to_" + to + ")";
        QVERIFY2(manager.m_converters.contains(name), qPrintable(name));
        // With the sender as its QObject parent, the converter is deleted together with the
        // sending device.
        QCOMPARE(manager.m_converters.value(name)->parent(), sender);

        sender->sendAs(from, sent);
        // No event loop runs between sending and this check, so the value has to pass through the
        // converter within the sendAs() call.
        QCOMPARE(receiver->received.size(), 1);
        QCOMPARE(receiver->received.first().type, to);
        const QVariant arrived = receiver->received.first().value;
        // DoubleVec is a custom type, so the values are taken out and compared with their own
        // operator instead of by QVariant's rules for such types.
        if (to == QLatin1String("DoubleVec"))
            QCOMPARE(arrived.value<DoubleVec>(), expected.value<DoubleVec>());
        else
            QCOMPARE(arrived, expected);
    }
};

QUARN_TEST_MAIN(TestConverterTable)
#include "tst_convertertable.moc"

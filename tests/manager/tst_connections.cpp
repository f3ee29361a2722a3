/*
 * Tests how DeviceManager makes, records, finds and breaks connections between devices. A
 * connection leaves a record at both ends; when the argument types differ, a converter object
 * owned by the sender stands between signal and slot and is shared and counted by its receivers.
 * The tests compare these records and counters with what arrives when a signal is emitted, since
 * either could be right without the other. init() builds a new manager for each test or data row,
 * so counters start afresh and short device names can be used again.
 */
#include "manager/devicemanager.h"
#include "manager/missingdeviceproxy.h"
#include "testdevices.h"
#include "testenvironment.h"
#include "model/valueconverters.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Upper limit for a wait that normally ends much sooner.
constexpr int waitMs = 5000;

/// Gives the test the manager's converter objects and connection counter.
class InspectableManager : public DeviceManager
{
public:
    // The using-declarations below make inherited members public in this class. The tests can then
    // read the counters and maps themselves, without a second copy of that state.
    InspectableManager() : DeviceManager(false) {}
    using DeviceManager::m_connectionCount;
    using DeviceManager::m_converters;
    using DeviceManager::m_converterUseCounts;
    using DeviceManager::addProxy;
    using DeviceManager::removeProxy;
};

// The device is the other end: the receiver in a list of outgoing connections, the sender in a
// list of incoming ones. One connection therefore has two different records, "r" in the sender's
// list and "src" in the receiver's.
Connection record(const QString& device, const QString& signal, const QString& slot)
{
    return Connection(device, signal, slot);
}

} // namespace

class TestConnections : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InspectableManager> m_manager;

    template <typename T>
    T* make(const QString& type, const QString& name)
    {
        // The cast is not checked, so T has to be the class registered for the type in init(), or
        // a base of it such as BaseDevice.
        return static_cast<T*>(m_manager->createDevice(type, name, false));
    }

private slots:
    void init()
    {
        // The type names given here are the ones the tests pass to make(). A new device class has
        // to be registered here before a test can create it.
        m_manager = std::make_unique<InspectableManager>();
        m_manager->registerDeviceType<TestDevice>(QStringLiteral("test"));
        m_manager->registerDeviceType<TypedPortsDevice>(QStringLiteral("ports"));
        m_manager->registerDeviceType<ChoiceDevice>(QStringLiteral("choice"));
        m_manager->registerDeviceType<DynamicSlotsDevice>(QStringLiteral("dynamic"));
        m_manager->registerDeviceType<ParamSenderDevice>(QStringLiteral("paramsender"));
    }

    // Runs after a failed check as well. Device pointers taken in a test are not to be used beyond
    // this point.
    void cleanup() { m_manager.reset(); }

    // Converters between a signal and slots of other argument types

    void receiversShareOneConverterUntilTheLastDisconnect()
    {
        auto* source = make<TestDevice>("test", "src");
        auto* first = make<TypedPortsDevice>("ports", "r1");
        auto* second = make<TypedPortsDevice>("ports", "r2");
        // The key consists of the sender, the signal's name and the two types. Neither receiver
        // nor slot is part of it, which is why both receivers find the same converter.
        const QString name = QStringLiteral("src_output(double_to_int)");

        m_manager->connectDevices("src", "r1", "output(double)", "take(int)");
        m_manager->connectDevices("src", "r2", "output(double)", "take(int)");
        QCOMPARE(m_manager->m_converters.size(), 1);
        // A QPointer turns null when its object is destroyed, so the test can tell later that the
        // converter is really gone and not just missing from the map.
        QPointer<BaseConverter> converter = m_manager->m_converters.value(name);
        QVERIFY(qobject_cast<DoubleToIntConverter*>(converter));
        QCOMPARE(converter->objectName(), name);
        QCOMPARE(converter->parent(), source);
        QCOMPARE(m_manager->m_converterUseCounts.value(name), 2);

        // 7.9 arrives as 7: the fraction is cut off, not rounded.
        emit source->output(7.9);
        QCOMPARE(first->received.size(), 1);
        QCOMPARE(second->received.size(), 1);
        QCOMPARE(second->received.first().value, QVariant(7));

        // One of two users leaves, so the count falls to 1 and the converter has to go on serving
        // r2.
        m_manager->disconnectDevices("src", "r1", "output(double)", "take(int)");
        QCOMPARE(m_manager->m_converterUseCounts.value(name), 1);
        emit source->output(1.0);
        QCOMPARE(first->received.size(), 1);
        QCOMPARE(second->received.size(), 2);

        m_manager->disconnectDevices("src", "r2", "output(double)", "take(int)");
        QVERIFY(!m_manager->m_converters.contains(name));
        QVERIFY(!m_manager->m_converterUseCounts.contains(name));
        // The maps are cleared at once, but the object may go later, so the check waits with the
        // event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(converter.isNull(), waitMs);
        emit source->output(2.0);
        QCOMPARE(second->received.size(), 2);
        QVERIFY(source->getOutgoingConnections().isEmpty());
    }

    void eachTypePairHasItsOwnConverter()
    {
        make<TestDevice>("test", "src");
        auto* receiver = make<ChoiceDevice>("choice", "c");
        m_manager->connectDevices("src", "c", "output(double)", "setCount(int)");
        m_manager->connectDevices("src", "c", "output(double)", "setFlag(bool)");
        // The keys are sorted before the comparison, so the test does not depend on the order of
        // the map.
        QStringList names = m_manager->m_converters.keys();
        names.sort();
        QCOMPARE(names, (QStringList{"src_output(double_to_bool)", "src_output(double_to_int)"}));
        emit static_cast<TestDevice*>(m_manager->getDevice("src"))->output(0.0);
        // Slots run in the order in which they were connected, so setCount comes first.
        QCOMPARE(receiver->calls, (QStringList{"setCount 0", "setFlag 0"}));
    }

    void refusedConnectionLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("slot");
        // In a converted pair the types differ, so a converter is involved; in a direct pair they
        // are the same. Both ways have to notice a missing method.
        QTest::newRow("converted pair, no such slot") << "output(double)" << "nosuch(int)";
        QTest::newRow("direct pair, no such slot") << "output(double)" << "nosuch(double)";
        QTest::newRow("converted pair, no such signal") << "nosuch(double)" << "setCount(int)";
    }

    void refusedConnectionLeavesNoTrace()
    {
        QFETCH(QString, signal);
        QFETCH(QString, slot);
        auto* source = make<TestDevice>("test", "src");
        auto* receiver = make<ChoiceDevice>("choice", "c");
        // Comes before the spy is set up, so nothing that the setup announces is counted as a
        // change.
        m_manager->initialise();
        QSignalSpy changes(m_manager.get(), &DeviceManager::deviceChanged);

        CapturedMessages log;
        m_manager->connectDevices("src", "c", signal, slot);
        // Said in the manager's words, naming the connection, not Qt's.
        const QRegularExpression refused(
            QStringLiteral("^warning: Connection c\\.\\S+ < src\\.\\S+ is not made: (src has no signal|c has no slot) "));
        QVERIFY(!log.problems().filter(refused).isEmpty());

        // A converter made on the way to the refusal must be gone from both maps, and below also
        // from the sender's children.
        QVERIFY(m_manager->m_converters.isEmpty());
        QVERIFY(m_manager->m_converterUseCounts.isEmpty());
        QVERIFY(source->findChildren<BaseConverter*>().isEmpty());
        QVERIFY(source->getOutgoingConnections().isEmpty());
        QVERIFY(receiver->getIncomingConnections().isEmpty());
        QCOMPARE(changes.count(), 0);
    }

    void secondIdenticalConnectionDeliversOnce()
    {
        auto* source = make<TestDevice>("test", "src");
        auto* receiver = make<TypedPortsDevice>("ports", "r");
        // The first round makes one direct and one converted connection; the second asks for the
        // same two again.
        for (int i = 0; i < 2; ++i) {
            m_manager->connectDevices("src", "r", "output(double)", "take(double)");
            m_manager->connectDevices("src", "r", "output(double)", "take(int)");
        }
        // The repeated request must not raise the count. At 2, a single disconnect would leave the
        // converter behind.
        QCOMPARE(m_manager->m_converterUseCounts.value("src_output(double_to_int)"), 1);
        emit source->output(4.0);
        // One emission gives two deliveries, one to take(double) and one to take(int). Doubled
        // connections would give four.
        QCOMPARE(receiver->received.size(), 2);

        // Without signal and slot, the call breaks all connections from src to r, the converted
        // one included.
        m_manager->disconnectDevices("src", "r");
        emit source->output(4.0);
        QCOMPARE(receiver->received.size(), 2);
        QVERIFY(m_manager->m_converters.isEmpty());
    }

    void repeatedConnectionOfABusySenderDeliversOnce()
    {
        // The sender feeds many receivers, some of them cut again, so its
        // records are long and hold removed places when the pair is made
        // again.
        auto* source = make<TestDevice>("test", "src");
        for (int i = 0; i < 30; ++i) {
            const QString name = QStringLiteral("other%1").arg(i);
            make<TypedPortsDevice>("ports", name);
            m_manager->connectDevices("src", name, "output(double)", "take(double)");
        }
        auto* receiver = make<TypedPortsDevice>("ports", "r");
        // Cuts other0, other3 and so on up to other27, ten receivers in all, which leaves 20.
        for (int i = 0; i < 30; i += 3)
            m_manager->disconnectDevices("src", QStringLiteral("other%1").arg(i));
        for (int i = 0; i < 2; ++i) {
            m_manager->connectDevices("src", "r", "output(double)", "take(double)");
            // Asking for a connection that stands already counts as success, although nothing new
            // is made.
            QVERIFY(m_manager->autoConnect("src", "r", "output(double)", "take(double)"));
        }
        emit source->output(4.0);
        QCOMPARE(receiver->received.size(), 1);

        const QSharedPointer<DeviceProxy> proxy = m_manager->getDeviceProxy("src");
        QVERIFY(proxy->hasOutgoingConnection(record("r", "output(double)", "take(double)")));
        QVERIFY(!proxy->hasOutgoingConnection(record("other0", "output(double)", "take(double)")));
        // 30 receivers less the 10 cut ones, plus r, give 21. A pair recorded twice would show
        // here as more.
        QCOMPARE(proxy->getOutgoingConnections().size(), 21);
        // The list keeps the order in which connections were made, also after removals in its
        // middle.
        QCOMPARE(proxy->getOutgoingConnections().last(), record("r", "output(double)", "take(double)"));

        m_manager->disconnectDevices("src", "r");
        // A pair that was cut must count as new again. A stale entry for it would suppress this
        // connection, and the count would stay at 1.
        m_manager->connectDevices("src", "r", "output(double)", "take(double)");
        emit source->output(5.0);
        QCOMPARE(receiver->received.size(), 2);
    }

    void convertersFollowTheirRenamedSender()
    {
        auto* source = make<TestDevice>("test", "a");
        // The name is chosen with care: the keys of "a" begin with "a_", and so does
        // "a_b_output(double_to_int)". A rename that went by that beginning alone would change the
        // wrong converter as well.
        auto* other = make<TestDevice>("test", "a_b");
        auto* first = make<TypedPortsDevice>("ports", "r1");
        auto* second = make<TypedPortsDevice>("ports", "r2");
        m_manager->connectDevices("a", "r1", "output(double)", "take(int)");
        m_manager->connectDevices("a_b", "r1", "output(double)", "take(int)");

        QVERIFY(m_manager->renameDevice("a", "c"));
        QStringList names = m_manager->m_converters.keys();
        names.sort();
        // The converter of "a" has moved to its new key, and that of "a_b" has kept its own.
        QCOMPARE(names, (QStringList{"a_b_output(double_to_int)", "c_output(double_to_int)"}));

        // A new receiver of the renamed sender shares the same converter.
        m_manager->connectDevices("c", "r2", "output(double)", "take(int)");
        // Still two converters: r2 joined the renamed one, whose count rose from 1 to 2. Had the
        // key kept the old name, a third would have been made.
        QCOMPARE(m_manager->m_converters.size(), 2);
        QCOMPARE(m_manager->m_converterUseCounts.value("c_output(double_to_int)"), 2);
        emit source->output(3.0);
        QCOMPARE(first->received.size(), 1);
        QCOMPARE(second->received.size(), 1);

        // Both converted connections can still be broken.
        m_manager->disconnectDevices("c", "r1", "output(double)", "take(int)");
        m_manager->disconnectDevices("c", "r2", "output(double)", "take(int)");
        QVERIFY(!m_manager->m_converters.contains("c_output(double_to_int)"));
        emit source->output(3.0);
        QCOMPARE(first->received.size(), 1);
        QCOMPARE(second->received.size(), 1);
        // The other sender's converted connection to r1 has outlived the rename and both
        // disconnects.
        emit other->output(5.0);
        QCOMPARE(first->received.size(), 2);
    }

    void disconnectByNamesLeavesTheOtherDirection()
    {
        auto* a = make<TestDevice>("test", "a");
        auto* b = make<TestDevice>("test", "b");
        m_manager->connectDevices("a", "b", "output(double)", "input(double)");
        m_manager->connectDevices("a", "b", "value(int)", "setValue(int)");
        m_manager->connectDevices("b", "a", "output(double)", "input(double)");
        // A record that names the receiver in another letter case.
        m_manager->connectDevices("a", "B", "output(QString)", "input(QString)");
        // Three, not four: "B" names no device, because names are case-sensitive, so that request
        // leaves no record.
        QCOMPARE(a->getOutgoingConnections().size(), 3);

        // The order of the names counts: this breaks what runs from a to b, whatever the signal,
        // and leaves b to a alone.
        m_manager->disconnectDevices("a", "b");
        QVERIFY(a->getOutgoingConnections().isEmpty());
        QCOMPARE(b->getIncomingConnections(), QList<Connection>());
        QCOMPARE(a->getIncomingConnections(), QList<Connection>{record("b", "output(double)", "input(double)")});
        emit a->output(2.0);
        emit a->output(QStringLiteral("3"));
        // lastInput still has its starting value, so neither of the two emissions reached b.
        QCOMPARE(b->lastInput, 0.0);
        emit b->output(6.0);
        QCOMPARE(a->lastInput, 6.0);
    }

    void connectingAnnouncesBothEnds()
    {
        make<TestDevice>("test", "a");
        make<TestDevice>("test", "b");
        m_manager->initialise();
        QSignalSpy changes(m_manager.get(), &DeviceManager::deviceChanged);
        m_manager->connectDevices("a", "b", "output(double)", "input(double)");
        // One change for each end, the sender's first.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).first().toString(), QStringLiteral("a"));
        QCOMPARE(changes.at(1).first().toString(), QStringLiteral("b"));
    }

    // Choosing signal and slot pairs

    void findMatchingMethods_data()
    {
        // An empty pattern leaves the choice open, and a bare name such as "take" covers all its
        // overloads. The pairs are written with the slot first, "slot<signal", the same way round
        // as in a connection text.
        QTest::addColumn<QString>("receiverType");
        QTest::addColumn<QString>("senderType");
        QTest::addColumn<QString>("signalPattern");
        QTest::addColumn<QString>("slotPattern");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QStringList>("exact");
        QTest::addColumn<QStringList>("candidates");

        // The verdict tells how clear the choice is: 4 for several exact pairs, 3 for one, 2 when
        // one other pair stands out, 1 when several are equally good, and 0 for none. In these
        // rows the exact pairs join an output signal to an input slot of the same type. Candidates
        // are listed even when an exact pair decides.
        QTest::newRow("two exact pairs and one candidate")
            << "test" << "test" << "" << "" << 4
            << QStringList{"input(double)<output(double)", "input(QString)<output(QString)"}
            << QStringList{"setValue(int)<value(int)", "setValue(int)<output(double)", "input(double)<value(int)"};
        QTest::newRow("one exact pair, convertible pairs aside")
            << "test" << "test" << "output(double)" << "" << 3 << QStringList{"input(double)<output(double)"}
            << QStringList{"setValue(int)<output(double)"};
        // The types agree here too, yet value and setValue do not make an exact pair, so the
        // verdict is 2 and not 3.
        QTest::newRow("one candidate") << "test" << "test" << "value" << "setValue" << 2 << QStringList()
                                       << QStringList{"setValue(int)<value(int)"};
        QTest::newRow("one convertible pair") << "test" << "test" << "output" << "setValue" << 2 << QStringList()
                                              << QStringList{"setValue(int)<output(double)"};
        // Four pairs are possible, but just one needs no converter. It stands first in the list
        // and makes the choice clear, so the verdict is 2 in spite of the other three.
        QTest::newRow("a candidate before convertible pairs")
            << "ports" << "test" << "output(double)" << "take" << 2 << QStringList()
            << QStringList{"take(double)<output(double)", "take(int)<output(double)", "take(bool)<output(double)",
                           "take(QVariant)<output(double)"};
        // setLevel and setLimit both take the double as it is, so neither stands out and the
        // verdict falls to 1.
        QTest::newRow("two candidates") << "choice" << "test" << "output(double)" << "" << 1 << QStringList()
                                        << QStringList{"setLevel(double)<output(double)",
                                                       "setLimit(double)<output(double)",
                                                       "setCount(int)<output(double)",
                                                       "setFlag(bool)<output(double)"};
        QTest::newRow("several convertible pairs")
            << "choice" << "ports" << "send(QVariant)" << "" << 1 << QStringList()
            << QStringList{"setLevel(double)<send(QVariant)", "setLimit(double)<send(QVariant)",
                           "setCount(int)<send(QVariant)", "setFlag(bool)<send(QVariant)"};
        QTest::newRow("nothing compatible") << "choice" << "test" << "output(QString)" << "" << 0 << QStringList()
                                            << QStringList();
        QTest::newRow("base slots hidden from an ordinary sender")
            << "test" << "test" << "output(QString)" << "setParam" << 0 << QStringList() << QStringList();
    }

    void findMatchingMethods()
    {
        QFETCH(QString, receiverType);
        QFETCH(QString, senderType);
        QFETCH(QString, signalPattern);
        QFETCH(QString, slotPattern);
        // BaseDevice serves as the common type, since the class changes from row to row and just
        // the names are needed.
        make<BaseDevice>(receiverType, "r");
        make<BaseDevice>(senderType, "s");

        QStringList exact;
        QStringList candidates;
        // The sender comes first in the call, while the data rows and the pair texts begin with
        // the receiver.
        const int verdict = m_manager->findMatchingMethods("s", "r", signalPattern, slotPattern, &exact, &candidates);
        QTEST(verdict, "verdict");
        QTEST(exact, "exact");
        QTEST(candidates, "candidates");
        // Both lists are optional: passing null must neither crash nor change the verdict.
        QCOMPARE(m_manager->findMatchingMethods("s", "r", signalPattern, slotPattern, nullptr, nullptr), verdict);
    }

    void systemDeviceReachesBaseSlots()
    {
        make<ParamSenderDevice>("paramsender", "sys");
        make<TestDevice>("test", "t");
        QStringList exact;
        QStringList candidates;
        // The same base slot is open to this sender without a converter, as the single candidate,
        // hence verdict 2.
        QCOMPARE(m_manager->findMatchingMethods("sys", "t", "", "setParam", &exact, &candidates), 2);
        QCOMPARE(candidates, QStringList{"setParam(QString,QString)<changeParam(QString,QString)"});
    }

    void autoConnectMakesTheChosenPairs()
    {
        auto* source = make<TestDevice>("test", "s");
        auto* target = make<TestDevice>("test", "r");
        auto* choice = make<ChoiceDevice>("choice", "c");

        // Several exact pairs, verdict 4, are all connected, one for the double and one for the
        // QString. The convertible candidates are left out, so the count is 2.
        QVERIFY(m_manager->autoConnect("s", "r", "", ""));
        QCOMPARE(m_manager->m_connectionCount, 2);
        QCOMPARE(target->getIncomingConnections(),
                 (QList<Connection>{record("s", "output(double)", "input(double)"),
                                    record("s", "output(QString)", "input(QString)")}));

        // With the bare name "output", the double overload is the one that can be converted for
        // setCount(int). This makes one more connection and brings the count to 3.
        QVERIFY(m_manager->autoConnect("s", "c", "output", "setCount"));
        QCOMPARE(m_manager->m_connectionCount, 3);
        emit source->output(2.5);
        QCOMPARE(target->lastInput, 2.5);
        // 2.5 reaches the int slot as 2, while the direct connection above delivers it whole.
        QCOMPARE(choice->calls, QStringList{"setCount 2"});

        // Pairs that stand already are not made or counted again.
        QVERIFY(m_manager->autoConnect("s", "r", "", ""));
        QCOMPARE(m_manager->m_connectionCount, 3);
    }

    void autoConnectRefusals_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("slot");
        // The messages are compared as whole texts, so a change of wording in the manager has to
        // be made here too.
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("receiver missing")
            << "s" << "ghost" << "" << ""
            << QStringList{"critical: Error while connecting s to ghost: device ghost does not exist!"};
        // The space at the end belongs to the expected text. It is the same space that separates
        // the two parts when both devices are missing.
        QTest::newRow("sender missing")
            << "ghost" << "c" << "" << ""
            << QStringList{"critical: Error while connecting ghost to c: device ghost does not exist! "};
        QTest::newRow("both missing") << "x" << "y" << "" << ""
                                      << QStringList{"critical: Error while connecting x to y: device x does not "
                                                     "exist! device y does not exist!"};
        QTest::newRow("nothing compatible")
            << "s" << "c" << "output(QString)" << ""
            << QStringList{"warning: No compatible interface in connection: c < s.output(QString)"};
        // The sender "S" is refused rather than matched to "s", but the message points to the near
        // name.
        QTest::newRow("sender named in another letter case")
            << "S" << "c" << "" << ""
            << QStringList{"critical: Error while connecting S to c: no device is named S (names are "
                           "case-sensitive); s differs only in letter case! "};
        QTest::newRow("receiver named in another letter case")
            << "s" << "C" << "output(double)" << ""
            << QStringList{"critical: Error while connecting s to C: no device is named C (names are "
                           "case-sensitive); c differs only in letter case!"};
        // The mistyped slot gives its argument type, so just the slots taking a double are
        // offered. The row further down without arguments gets the full list.
        QTest::newRow("mistyped slot lists the slots of its argument type")
            << "s" << "c" << "output(double)" << "setLevell(double)"
            << QStringList{"warning: No compatible interface in connection: c.setLevell(double) < s.output(double); "
                           "c has no slot setLevell(double); its slots taking (double): setLevel(double), "
                           "setLimit(double)"};
        // When both names are wrong, both are explained in one message, the slot before the
        // signal.
        QTest::newRow("mistyped signal and a slot type nobody takes")
            << "s" << "c" << "outptu(double)" << "setLevel(QString)"
            << QStringList{"warning: No compatible interface in connection: c.setLevel(QString) < s.outptu(double); "
                           "c has no slot setLevel(QString), and no slots taking (QString); "
                           "s has no signal outptu(double); its signals taking (double): output(double)"};
        QTest::newRow("mistyped name without arguments lists every slot")
            << "s" << "c" << "output(double)" << "level"
            << QStringList{"warning: No compatible interface in connection: c.level < s.output(double); "
                           "c has no slot level; its slots: setLevel(double), setLimit(double), setCount(int), "
                           "setFlag(bool)"};
        // Both methods exist but stand on the wrong sides, so the message explains the order
        // instead of listing similar names.
        QTest::newRow("signal and slot swapped")
            << "c" << "s" << "setLevel(double)" << "output(double)"
            << QStringList{"warning: Connection s.output(double) < c.setLevel(double) is not made: setLevel(double) is "
                           "a slot of c, not a signal, and output(double) is a signal of s, not a slot; a connection "
                           "names the slot on the left and the signal on the right"};
        // Here both methods exist and are on the right sides. The message then lists partners for
        // each of them, counting those that need a converter, such as value(int) for a double
        // slot.
        QTest::newRow("types that do not fit name the methods that would")
            << "s" << "c" << "output(QString)" << "setLevel(double)"
            << QStringList{"warning: No compatible interface in connection: c.setLevel(double) < s.output(QString); "
                           "output(QString) sends (QString), and setLevel(double) takes (double): no converter turns "
                           "one into the other; slots of c that output(QString) would feed: none; signals of s that "
                           "would feed setLevel(double): output(double), value(int)"};
        // The pairs stand in the order findMatchingMethods() gives them, direct ones before those
        // through a converter. The quoted texts at the end name slot and signal in full, in the
        // form the message asks for.
        QTest::newRow("ambiguous")
            << "s" << "c" << "output(double)" << ""
            << QStringList{"warning: Ambiguous connection: c<s. Candidates are: the slot setLevel(double) fed by the "
                           "signal output(double); the slot setLimit(double) fed by the signal output(double); the "
                           "slot setCount(int) fed by the signal output(double) through a converter; the slot "
                           "setFlag(bool) fed by the signal output(double) through a converter. Nothing is "
                           "connected; name the slot and the signal in full to choose one: "
                           "\"c.setLevel(double) < s.output(double)\" or \"c.setLimit(double) < s.output(double)\" or "
                           "\"c.setCount(int) < s.output(double)\" or \"c.setFlag(bool) < s.output(double)\""};
    }

    void autoConnectRefusals()
    {
        QFETCH(QString, sender);
        QFETCH(QString, receiver);
        QFETCH(QString, signal);
        QFETCH(QString, slot);
        auto* source = make<TestDevice>("test", "s");
        auto* choice = make<ChoiceDevice>("choice", "c");

        CapturedMessages log;
        QVERIFY(!m_manager->autoConnect(sender, receiver, signal, slot));
        // Compares the whole list of captured problems, so an additional warning fails the row as
        // well.
        QTEST(log.problems(), "messages");
        QCOMPARE(m_manager->m_connectionCount, 0);
        // Both ends are checked in each row, also where another device was named, so a record that
        // landed on a bystander would show.
        QVERIFY(source->getOutgoingConnections().isEmpty());
        QVERIFY(choice->getIncomingConnections().isEmpty());
    }

    void placeholderKeepsItsRecordsOnly()
    {
        auto* source = make<TestDevice>("test", "s");
        DeviceInfo entry;
        entry.name = QStringLiteral("ghost");
        entry.type = QStringLiteral("unknownType");
        // The placeholder stands in for a device whose type is unknown: it has a name and records
        // but no signals or slots.
        const QSharedPointer<DeviceProxy> placeholder(new MissingDeviceProxy(entry, m_manager.get()));
        m_manager->removeProxy(m_manager->getDeviceProxy("ghost"));
        m_manager->addProxy(placeholder);

        // Counts as success although ghost has no slot to check: the signal and slot are recorded
        // as they were named.
        QVERIFY(m_manager->autoConnect("s", "ghost", "output(double)", "input(double)"));
        // A record with a placeholder is not a working connection and is not counted as one.
        QCOMPARE(m_manager->m_connectionCount, 0);
        QCOMPARE(source->getOutgoingConnections(),
                 QList<Connection>{record("ghost", "output(double)", "input(double)")});
        QCOMPARE(placeholder->getIncomingConnections(),
                 QList<Connection>{record("s", "output(double)", "input(double)")});
        QVERIFY(m_manager->m_converters.isEmpty());

        // Breaking the pair clears the records at both ends, although no signal and slot were
        // joined.
        m_manager->disconnectDevices("s", "ghost");
        QVERIFY(source->getOutgoingConnections().isEmpty());
        QVERIFY(placeholder->getIncomingConnections().isEmpty());
    }

    // Devices whose methods change at run time

    void withdrawnSlotLosesOnlyItsConnections()
    {
        auto* source = make<TestDevice>("test", "s");
        auto* sys = make<ParamSenderDevice>("paramsender", "sys");
        auto* dynamic = make<DynamicSlotsDevice>("dynamic", "d");
        // Three connections lead into d and one leads out. The first two share the sender and the
        // signal, so removing one by sender or signal alone would take the other with it.
        m_manager->connectDevices("s", "d", "output(double)", "input2(double)");
        m_manager->connectDevices("s", "d", "output(double)", "input(double)");
        m_manager->connectDevices("sys", "d", "changeParam(QString,QString)", "setParam(QString,QString)");
        m_manager->connectDevices("d", "s", "output(double)", "input(double)");
        QCOMPARE(dynamic->getIncomingConnections().size(), 3);

        dynamic->withdrawInput2();
        // The record for input2 is gone and the other two keep their order.
        QCOMPARE(dynamic->getIncomingConnections(),
                 (QList<Connection>{record("s", "output(double)", "input(double)"),
                                    record("sys", "changeParam(QString,QString)", "setParam(QString,QString)")}));
        // The sender's list has to change too, or it would go on naming a slot that no longer
        // exists.
        QCOMPARE(source->getOutgoingConnections(), QList<Connection>{record("d", "output(double)", "input(double)")});
        QCOMPARE(dynamic->getOutgoingConnections().size(), 1);

        // One emission tests both sides: input2 must stay silent while input, fed by the same
        // signal, still gets the value.
        emit source->output(8.0);
        QCOMPARE(dynamic->input2Calls, 0);
        QCOMPARE(dynamic->lastInput, 8.0);
        // The system device's connection to the base slot has survived as well, which shows in the
        // changed parameter.
        emit sys->changeParam(QStringLiteral("gain"), QStringLiteral("5"));
        QCOMPARE(dynamic->getParam(QStringLiteral("gain"))->raw(), QStringLiteral("5"));
    }
};

QUARN_TEST_MAIN(TestConnections)
#include "tst_connections.moc"

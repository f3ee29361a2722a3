// The router: its polling cycle, time-outs, priorities and channel methods,
// through real managers with deferred connections and small protocol and
// transport devices, and driven directly where the order of calls matters.

#include "configfixture.h"
#include "ptypair.h"
#include "devices/general/scheduledtimer.h"
#include "devices/routing/routerchannel.h"
#include "devices/routing/routerdevice.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

/// What the protocol devices of one test did: "update <address>",
/// "answer <address>" and "foreign <address>", with the time of each.
class Journal
{
public:
    // Clears the entries and restarts the clock under one lock, so the times of all later entries
    // count from the same moment.
    static void reset()
    {
        QMutexLocker lock(&mutex());
        entries().clear();
        clock().start();
    }
    static void add(const QString& entry)
    {
        QMutexLocker lock(&mutex());
        // The time is taken while the lock is held, so the times never decrease along the list
        // even when several threads add entries.
        entries().append({entry, clock().nsecsElapsed()});
    }
    static QList<QPair<QString, qint64>> all()
    {
        // Returns a copy, so callers can walk through it without the lock while devices keep
        // adding entries.
        QMutexLocker lock(&mutex());
        return entries();
    }
    /// The addresses polled, in order.
    static QStringList updates()
    {
        QStringList result;
        for (const auto& entry : all()) {
            // "update " has seven characters, so mid(7) leaves the bare address.
            if (entry.first.startsWith(QLatin1String("update ")))
                result << entry.first.mid(7);
        }
        return result;
    }
    // Counts by the start of the entry: "answer" takes in every address, "answer a2" only one, as
    // long as no address such as a20 is in use.
    static int count(const QString& prefix)
    {
        int result = 0;
        for (const auto& entry : all())
            result += entry.first.startsWith(prefix) ? 1 : 0;
        return result;
    }

private:
    // The devices may run in worker threads, so the list and the clock behind the functions below
    // are touched only while this mutex is held.
    static QMutex& mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QList<QPair<QString, qint64>>& entries()
    {
        static QList<QPair<QString, qint64>> list;
        return list;
    }
    static QElapsedTimer& clock()
    {
        static QElapsedTimer timer;
        return timer;
    }
};

/// A protocol device: asked by `update()`, it writes "<address>:req"
/// (unless "silent"), and takes only answers that carry its own address.
class PollDevice : public BaseDevice
{
    Q_OBJECT
public:
    PollDevice()
    {
        addParam(QStringLiteral("address"), QStringLiteral("a"));
        addParam(QStringLiteral("silent"), QStringLiteral("false"));
    }
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override
    {
        // Parameters are copied into members here, so a changed parameter takes effect only at the
        // next initialisation.
        m_address = static_cast<QString>(*getParam(QStringLiteral("address")));
        m_silent = *getParam(QStringLiteral("silent"));
        return true;
    }

public slots:
    void update()
    {
        // Entered before the request is written, because the answer may arrive while the emission
        // is still running and would then stand ahead of its own poll.
        Journal::add(QStringLiteral("update ") + m_address);
        if (!m_silent)
            emit write(m_address.toLatin1() + ":req");
    }
    void read(QByteArray data)
    {
        // The colon belongs to the comparison: without it a device with the address "a1" would
        // also take "a10:ans" as its own.
        const bool own = data.startsWith(m_address.toLatin1() + ':');
        Journal::add((own ? QStringLiteral("answer ") : QStringLiteral("foreign ")) + m_address);
    }

signals:
    void write(QByteArray data);

private:
    QString m_address;
    bool m_silent = false;
};

/// A loopback transport: answers "<address>:req" with "<address>:ans", at
/// once, or after the delay "lateMs" for the address "late", never for the
/// address "mute".
class LoopbackTransport : public BaseDevice
{
    Q_OBJECT
public:
    LoopbackTransport()
    {
        // The empty defaults of "late" and "mute" switch the two special cases off, so by default
        // each request is answered at once.
        addParam(QStringLiteral("late"), QStringLiteral(""));
        addParam(QStringLiteral("lateMs"), QStringLiteral("0"));
        addParam(QStringLiteral("mute"), QStringLiteral(""));
    }
    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }
    bool initialise() override
    {
        m_late = static_cast<QString>(*getParam(QStringLiteral("late"))).toLatin1();
        m_lateMs = *getParam(QStringLiteral("lateMs"));
        m_mute = static_cast<QString>(*getParam(QStringLiteral("mute"))).toLatin1();
        return true;
    }

public slots:
    void write(QByteArray data)
    {
        // Everything before the colon is the address: "a2:req" gives "a2" and the answer "a2:ans".
        const QByteArray address = data.left(data.indexOf(':'));
        const QByteArray answer = address + ":ans";
        // Checked ahead of the delay, so an address given as both mute and late gets no answer at
        // all.
        if (!m_mute.isEmpty() && address == m_mute)
            return;
        // The transport is the context of the timer, so a delayed answer is dropped if the device
        // is gone by then. The answer is captured by value since the local is destroyed long
        // before the timer fires.
        if (!m_late.isEmpty() && address == m_late)
            QTimer::singleShot(m_lateMs, this, [this, answer] { emit output(answer); });
        else
            emit output(answer);
    }

signals:
    void output(QByteArray data);

private:
    QByteArray m_late;
    int m_lateMs = 0;
    QByteArray m_mute;
};

/// A configuration of a router "r" with one poll device "p<k>" (address
/// "a<k>") per channel and a loopback transport "t".
QByteArray routedConfig(int channels, const QString& routerParams, const QString& pollParams = QString(),
                        const QString& transportParams = QString(), const QString& transportType = QStringLiteral("loop"))
{
    // Each connection line names the receiving slot of the device first and the signal it listens
    // to second. The parameter texts are pasted in as they are, so callers must supply the four
    // blanks of indentation and the line break.
    QString text = QStringLiteral("t:\n  type: %1\n").arg(transportType);
    if (!transportParams.isEmpty())
        text += QStringLiteral("  params:\n") + transportParams;
    text += QStringLiteral("  connections:\n    this.write(QByteArray): r.write(QByteArray)\n");
    text += QStringLiteral("r:\n  type: Router\n  params:\n") + routerParams;
    text += QStringLiteral("  connections:\n    this.inputResponse(QByteArray): t.output(QByteArray)\n");
    // The requests of all poll devices enter the router through their numbered slots, p2.write to
    // n2write for example, which is how the router knows the channel.
    for (int k = 1; k <= channels; ++k)
        text += QStringLiteral("    this.n%1write(QByteArray): p%1.write(QByteArray)\n").arg(k);
    for (int k = 1; k <= channels; ++k) {
        text += QStringLiteral("p%1:\n  type: poll\n  params:\n    address: a%1\n").arg(k);
        // pollParams reaches one device only: in "p2:silent: true" the part up to the first colon
        // picks p2, and the remainder "silent: true" becomes a parameter line.
        if (pollParams.startsWith(QStringLiteral("p%1:").arg(k)))
            text += QStringLiteral("    ") + pollParams.mid(pollParams.indexOf(QLatin1Char(':')) + 1) +
                    QLatin1Char('\n');
        text += QStringLiteral("  connections:\n    this.update(): r.n%1update()\n"
                               "    this.read(QByteArray): r.n%1output(QByteArray)\n")
                    .arg(k);
    }
    return text.toUtf8();
}

std::unique_ptr<DeviceManager> routedManager(bool multithreaded)
{
    // The two types must be registered before a configuration is loaded, because routedConfig()
    // refers to them by the names "poll" and "loop".
    auto manager = std::make_unique<DeviceManager>(multithreaded);
    manager->registerDeviceType<PollDevice>(QStringLiteral("poll"));
    manager->registerDeviceType<LoopbackTransport>(QStringLiteral("loop"));
    return manager;
}

RouterChannel* channel(RouterDevice& router, int number)
{
    // getProvider() takes the name a second time because it rewrites that argument to the name
    // without the prefix; the result is not needed here. A number without a channel yields null.
    QString method = QStringLiteral("n%1update()").arg(number);
    return qobject_cast<RouterChannel*>(router.getProvider(method, method));
}

/// Answers every request of the router at once and records which channel
/// was polled, for a router driven without a manager.
void wireDirectly(RouterDevice& router, QStringList& order)
{
    // The channels exist only after initialisation, so this must be called after _initialise();
    // before that the loop runs zero times.
    for (int k = 1; k <= router.channelCount(); ++k) {
        RouterChannel* end = channel(router, k);
        // The list is captured by reference and has to live as long as the router keeps polling.
        // Each poll writes a request straight away, so no channel ever waits for its time-out.
        QObject::connect(end, &RouterChannel::update, &router, [end, k, &order] {
            order << QString::number(k);
            end->write(QByteArray::number(k));
        });
    }
    // The router's own request is fed back as its response, which completes the exchange without a
    // transport.
    QObject::connect(&router, &RouterDevice::write, &router, &RouterDevice::inputResponse);
}

void setParams(RouterDevice& router, const QStringList& params)
{
    for (const QString& pair : params) {
        // Splits at the first equals sign, so the value may hold commas, blanks or nothing.
        const int equals = pair.indexOf(QLatin1Char('='));
        router.setParam(pair.left(equals), pair.mid(equals + 1));
    }
}

} // namespace

class TestRouter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no entries carry over from
    // an earlier case.
    void init() { Journal::reset(); }
    void registration();
    void pollsInTurnWithDelay_data();
    void pollsInTurnWithDelay();
    void silentChannelsCostOneTimeout_data();
    void silentChannelsCostOneTimeout();
    void requestOfAnotherChannelIgnored();
    void priorities_data();
    void priorities();
    void validation_data();
    void validation();
    void fewerChannelsKeepTheRest();
    void channelPrefixes_data();
    void channelPrefixes();
    void signalsByPattern_data();
    void signalsByPattern();
    void failedReinitialisationStopsTheCycle();
    void lateAnswerReachesNextChannel();
    void overRealSerialLine();
};

void TestRouter::registration()
{
    DeviceManager manager(false);
    const DeviceTypeInfo info = manager.getDeviceTypeInfo(QStringLiteral("Router"));
    QCOMPARE(info.title, QStringLiteral("Router Device"));
    QCOMPARE(info.categories, QStringList{"IO"});
    QCOMPARE(info.connectionPolicy, DeviceTypeInfo::Deferred);
    // Deferred connections are the reason why the tests below wait for connections and polls
    // instead of expecting them right after loading.
    QCOMPARE(info.threadingPolicy, DeviceTypeInfo::SharedThread);

    RouterDevice router;
    QCOMPARE(router.getParam(QStringLiteral("Timeout"))->unit(), QStringLiteral("ms"));
    QCOMPARE(router.getParam(QStringLiteral("priorities"))->enabledConditions().value(QStringLiteral("usePriority")),
             QStringList{"true"});
    // Channels are created by initialisation, not by the constructor.
    QCOMPARE(router.channelCount(), 0);
}

void TestRouter::pollsInTurnWithDelay_data()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::newRow("single thread") << false;
    QTest::newRow("worker threads") << true;
}

void TestRouter::pollsInTurnWithDelay()
{
    QFETCH(bool, multithreaded);
    QTemporaryDir dir;
    auto manager = routedManager(multithreaded);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("router.yml")),
                            routedConfig(3, QStringLiteral("    devicesNumber: 3\n    Timeout: 50\n    delay: 5\n")));
    // With worker threads the cycle may start before every deferred
    // connection is made, so the order is read from the first full round.
    QTRY_VERIFY_WITH_TIMEOUT(Journal::updates().size() >= 10, QuarnTest::configWaitMs);
    const QStringList polled = Journal::updates();
    // Looks for the first a1 after the first a3, which skips a round that may lack a channel.
    // After a complete first round that is index 3, and seven entries from there end at index 9,
    // hence the wait for ten polls.
    const int start = polled.indexOf(QStringLiteral("a1"), polled.indexOf(QStringLiteral("a3")));
    QVERIFY(start >= 0);
    QCOMPARE(polled.mid(start, 7), (QStringList{"a1", "a2", "a3", "a1", "a2", "a3", "a1"}));
    // A foreign entry would mean that the router gave an answer to a channel other than the one
    // that asked.
    QCOMPARE(Journal::count(QStringLiteral("foreign")), 0);

    // Each answer is followed by the next poll only after the delay.
    const auto entries = Journal::all();
    int gaps = 0;
    for (int i = 1; i < entries.size(); ++i) {
        // Only an answer directly followed by a poll is measured; other neighbours, such as a poll
        // and its answer, say nothing about the delay.
        if (!entries.at(i).first.startsWith(QLatin1String("update")) ||
            !entries.at(i - 1).first.startsWith(QLatin1String("answer")))
            continue;
        const qint64 gap = entries.at(i).second - entries.at(i - 1).second;
        // In nanoseconds: 4 ms are demanded of a delay of 5 ms, which leaves room for the
        // granularity of the timer.
        QVERIFY2(gap >= 4'000'000, qPrintable(QString::number(gap)));
        ++gaps;
    }
    // Makes sure that pairs were found at all; without it the loop could pass without having
    // checked anything.
    QVERIFY(gaps >= 6);
}

void TestRouter::silentChannelsCostOneTimeout_data()
{
    QTest::addColumn<QString>("pollParams");
    QTest::addColumn<QString>("transportParams");
    // Two ways for channel 2 to stay silent: here its device never sends a request, in the next
    // row the request goes out but the transport does not answer. Either way only the time-out can
    // move the router on.
    QTest::newRow("device ignores update()") << "p2:silent: true" << "";
    QTest::newRow("answer never comes") << "" << "    mute: a2\n";
}

void TestRouter::silentChannelsCostOneTimeout()
{
    QFETCH(QString, pollParams);
    QFETCH(QString, transportParams);
    QTemporaryDir dir;
    auto manager = routedManager(false);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("silent.yml")),
                            routedConfig(3, QStringLiteral("    Timeout: 50\n    delay: 5\n"), pollParams,
                                         transportParams));
    QTRY_VERIFY_WITH_TIMEOUT(Journal::updates().size() >= 7, QuarnTest::configWaitMs);
    // With a single thread the order is checked from the very first poll, without searching for a
    // full round as the test above does.
    QCOMPARE(Journal::updates().mid(0, 7), (QStringList{"a1", "a2", "a3", "a1", "a2", "a3", "a1"}));
    QCOMPARE(Journal::count(QStringLiteral("answer a2")), 0);

    // From the poll of channel 2 to that of channel 3: the time-out and the
    // delay.
    const auto entries = Journal::all();
    // Holds the time of the latest poll of a2 and goes back to -1 once the next a3 has used it, so
    // each a3 is measured against the a2 before it.
    qint64 polledA2 = -1;
    for (const auto& entry : entries) {
        if (entry.first == QLatin1String("update a2"))
            polledA2 = entry.second;
        if (entry.first == QLatin1String("update a3") && polledA2 >= 0) {
            // 50'000'000 ns are the 50 ms of Timeout; the 5 ms of delay come on top but are not
            // insisted on.
            QVERIFY2(entry.second - polledA2 >= 50'000'000, qPrintable(QString::number(entry.second - polledA2)));
            polledA2 = -1;
        }
    }
}

void TestRouter::requestOfAnotherChannelIgnored()
{
    RouterDevice router;
    // The long time-out keeps channel 1's exchange open while the checks run. devicesNumber stays
    // at its default, which has to give at least two channels here.
    setParams(router, {"delay=0", "Timeout=1000"});
    QVERIFY(router._initialise());
    QSignalSpy written(&router, &RouterDevice::write);
    RouterChannel* first = channel(router, 1);
    RouterChannel* second = channel(router, 2);
    QVERIFY(first && second && first != second);
    // During channel 1's turn three requests are tried: the one of channel 2 is dropped, the first
    // of channel 1 goes out, and its second is dropped because a turn allows one request.
    connect(first, &RouterChannel::update, this, [first, second] {
        second->write("from 2");
        first->write("from 1");
        first->write("from 1 again");
    });
    QTRY_COMPARE(written.count(), 1);
    QCOMPARE(written.at(0).at(0).toByteArray(), QByteArray("from 1"));
    // Not polled yet: channel 2's request is ignored outside its turn.
    second->write("early");
    QCOMPARE(written.count(), 1);
}

void TestRouter::priorities_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("expected");
    // A priority of n means a poll in one pass out of n. With 1,1,2 channels 1 and 2 come in each
    // pass and channel 3 in every second one, which gives 1 2, then 1 2 3, and so on.
    QTest::newRow("1,1,2") << QStringList{"devicesNumber=3", "usePriority=true", "priorities=1,1,2"}
                           << "1 2 1 2 3 1 2 1 2 3";
    // Channel 2 has priority 3, so it appears once for every three polls of channel 1, at the end
    // of the third pass.
    QTest::newRow("1 and 3") << QStringList{"devicesNumber=2", "usePriority=true", "priorities=1,3"}
                             << "1 1 1 2 1 1 1 2";
    QTest::newRow("blank after the comma") << QStringList{"devicesNumber=2", "usePriority=true", "priorities=1, 2"}
                                           << "1 1 2 1 1 2";
    // Channel 1 has priority 3 and is still polled at the start; after that channel 2 gets its
    // three turns before channel 1 is due again.
    QTest::newRow("channel 1 first whatever its priority")
        << QStringList{"devicesNumber=2", "usePriority=true", "priorities=3,1"} << "1 2 2 2 1 2 2 2";
    // usePriority is not set, so the priorities are ignored and the channels simply take turns.
    QTest::newRow("without priorities") << QStringList{"devicesNumber=3", "priorities=5,5,5"} << "1 2 3 1 2 3";
    QTest::newRow("zero delay and timeout pass") << QStringList{"devicesNumber=2", "delay=0", "Timeout=0"}
                                                 << "1 2 1 2";
}

void TestRouter::priorities()
{
    QFETCH(QStringList, params);
    QFETCH(QString, expected);
    RouterDevice router;
    // The row's parameters come after the common ones and so replace them, as the last row does
    // with Timeout=0. The long common time-out ensures that the order comes from answers, not from
    // expired waits.
    setParams(router, QStringList{"delay=0", "Timeout=1000"} + params);
    QVERIFY2(router._initialise(), qPrintable(router.getError()));
    QStringList order;
    // Wired after _initialise(), when the channels exist, and before the event loop runs, so that
    // the first poll is already recorded.
    wireDirectly(router, order);
    const QStringList wanted = expected.split(QLatin1Char(' '));
    QTRY_VERIFY(order.size() >= wanted.size());
    // The cycle may have gone further than needed by now, so only the beginning of the list is
    // compared.
    QCOMPARE(order.mid(0, wanted.size()), wanted);
}

void TestRouter::validation_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("message");
    QTest::newRow("no devices") << QStringList{"devicesNumber=0"} << "Number of devices must be greater than 0";
    // Only negative values are refused: the last row of priorities_data() initialises with both
    // values at zero.
    QTest::newRow("negative timeout") << QStringList{"Timeout=-1"} << "Timeout and delay values must be greater than 0";
    QTest::newRow("negative delay") << QStringList{"delay=-5"} << "Timeout and delay values must be greater than 0";
    // The value is a single blank, which counts as empty just as no text at all would.
    QTest::newRow("empty priorities") << QStringList{"usePriority=true", "priorities= "}
                                      << "Priority string cannot be empty if the device is set to use priority";
    // The number of entries must equal devicesNumber; surplus entries are refused rather than
    // ignored.
    QTest::newRow("three priorities for two")
        << QStringList{"devicesNumber=2", "usePriority=true", "priorities=1,2,3"}
        << "Priority string must contain same number of comma separated digits as the number of devices";
    QTest::newRow("a letter") << QStringList{"devicesNumber=2", "usePriority=true", "priorities=1,x"}
                              << "Not all of priority numbers could be parsed";
    // Zero parses as a number but is refused by a check of its own, with a message that differs
    // from the one for a letter.
    QTest::newRow("a zero") << QStringList{"devicesNumber=2", "usePriority=true", "priorities=1,0"}
                            << "Priority number should be greater than 0";
}

void TestRouter::validation()
{
    QFETCH(QStringList, params);
    QFETCH(QString, message);
    RouterDevice router;
    setParams(router, params);
    QVERIFY(!router._initialise());
    QCOMPARE(router.getError(), message);
    QCOMPARE(router.getState(), BaseDevice::Failed);
}

void TestRouter::fewerChannelsKeepTheRest()
{
    QTemporaryDir dir;
    auto manager = routedManager(false);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("shrink.yml")),
                            routedConfig(3, QStringLiteral("    Timeout: 50\n    delay: 5\n")));
    auto* router = qobject_cast<RouterDevice*>(manager->getDevice(QStringLiteral("r")));
    QVERIFY(router);
    // Four incoming connections: the transport's output and one write from each of the three poll
    // devices.
    QTRY_COMPARE_WITH_TIMEOUT(router->getIncomingConnections().size(), 4, QuarnTest::configWaitMs);
    // Seven outgoing connections: the request to the transport, plus update and output for each of
    // three channels, 1 + 3 * 2.
    QTRY_COMPARE_WITH_TIMEOUT(router->getOutgoingConnections().size(), 7, QuarnTest::configWaitMs);
    // QPointer turns null when its object is deleted, which shows below whether a channel was kept
    // or destroyed.
    QPointer<RouterChannel> first = channel(*router, 1);
    QPointer<RouterChannel> second = channel(*router, 2);
    QPointer<RouterChannel> third = channel(*router, 3);
    QVERIFY(first && second && third);
    QSignalSpy changed(router, &BaseDevice::methodsChanged);

    manager->setDeviceParameter(QStringLiteral("r"), QStringLiteral("devicesNumber"), QStringLiteral("2"));
    // The new number of devices is only stored by the call above; the router acts on it when it is
    // initialised again.
    manager->reinitialiseDevice(QStringLiteral("r"));
    // The removed channel may be deleted only once the event loop runs, so its end is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!third, QuarnTest::configWaitMs);
    QCOMPARE(changed.count(), 1);
    // The remaining channels must be the same objects, not new ones with the same numbers, because
    // the connections of p1 and p2 are attached to them.
    QCOMPARE(channel(*router, 1), first.data());
    QCOMPARE(channel(*router, 2), second.data());
    QTRY_COMPARE_WITH_TIMEOUT(manager->getDevice(QStringLiteral("p3"))->getOutgoingConnections().size(), 0,
                              QuarnTest::configWaitMs);
    // p1 still receives update and output, and below p2 still has its write connected, so removing
    // channel 3 did not touch the others.
    QCOMPARE(manager->getDevice(QStringLiteral("p1"))->getIncomingConnections().size(), 2);
    QCOMPARE(manager->getDevice(QStringLiteral("p2"))->getOutgoingConnections().size(), 1);

    // The cycle goes on over the two channels that are left.
    Journal::reset();
    // Four answers are two rounds over two channels; the emptied journal holds no polls of channel
    // 3 from before the change.
    QTRY_VERIFY_WITH_TIMEOUT(Journal::count(QStringLiteral("answer")) >= 4, QuarnTest::configWaitMs);
    QCOMPARE(Journal::updates().mid(0, 4), (QStringList{"a1", "a2", "a1", "a2"}));
}

void TestRouter::channelPrefixes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("isSignal");
    QTest::addColumn<int>("expectedChannel"); // 0: the router, -1: none
    QTest::addColumn<QString>("expectedMethod");
    // The whole number counts: read as channel 1 this name would leave "2output(QByteArray)".
    QTest::newRow("n12 names channel 12") << "n12output(QByteArray)" << true << 12 << "output(QByteArray)";
    QTest::newRow("n1 names channel 1") << "n1update()" << true << 1 << "update()";
    QTest::newRow("n1 slot") << "n1write(QByteArray)" << false << 1 << "write(QByteArray)";
    // Channels are numbered from 1, so n0 names none. Where nothing is found the name must come
    // back unchanged, prefix included.
    QTest::newRow("n0 names none") << "n0update()" << true << -1 << "n0update()";
    QTest::newRow("n13 names none") << "n13write(QByteArray)" << false << -1 << "n13write(QByteArray)";
    // The channel has this signal, but the router does not offer it for connections; the last two
    // rows check the same for slots of the router itself.
    QTest::newRow("hidden channel signal") << "n1channelWritten(QByteArray)" << true << -1
                                           << "n1channelWritten(QByteArray)";
    QTest::newRow("router signal") << "write(QByteArray)" << true << 0 << "write(QByteArray)";
    QTest::newRow("router slot") << "inputResponse(QByteArray)" << false << 0 << "inputResponse(QByteArray)";
    QTest::newRow("hidden processState") << "processState()" << false << -1 << "processState()";
    QTest::newRow("hidden processChannelRequest") << "processChannelRequest(QByteArray,int)" << false << -1
                                                  << "processChannelRequest(QByteArray,int)";
}

void TestRouter::channelPrefixes()
{
    QFETCH(QString, method);
    QFETCH(bool, isSignal);
    QFETCH(int, expectedChannel);
    QFETCH(QString, expectedMethod);
    RouterDevice router;
    // Twelve channels bring in two-digit numbers, with which n1 is also the beginning of n10, n11
    // and n12.
    router.setParam(QStringLiteral("devicesNumber"), QStringLiteral("12"));
    QVERIFY(router._initialise());
    QCOMPARE(router.channelCount(), 12);

    // A copy, because the lookup strips the channel prefix from its second argument:
    // "n12output(QByteArray)" becomes "output(QByteArray)".
    QString name = method;
    QObject* target = isSignal ? router.getProvider(method, name) : router.getReceiver(method, name);
    if (expectedChannel < 0)
        QCOMPARE(target, nullptr);
    else if (expectedChannel == 0)
        QCOMPARE(target, &router);
    else
        QCOMPARE(target, channel(router, expectedChannel));
    QCOMPARE(name, expectedMethod);
    if (expectedChannel > 0) {
        QString prefixed = expectedMethod;
        // The index counts from zero while the prefix counts from one: channel 12 is index 11.
        // Putting the prefix back must restore the original name.
        router.prependIndexToMethod(expectedChannel - 1, prefixed);
        QCOMPARE(prefixed, method);
    }

    const QStringList slotList = router.getSlots();
    const QStringList signalList = router.getSignals();
    // One slot of the router and one per channel make 13; below, one signal of the router and two
    // per channel make 25.
    QCOMPARE(slotList.size(), 1 + 12);
    QCOMPARE(signalList.size(), 1 + 12 * 2);
    QCOMPARE(slotList.mid(0, 3), (QStringList{"inputResponse(QByteArray)", "n1write(QByteArray)", "n2write(QByteArray)"}));
    QCOMPARE(signalList.mid(0, 3), (QStringList{"write(QByteArray)", "n1update()", "n1output(QByteArray)"}));
    QCOMPARE(router.getSignals(QStringLiteral("n1")).size(), 2 + 3 * 2); // n1, n10, n11, n12
}

void TestRouter::signalsByPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one line's signal") << "n12output(QByteArray)" << QStringList{"n12output(QByteArray)"};
    QTest::newRow("a line's signals by their start") << "n1u" << QStringList{"n1update()"};
    // The pattern is matched against the start of the signature, so the parentheses may be left
    // out.
    QTest::newRow("a name without arguments") << "n2update" << QStringList{"n2update()"};
    QTest::newRow("a number only: every line it begins")
        << "n1" << QStringList{"n1update()",  "n1output(QByteArray)",  "n10update()", "n10output(QByteArray)",
                               "n11update()", "n11output(QByteArray)", "n12update()", "n12output(QByteArray)"};
    // Numbers match only as the router writes them, so "01" does not stand for channel 1.
    QTest::newRow("a leading zero") << "n01update()" << QStringList();
    QTest::newRow("no such line") << "n13update()" << QStringList();
    // The number does not fit into a 32-bit int and has to give an empty list, not some channel.
    QTest::newRow("a number beyond any") << "n99999999999update()" << QStringList();
    QTest::newRow("no number") << "nupdate()" << QStringList();
    QTest::newRow("the router's own") << "write(QByteArray)" << QStringList{"write(QByteArray)"};
}

void TestRouter::signalsByPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    RouterDevice router;
    router.setParam(QStringLiteral("devicesNumber"), QStringLiteral("12"));
    QVERIFY(router._initialise());
    // The order counts as well: by channel number, and within a channel update before output.
    QCOMPARE(router.getSignals(pattern), expected);
}

void TestRouter::failedReinitialisationStopsTheCycle()
{
    // A router whose initialisation fails after the cycle started stops it.
    {
        RouterDevice router;
        // The time-out is not a number, so initialisation fails, yet the channels have been
        // created by then: the spy below is attached to channel 1.
        setParams(router, {"delay=0", "Timeout=abc"});
        QVERIFY(!router._initialise());
        QSignalSpy polls(channel(router, 1), &RouterChannel::update);
        auto* timer = router.findChild<ScheduledTimer*>();
        QVERIFY(timer);
        // Awaited rather than checked at once, since the timer may still be active until the event
        // loop has run.
        QTRY_VERIFY(!timer->isActive());
        QCOMPARE(polls.count(), 0);
    }

    // Validation fails with no channels left while the cycle runs.
    RouterDevice router;
    // Nothing answers in this part, so the time-out of 1 ms is what drives the cycle from channel
    // to channel.
    setParams(router, {"delay=0", "Timeout=1"});
    QVERIFY(router._initialise());
    QSignalSpy polls(channel(router, 1), &RouterChannel::update);
    // Two polls prove that the cycle is running before the router is made to fail.
    QTRY_VERIFY(polls.count() >= 2);
    QPointer<RouterChannel> first = channel(router, 1);
    QSignalSpy changed(&router, &BaseDevice::methodsChanged);
    router.setParam(QStringLiteral("devicesNumber"), QStringLiteral("0"));
    // Initialises again while the cycle is active, without deinitialising first, so this call
    // itself has to stop the timer.
    QVERIFY(!router.initialise());
    QCOMPARE(router.getError(), QStringLiteral("Number of devices must be greater than 0"));
    // Losing the channels changes the list of methods, and this is announced once even though the
    // initialisation fails.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(router.channelCount(), 0);
    QTRY_VERIFY(!first);
    QVERIFY(!router.findChild<ScheduledTimer*>()->isActive());
    // A step of the cycle or an answer now finds no channel and does nothing.
    QVERIFY(QMetaObject::invokeMethod(&router, "processState"));
    router.inputResponse("late");
    // Neither the step nor the answer may start the timer again, or the cycle would go on without
    // channels.
    QVERIFY(!router.findChild<ScheduledTimer*>()->isActive());
    QVERIFY(router.getSignals().filter(QStringLiteral("n1")).isEmpty());
}

void TestRouter::lateAnswerReachesNextChannel()
{
    // Channel 1's answer comes after its time-out, while channel 2, whose
    // own answer never comes, waits: the router hands it to channel 2, whose
    // device sees another address in it and drops it.
    QTemporaryDir dir;
    auto manager = routedManager(true);
    // Counted from the poll of a1, its time-out ends at 50 ms and the delay puts the poll of a2 at
    // 55 ms. The late answer comes at 60 ms, inside channel 2's wait, which lasts until about 105
    // ms.
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("late.yml")),
                            routedConfig(2, QStringLiteral("    devicesNumber: 2\n    Timeout: 50\n    delay: 5\n"),
                                         QString(), QStringLiteral("    late: a1\n    lateMs: 60\n    mute: a2\n")));
    QTRY_VERIFY_WITH_TIMEOUT(Journal::count(QStringLiteral("foreign a2")) >= 1, QuarnTest::configWaitMs);
    // The answer carries a1's address, so p2 must enter it as foreign and never as its own.
    QCOMPARE(Journal::count(QStringLiteral("answer a2")), 0);
    QCOMPARE(Journal::count(QStringLiteral("foreign a1")), 0);
}

QUARN_TEST_MAIN(TestRouter)
// The whole cycle over a real serial transport on a pseudo-terminal, whose
// far end answers each request with its own address: every channel gets
// only its own answers, in turn. The waits are long, so that a loaded
// machine never lets an answer miss its exchange.
void TestRouter::overRealSerialLine()
{
    QuarnTest::PtyPair pair;
    QuarnTest::LinePeer peer(pair.peerPath());
    QVERIFY(peer.isOpen());
    // Turns "a1:req" into "a1:ans", the same answer the loopback transport gives, so the poll
    // devices need no change.
    peer.reply = [](const QByteArray& request) { return request.left(request.indexOf(':')) + ":ans"; };

    QTemporaryDir dir;
    auto manager = routedManager(true);
    // The transport parameters now go to a device of the type "serial", which opens the near end
    // of the pseudo-terminal; the rest of the configuration is the same as with the loopback.
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("serial.yml")),
                            routedConfig(3, QStringLiteral("    devicesNumber: 3\n    Timeout: 5000\n    delay: 1\n"),
                                         QString(),
                                         QStringLiteral("    address: %1\n    timeout: 2000\n").arg(pair.devicePath()),
                                         QStringLiteral("serial")));
    // Nine answers are three rounds over three channels.
    QTRY_VERIFY_WITH_TIMEOUT(Journal::count(QStringLiteral("answer")) >= 9, 4 * QuarnTest::configWaitMs);
    QCOMPARE(Journal::count(QStringLiteral("foreign")), 0);
    const QStringList polled = Journal::updates();
    // Starts at the first a1, because with worker threads the first round may lack it. From index
    // 2, for example, six polls end at index 7, still within the nine or more recorded.
    const int start = polled.indexOf(QStringLiteral("a1"));
    QVERIFY(start >= 0);
    QCOMPARE(polled.mid(start, 6), (QStringList{"a1", "a2", "a3", "a1", "a2", "a3"}));
    // Nine answers spread evenly would be three for each address; asking for two leaves room for
    // an incomplete round at either end.
    for (const QString address : {"a1", "a2", "a3"})
        QVERIFY(Journal::count(QStringLiteral("answer ") + address) >= 2);
}

#include "tst_router.moc"

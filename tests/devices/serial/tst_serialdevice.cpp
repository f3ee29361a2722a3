#include "devices/serial/modemdevice.h"
#include "devices/serial/serialdevice.h"
#include "model/zoevents.h"

#include "networkpeers.h"
#include "ptypair.h"
#include "testdevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <poll.h>

using QuarnTest::EventLog;
using QuarnTest::LinePeer;
using QuarnTest::PtyPair;

namespace {

/// A serial device in a thread of its own on one end of a pty pair, with a
/// peer on the other end.
struct Line
{
    explicit Line(const QMap<QString, QString>& params, bool startPair = true,
                  std::unique_ptr<SerialDevice> serial = nullptr)
        : pair(startPair)
    {
        device = serial ? std::move(serial) : std::make_unique<SerialDevice>();
        device->setObjectName(QStringLiteral("serial"));
        device->setParam(QStringLiteral("address"), pair.devicePath());
        for (auto it = params.begin(); it != params.end(); ++it)
            device->setParam(it.key(), it.value());
        if (startPair)
            peer = std::make_unique<LinePeer>(pair.peerPath());
        device->moveToThread(&thread);
        thread.start();
    }
    ~Line()
    {
        stop();
        device.reset();
    }
    /// Deinitialises the device and ends its thread: nothing emits after.
    void stop()
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(device.get(), "_deinitialise", Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    bool initialise()
    {
        bool ok = false;
        QMetaObject::invokeMethod(device.get(), "_initialise", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
        return ok;
    }
    void write(const QByteArray& data)
    {
        QMetaObject::invokeMethod(device.get(), "write", Qt::QueuedConnection, Q_ARG(QByteArray, data));
    }
    void connectWriter(ProtocolDevice& writer)
    {
        QObject::connect(&writer, &ProtocolDevice::write, device.get(), &SerialDevice::write);
        QObject::connect(device.get(), qOverload<QByteArray>(&SerialDevice::output), &writer, &ProtocolDevice::read);
        device->addOutgoingConnection(writer.objectName(), QStringLiteral("output(QByteArray)"),
                                      QStringLiteral("read(QByteArray)"));
    }

    PtyPair pair;
    std::unique_ptr<LinePeer> peer;
    QThread thread;
    std::unique_ptr<SerialDevice> device;
};

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

QByteArray burst(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((i * 7 + 3) & 0xff));
    return bytes;
}

QByteArray joined(const QSignalSpy& spy)
{
    QByteArray all;
    for (const QList<QVariant>& call : spy)
        all.append(call.at(0).toByteArray());
    return all;
}

/// Generous for a loaded machine; nothing waits this long when all is well.
constexpr int waitMs = 10000;

/// The descriptor by which this process holds `node` open, or -1.
int descriptorOf(const QString& node)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.symLinkTarget() == node)
            return entry.fileName().toInt();
    }
    return -1;
}

/// The process that made the link `path` (the socat of a pty pair), or -1.
qint64 processLinking(const QString& path)
{
    const QByteArray argument = "link=" + QFile::encodeName(path) + '\0';
    const QDir processes(QStringLiteral("/proc"));
    for (const QString& entry : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        QFile commandLine(processes.filePath(entry + QStringLiteral("/cmdline")));
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(argument))
            return pid;
    }
    return -1;
}

/// A line answered within 50 ms, and for a modem a command read of 20 ms.
QMap<QString, QString> pollParams(bool modem, const QString& blocking)
{
    QMap<QString, QString> params{{QStringLiteral("timeout"), QStringLiteral("50")},
                                  {QStringLiteral("blocking"), blocking}};
    if (modem)
        params.insert(QStringLiteral("readTimeout(ms)"), QStringLiteral("20"));
    return params;
}

/// Polls a line from another thread, as a graph's timer does: a request on
/// a serial line, a command on a modem. A poll is done when its exchange
/// (and for the modem, its command) is.
class Poller
{
public:
    Poller(Line& line, bool modem) : m_line(line), m_modem(modem)
    {
        if (modem) {
            line.peer->reply = [](const QByteArray&) { return QByteArrayLiteral("OK\r\n"); };
            QObject::connect(static_cast<ModemDevice*>(line.device.get()), &ModemDevice::answer, &m_context,
                             [this] { finished(); }, Qt::DirectConnection);
        } else {
            QObject::connect(line.device.get(), &SerialDevice::responseRatio, &m_context, [this] { finished(); },
                             Qt::DirectConnection);
        }
        QObject::connect(line.peer.get(), &LinePeer::requestReceived, &m_context,
                         [this](const QByteArray& request) { lastAnswer = m_line.peer->reply(request); });
    }
    void poll()
    {
        ++m_polls;
        if (m_modem)
            QMetaObject::invokeMethod(m_line.device.get(), "sendCommand", Qt::QueuedConnection, Q_ARG(ModemCMD, RX),
                                      Q_ARG(QString, QString::number(m_polls)));
        else
            m_line.write(QByteArray::number(m_polls) + ';');
    }
    bool waitDone() { return QTest::qWaitFor([this] { return m_done.loadAcquire() == m_polls; }, waitMs); }
    bool pollAndWait()
    {
        poll();
        return waitDone();
    }

    /// Runs in the line's thread as each poll is done.
    std::function<void()> onDone;
    /// The far end's answer to the last request it received.
    QByteArray lastAnswer;

private:
    void finished()
    {
        m_done.fetchAndAddOrdered(1);
        if (onDone)
            onDone();
    }

    Line& m_line;
    bool m_modem;
    int m_polls = 0;
    QAtomicInteger<int> m_done = 0;
    QObject m_context;
};

/// Polls a line whose thread is stalled, as a loaded host stalls it, while
/// an answer comes late: when the thread runs again, the late answer and the
/// next poll meet in one turn of its event loop. The poll's exchange takes
/// the answer, and the port's read notification, due from the same turn,
/// then finds nothing to read.
class StalledPolls
{
public:
    /// `staleError` is what a listener in the line's thread, the last code
    /// to run in each poll, leaves in errno.
    StalledPolls(Line& line, Poller& poller, int staleError) : m_line(line), m_poller(poller)
    {
        m_descriptor = descriptorOf(QFileInfo(line.pair.devicePath()).symLinkTarget());
        SerialDevice* device = line.device.get();
        poller.onDone = [this, device, staleError] {
            // Nothing a healthy line does before the event loop turns again
            // replaces it.
            errno = staleError;
            // From a timer, which the event loop serves after the calls
            // queued in the same turn: the stall ends with a poll queued
            // behind it.
            if (m_stallNext.testAndSetOrdered(1, 0))
                QTimer::singleShot(1, device, [this] { stall(); });
        };
    }
    ~StalledPolls() { m_poller.onDone = nullptr; }
    bool ready() const { return m_descriptor >= 0; }

    /// A poll answered at once.
    bool prompt()
    {
        m_line.peer->delayMs = 0;
        const int requests = m_line.peer->requests;
        return m_poller.pollAndWait() && QTest::qWaitFor([&] { return m_line.peer->requests == requests + 1; }, waitMs);
    }

    /// A poll answered only once it gave up and the line's thread stalled;
    /// the next poll, queued during the stall, gets a late answer too.
    bool late()
    {
        m_line.peer->delayMs = -1;
        m_stalled.storeRelease(0);
        m_released.storeRelease(0);
        m_stallNext.storeRelease(1);
        const int requests = m_line.peer->requests;
        if (!m_poller.pollAndWait() || !QTest::qWaitFor([&] { return m_line.peer->requests == requests + 1; }, waitMs)
            || !QTest::qWaitFor([&] { return m_stalled.loadAcquire() != 0; }, waitMs))
            return false;
        m_line.peer->send(m_poller.lastAnswer);
        m_poller.poll();
        m_released.storeRelease(1);
        if (!m_poller.waitDone() || !QTest::qWaitFor([&] { return m_line.peer->requests == requests + 2; }, waitMs))
            return false;
        m_line.peer->send(m_poller.lastAnswer);
        return true;
    }

private:
    void stall()
    {
        m_stalled.storeRelease(1);
        QElapsedTimer clock;
        clock.start();
        while (!m_released.loadAcquire() && clock.elapsed() < waitMs)
            QThread::msleep(1);
        // Until the late answer is in the line.
        pollfd watched{m_descriptor, POLLIN, 0};
        ::poll(&watched, 1, waitMs);
    }

    Line& m_line;
    Poller& m_poller;
    int m_descriptor = -1;
    QAtomicInteger<int> m_stallNext = 0;
    QAtomicInteger<int> m_stalled = 0;
    QAtomicInteger<int> m_released = 0;
};

/// Shortens the reconnection interval for one test.
auto fastReconnect()
{
    const int saved = SerialDevice::reconnectInterval;
    SerialDevice::reconnectInterval = 50;
    return qScopeGuard([saved] { SerialDevice::reconnectInterval = saved; });
}

} // namespace

class TestSerialDevice : public QObject
{
    Q_OBJECT
private slots:
    void failsCleanly_data();
    void failsCleanly();
    void passesEveryByte_data();
    void passesEveryByte();
    void answerText();
    void exchanges_data();
    void exchanges();
    void advancedDeliversToWriterOnly();
    void advancedFallsBackWhenWriterGone();
    void antistuckRates_data();
    void antistuckRates();
    void antistuckDropsBacklog_data();
    void antistuckDropsBacklog();
    void forceDelayPacesRequests();
    void reconnectsWhenPortAppears();
    void pinWarnings();
    void autoTimeoutFollowsAnswers();
    void reentrantRequestRunsAfterExchange();
    void lostLineIsClosedAndReopened_data();
    void lostLineIsClosedAndReopened();
    void stalledLineWithLateAnswersIsNotLost_data();
    void stalledLineWithLateAnswersIsNotLost();
    void goneNodeIsLost_data();
    void goneNodeIsLost();
    void stoppedFarEndIsNotLost_data();
    void stoppedFarEndIsNotLost();
    void antistuckBoundsQueueWhileSlaveSilent();
};

void TestSerialDevice::failsCleanly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("no address") << QString() << QString() << QString() << QStringLiteral("has no default value");
    QTest::newRow("no such port") << QStringLiteral("/dev/ttyQuarnMissing") << QString() << QString()
                                  << QStringLiteral("Serial port \"/dev/ttyQuarnMissing\" cannot be opened.");
    QTest::newRow("timeout in capitals") << QStringLiteral("/dev/ttyQuarnMissing") << QStringLiteral("timeout")
                                         << QStringLiteral("AUTO") << QStringLiteral("cannot be parsed as integer");
    QTest::newRow("nine data bits") << QStringLiteral("/dev/ttyQuarnMissing") << QStringLiteral("databits")
                                    << QStringLiteral("9") << QStringLiteral("9 data bits cannot be set");
}

void TestSerialDevice::failsCleanly()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    SerialDevice device;
    if (!address.isEmpty())
        device.setParam(QStringLiteral("address"), address);
    if (!key.isEmpty())
        device.setParam(key, value);
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains(error), qPrintable(device.getError()));
    QSignalSpy writes(&device, &SerialDevice::writesNumber);
    device.write(QByteArrayLiteral("x"));
    QVERIFY(!device.read());
    QCOMPARE(writes.count(), 0);
}

void TestSerialDevice::passesEveryByte_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("all byte values") << allByteValues();
    QTest::newRow("300-byte burst") << burst(300);
}

void TestSerialDevice::passesEveryByte()
{
    QFETCH(QByteArray, data);
    Line line({{QStringLiteral("timeout"), QStringLiteral("200")}});
    line.peer->delayMs = -1;
    QVERIFY(line.initialise());

    line.write(data);
    QTRY_COMPARE(line.peer->received, data);

    QSignalSpy outputs(line.device.get(), qOverload<QByteArray>(&SerialDevice::output));
    line.peer->send(data);
    QVERIFY(QTest::qWaitFor([&] {
        QMetaObject::invokeMethod(line.device.get(), "read", Qt::BlockingQueuedConnection);
        return joined(outputs).size() >= data.size();
    }));
    QCOMPARE(joined(outputs), data);
}

void TestSerialDevice::answerText()
{
    Line line({{QStringLiteral("timeout"), QStringLiteral("5000")}, {QStringLiteral("blocking"), QStringLiteral("true")}});
    line.peer->reply = [](const QByteArray&) { return QByteArray::fromHex("410042"); };
    QVERIFY(line.initialise());
    QSignalSpy texts(line.device.get(), qOverload<QString>(&SerialDevice::output));
    QSignalSpy bytes(line.device.get(), qOverload<QByteArray>(&SerialDevice::output));
    line.write("?");
    QTRY_COMPARE(bytes.count(), 1);
    QCOMPARE(texts.count(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArray::fromHex("410042"));
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::exchanges_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("peerDelay");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<bool>("queryTime");
    QTest::addColumn<QStringList>("order");

    const QStringList answered{"writes", "writeTime", "reads", "readTime", "queryTime", "timeouts", "ratio"};
    const QStringList unanswered{"writes", "writeTime", "timeouts", "timeouts", "ratio"};
    // Timeout 150 ms; "late" answers after the exchange, "never" not at all.
    QTest::newRow("false, at once") << "false" << 0 << 1 << 0 << false
                                    << QStringList{"writes", "reads", "readTime", "timeouts", "ratio"};
    QTest::newRow("false, late") << "false" << 400 << 0 << 1 << false
                                 << QStringList{"writes", "timeouts", "timeouts", "ratio"};
    QTest::newRow("false, never") << "false" << -1 << 0 << 1 << false
                                  << QStringList{"writes", "timeouts", "timeouts", "ratio"};
    QTest::newRow("true, at once") << "true" << 0 << 1 << 0 << true << answered;
    QTest::newRow("true, late") << "true" << 400 << 0 << 2 << false << unanswered;
    QTest::newRow("true, never") << "true" << -1 << 0 << 2 << false << unanswered;
    QTest::newRow("advanced, at once") << "advanced" << 0 << 1 << 0 << true << answered;
    QTest::newRow("advanced, never") << "advanced" << -1 << 0 << 2 << false << unanswered;
}

void TestSerialDevice::exchanges()
{
    QFETCH(QString, mode);
    QFETCH(int, peerDelay);
    QFETCH(int, reads);
    QFETCH(int, timeouts);
    QFETCH(bool, queryTime);
    QFETCH(QStringList, order);

    Line line({{QStringLiteral("timeout"), QStringLiteral("150")}, {QStringLiteral("blocking"), mode}});
    line.peer->delayMs = peerDelay;
    QVERIFY(line.initialise());

    SerialDevice* device = line.device.get();
    QStringList seen;
    QList<int> lastValue;
    auto record = [&seen](const char* name) { return [&seen, name] { seen.append(QString::fromLatin1(name)); }; };
    QObject context;
    connect(device, &SerialDevice::writesNumber, &context, record("writes"), Qt::DirectConnection);
    connect(device, &SerialDevice::writeTime, &context, record("writeTime"), Qt::DirectConnection);
    connect(device, &SerialDevice::readsNumber, &context, record("reads"), Qt::DirectConnection);
    connect(device, &SerialDevice::readTime, &context, record("readTime"), Qt::DirectConnection);
    connect(device, &SerialDevice::queryTime, &context, record("queryTime"), Qt::DirectConnection);
    connect(device, &SerialDevice::timeoutsNumber, &context, record("timeouts"), Qt::DirectConnection);
    connect(device, &SerialDevice::responseRatio, &context, record("ratio"), Qt::DirectConnection);
    QSignalSpy ratio(device, &SerialDevice::responseRatio);
    QSignalSpy timeoutCount(device, &SerialDevice::timeoutsNumber);
    QSignalSpy queryTimes(device, &SerialDevice::queryTime);
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));

    line.write("ping");
    QVERIFY(ratio.wait(5000));
    QCOMPARE(seen, order);
    QCOMPARE(timeoutCount.last().at(0).toInt(), timeouts);
    QCOMPARE(ratio.last().at(0).toDouble(), double(reads));
    QCOMPARE(queryTimes.count(), queryTime ? 1 : 0);
    QCOMPARE(outputs.count(), reads);

    if (peerDelay > 0) {
        // The late answer waits in the line and comes with the next read.
        QTRY_COMPARE(line.peer->requests, 1);
        QVERIFY(QTest::qWaitFor([&] {
            QMetaObject::invokeMethod(device, "read", Qt::BlockingQueuedConnection);
            return outputs.count() == 1;
        }));
        QCOMPARE(outputs.at(0).at(0).toByteArray(), QByteArrayLiteral("ping"));
    }
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::advancedDeliversToWriterOnly()
{
    Line line({{QStringLiteral("timeout"), QStringLiteral("500")}, {QStringLiteral("blocking"), QStringLiteral("advanced")}});
    ProtocolDevice a(QStringLiteral("A"));
    ProtocolDevice b(QStringLiteral("B"));
    line.connectWriter(a);
    line.connectWriter(b);
    // A second output leading to a slot of the same name must not double
    // the delivery.
    line.device->addOutgoingConnection(QStringLiteral("A"), QStringLiteral("output(QString)"),
                                       QStringLiteral("read(QByteArray)"));
    QVERIFY(line.initialise());

    emit a.write("from A");
    QTRY_COMPARE(a.answers.size(), 1);
    QCOMPARE(a.answers.at(0), QByteArrayLiteral("from A"));
    emit b.write("from B");
    QTRY_COMPARE(b.answers.size(), 1);
    QCOMPARE(b.answers.at(0), QByteArrayLiteral("from B"));
    QCOMPARE(a.answers.size(), 1);

    // No writer: everyone hears the answer.
    line.write("nobody");
    QTRY_COMPARE(a.answers.size(), 2);
    QTRY_COMPARE(b.answers.size(), 2);

    // A writer whose recorded slot cannot take the answer: logged, not
    // silently lost.
    ProtocolDevice c(QStringLiteral("C"));
    QObject::connect(&c, &ProtocolDevice::write, line.device.get(), &SerialDevice::write);
    line.device->addOutgoingConnection(QStringLiteral("C"), QStringLiteral("output(QByteArray)"),
                                       QStringLiteral("missing(QByteArray)"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("answer of 4 bytes not delivered")));
    QSignalSpy ratio(line.device.get(), &SerialDevice::responseRatio);
    emit c.write("lost");
    QVERIFY(ratio.wait(5000));
    QCOMPARE(a.answers.size(), 2);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::advancedFallsBackWhenWriterGone()
{
    Line line({{QStringLiteral("timeout"), QStringLiteral("2000")}, {QStringLiteral("blocking"), QStringLiteral("advanced")}});
    auto a = std::make_unique<ProtocolDevice>(QStringLiteral("A"));
    ProtocolDevice b(QStringLiteral("B"));
    line.connectWriter(*a);
    line.connectWriter(b);
    line.peer->delayMs = 100;
    QVERIFY(line.initialise());
    connect(line.peer.get(), &LinePeer::requestReceived, this, [&a] { a.reset(); });
    emit a->write("orphan");
    QTRY_COMPARE(b.answers.size(), 1);
    QCOMPARE(b.answers.at(0), QByteArrayLiteral("orphan"));
}

void TestSerialDevice::antistuckRates_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<double>>("ratios");
    QTest::addColumn<QList<bool>>("warnings");
    QTest::newRow("one drop") << "da" << QList<double>{0.087} << QList<bool>{false};
    QTest::newRow("two drops") << "ddaaaa" << QList<double>{0.179, 0.138, 0.108, 0.084}
                               << QList<bool>{true, true, true, false};
}

void TestSerialDevice::antistuckRates()
{
    QFETCH(QString, steps);
    QFETCH(QList<double>, ratios);
    QFETCH(QList<bool>, warnings);
    double accepted = 1.0;
    double skipped = 0.0;
    int i = 0;
    for (QChar step : steps) {
        const bool warn = RequestResponseTransport::stepRates(accepted, skipped, step == QLatin1Char('d'));
        if (step == QLatin1Char('a')) {
            QCOMPARE(qRound(skipped / accepted * 1000) / 1000.0, ratios.at(i));
            QCOMPARE(warn, warnings.at(i));
            ++i;
        }
    }
}

void TestSerialDevice::antistuckDropsBacklog_data()
{
    QTest::addColumn<bool>("antistuck");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestSerialDevice::antistuckDropsBacklog()
{
    QFETCH(bool, antistuck);
    Line line({{QStringLiteral("timeout"), QStringLiteral("50")},
               {QStringLiteral("antistuck"), antistuck ? QStringLiteral("true") : QStringLiteral("false")}});
    QVERIFY(line.initialise());
    SerialDevice* device = line.device.get();
    QSignalSpy states(device, &BaseDevice::deviceStateChanged);
    QSignalSpy ratio(device, &SerialDevice::responseRatio);
    // Let the heartbeat run, then keep the thread from its event loop while
    // requests queue behind.
    line.write("warm");
    QVERIFY(ratio.wait(5000));
    QMetaObject::invokeMethod(device, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 1500)
            QThread::msleep(10);
    });
    const int queued = 6;
    for (int i = 0; i < queued; ++i)
        line.write(QByteArray::number(i));
    QVERIFY(QMetaObject::invokeMethod(device, [] {}, Qt::BlockingQueuedConnection));
    if (!antistuck) {
        QTRY_COMPARE(ratio.count(), queued + 1);
        QCOMPARE(states.count(), 0);
        return;
    }
    QCOMPARE(ratio.count(), 1);
    // The heartbeat runs before the next request, as its timer would have on
    // an idle machine; otherwise a loaded one may drop that request too.
    QVERIFY(QMetaObject::invokeMethod(device, "measureDelay", Qt::BlockingQueuedConnection));
    // Accepted requests after the drops raise the warning until the rate of
    // drops has decayed.
    QString warning;
    for (int i = 0; i < 20 && (i == 0 || device->getState() != BaseDevice::Working); ++i) {
        line.write("next");
        QVERIFY(ratio.wait(5000));
        if (i == 0) {
            QCOMPARE(device->getState(), BaseDevice::Warning);
            warning = device->getError();
        }
    }
    QCOMPARE(warning, QStringLiteral("Too many queries"));
    QCOMPARE(device->getState(), BaseDevice::Working);
    QVERIFY(device->getError().isEmpty());
    QCOMPARE(states.last().at(0).value<BaseDevice::DeviceState>(), BaseDevice::Working);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::forceDelayPacesRequests()
{
    Line line({{QStringLiteral("forceDelay(ms)"), QStringLiteral("80")}, {QStringLiteral("timeout"), QStringLiteral("0")}});
    line.peer->delayMs = -1;
    QVERIFY(line.initialise());
    // Timed in the device's thread, where the requests are handed to the
    // line.
    QElapsedTimer clock;
    clock.start();
    QMutex lock;
    QList<qint64> handed;
    connect(
        line.device.get(), &SerialDevice::writesNumber, line.device.get(),
        [&](int) {
            QMutexLocker locker(&lock);
            handed.append(clock.elapsed());
        },
        Qt::DirectConnection);
    line.write("1");
    line.write("2");
    QTRY_COMPARE(line.peer->received, QByteArrayLiteral("12"));
    QMutexLocker locker(&lock);
    QCOMPARE(handed.size(), 2);
    QVERIFY2(handed.at(1) - handed.at(0) >= 80, qPrintable(QString::number(handed.at(1) - handed.at(0))));
}

void TestSerialDevice::reconnectsWhenPortAppears()
{
    const int saved = SerialDevice::reconnectInterval;
    SerialDevice::reconnectInterval = 50;
    {
        Line line({{QStringLiteral("autoReconnect"), QStringLiteral("true")}, {QStringLiteral("timeout"), QStringLiteral("100")}},
                  false);
        QSignalSpy direction(line.device.get(), &SerialDevice::isWriting);
        QSignalSpy writes(line.device.get(), &SerialDevice::writesNumber);
        QVERIFY(line.initialise());
        line.write("ignored");
        QVERIFY(line.pair.start());
        // The port is set up once open: the direction is reported.
        QTRY_VERIFY_WITH_TIMEOUT(direction.count() > 0, 10000);
        QCOMPARE(writes.count(), 0);
        LinePeer peer(line.pair.peerPath());
        peer.delayMs = -1;
        line.write("now");
        QTRY_COMPARE(peer.received, QByteArrayLiteral("now"));
        // The device's thread ends before the spies on it go.
        line.stop();
    }
    SerialDevice::reconnectInterval = saved;
}

void TestSerialDevice::pinWarnings()
{
    Line line({});
    QVERIFY(line.initialise());
    // A pty has no modem lines: the port refuses both pins (a break it
    // takes).
    QTest::ignoreMessage(QtWarningMsg, "Data terminal ready could not be set!");
    QTest::ignoreMessage(QtWarningMsg, "Request to send could not be set!");
    QMetaObject::invokeMethod(line.device.get(), "setPinout", Qt::BlockingQueuedConnection, Q_ARG(bool, true),
                              Q_ARG(bool, false), Q_ARG(bool, false));
}

void TestSerialDevice::autoTimeoutFollowsAnswers()
{
    Line line({{QStringLiteral("timeout"), QStringLiteral("auto")}, {QStringLiteral("blocking"), QStringLiteral("true")}});
    line.peer->delayMs = 20;
    QVERIFY(line.initialise());
    QSignalSpy queryTimes(line.device.get(), &SerialDevice::queryTime);
    QSignalSpy ratio(line.device.get(), &SerialDevice::responseRatio);
    const int exchanges = 200;
    QSignalSpy outputs(line.device.get(), qOverload<QByteArray>(&SerialDevice::output));
    // Each request follows the previous answer at once. The first exchanges
    // start at 25 ms, near the peer's own 20 ms, and may see their answer
    // late; once settled the exchanges take their own answers, but for a
    // rare scheduling spike of a loaded machine (a time-out that shrank
    // with the gap between answer and request misses most of them).
    const int settling = 10;
    const int spikesAllowed = 3;
    int missed = 0;
    QByteArray sent;
    for (int i = 0; i < exchanges; ++i) {
        const QByteArray request = QByteArray::number(i) + ';';
        sent.append(request);
        const int answeredBefore = queryTimes.count();
        line.write(request);
        QVERIFY(ratio.wait(5000));
        if (i >= settling && queryTimes.count() == answeredBefore)
            ++missed;
    }
    QVERIFY2(missed <= spikesAllowed, qPrintable(QStringLiteral("%1 exchanges missed their answer").arg(missed)));
    // Nothing was lost on the way either.
    QVERIFY(QTest::qWaitFor([&] {
        QMetaObject::invokeMethod(line.device.get(), "read", Qt::BlockingQueuedConnection, Q_ARG(int, 0));
        return joined(outputs).size() >= sent.size();
    }));
    QCOMPARE(joined(outputs), sent);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::reentrantRequestRunsAfterExchange()
{
    Line line({{QStringLiteral("timeout"), QStringLiteral("5000")}, {QStringLiteral("blocking"), QStringLiteral("true")}});
    QVERIFY(line.initialise());
    SerialDevice* device = line.device.get();
    // A listener in the device's own thread that asks again at once.
    connect(
        device, qOverload<QByteArray>(&SerialDevice::output), device,
        [device](QByteArray answer) {
            if (answer == "first")
                device->write("second");
        },
        Qt::DirectConnection);
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));
    line.write("first");
    QTRY_COMPARE(outputs.count(), 2);
    QCOMPARE(outputs.at(1).at(0).toByteArray(), QByteArrayLiteral("second"));
    QCOMPARE(line.peer->received, QByteArrayLiteral("firstsecond"));
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::lostLineIsClosedAndReopened_data()
{
    QTest::addColumn<bool>("modem");
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("serial, reconnecting") << false << true;
    QTest::newRow("serial, not reconnecting") << false << false;
    QTest::newRow("ModemDevice, reconnecting") << true << true;
    QTest::newRow("ModemDevice, not reconnecting") << true << false;
}

void TestSerialDevice::lostLineIsClosedAndReopened()
{
    QFETCH(bool, modem);
    QFETCH(bool, autoReconnect);
    const auto restore = fastReconnect();
    EventLog events;
    // A time-out no loaded machine misses: each request's answer is awaited.
    Line line({{QStringLiteral("autoReconnect"), autoReconnect ? QStringLiteral("true") : QStringLiteral("false")},
               {QStringLiteral("timeout"), QStringLiteral("5000")},
               {QStringLiteral("blocking"), QStringLiteral("true")}},
              true, modem ? std::make_unique<ModemDevice>() : nullptr);
    SerialDevice* device = line.device.get();
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));
    QVERIFY(line.initialise());
    line.write("one");
    QTRY_COMPARE_WITH_TIMEOUT(outputs.count(), 1, waitMs);
    const QString node = QFileInfo(line.pair.devicePath()).symLinkTarget();
    QVERIFY(QuarnTest::processHoldsFile(node));

    // The far end goes away: the device's end hangs up, and reads as ready
    // with nothing to read for as long as it stays open.
    line.peer.reset();
    line.pair.stop();
    const BaseDevice::DeviceState lostState = autoReconnect ? BaseDevice::Warning : BaseDevice::Failed;
    QTRY_COMPARE_WITH_TIMEOUT(device->getState(), lostState, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QuarnTest::processHoldsFile(node), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!events.texts(QStringLiteral("serial"), ZoEvent::Error).isEmpty(), waitMs);
    const QStringList errors = events.texts(QStringLiteral("serial"), ZoEvent::Error);
    QCOMPARE(errors.size(), 1);
    // The line's own refusal, not what errno held when the port noticed.
    QString lost = QStringLiteral("Serial port \"%1\" was lost: %2")
                       .arg(line.pair.devicePath(), QString::fromLocal8Bit(std::strerror(EIO)));
    if (autoReconnect)
        lost += QStringLiteral(". Reconnecting...");
    QCOMPARE(errors.first(), lost);
    QCOMPARE(device->getError(), errors.first());
    line.write("meanwhile");

    // The line comes back under the same name.
    QVERIFY(line.pair.start());
    LinePeer peer(line.pair.peerPath());
    QVERIFY(peer.isOpen());
    if (autoReconnect) {
        QTRY_COMPARE_WITH_TIMEOUT(device->getState(), BaseDevice::Working, waitMs);
        QVERIFY(device->getError().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            events.texts(QStringLiteral("serial"), ZoEvent::Normal).contains(QStringLiteral("Working normally")), waitMs);
    }
    line.write("back");
    if (autoReconnect) {
        QTRY_COMPARE_WITH_TIMEOUT(outputs.count(), 2, waitMs);
        QCOMPARE(outputs.last().at(0).toByteArray(), QByteArrayLiteral("back"));
        QCOMPARE(peer.received, QByteArrayLiteral("back"));
    } else {
        // Nothing opens it again.
        QVERIFY(QMetaObject::invokeMethod(device, [] {}, Qt::BlockingQueuedConnection));
        QCOMPARE(peer.received, QByteArray());
        QCOMPARE(device->getState(), BaseDevice::Failed);
        QCOMPARE(outputs.count(), 1);
    }
    // Reported once for the outage, however often the line was tried.
    QCOMPARE(events.texts(QStringLiteral("serial"), ZoEvent::Error).size(), 1);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::stalledLineWithLateAnswersIsNotLost_data()
{
    QTest::addColumn<bool>("modem");
    QTest::addColumn<QString>("blocking");
    // What the last failed call of the line's thread left in errno.
    QTest::addColumn<int>("staleError");
    QTest::newRow("serial, not blocking") << false << "false" << EAGAIN;
    QTest::newRow("serial, blocking") << false << "true" << EAGAIN;
    QTest::newRow("serial, advanced") << false << "advanced" << EIO;
    QTest::newRow("serial, blocking, port setup's error left") << false << "true" << ENOTTY;
    QTest::newRow("ModemDevice, not blocking") << true << "false" << EAGAIN;
    QTest::newRow("ModemDevice, blocking") << true << "true" << EAGAIN;
}

void TestSerialDevice::stalledLineWithLateAnswersIsNotLost()
{
    // One answer in three comes after its exchange gave up, while the line's
    // thread is stalled as a loaded host stalls it. When the thread runs
    // again, the late answer and the next poll meet in one turn of its event
    // loop: the poll's exchange takes the answer, and the port's read
    // notification, due from the same turn, then finds nothing to read on a
    // line that is perfectly healthy.
    QFETCH(bool, modem);
    QFETCH(QString, blocking);
    QFETCH(int, staleError);
    EventLog events;
    Line line(pollParams(modem, blocking), true, modem ? std::make_unique<ModemDevice>() : nullptr);
    SerialDevice* device = line.device.get();
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));
    QVERIFY(line.initialise());
    const QString node = QFileInfo(line.pair.devicePath()).symLinkTarget();
    Poller poller(line, modem);
    StalledPolls polls(line, poller, staleError);
    QVERIFY(polls.ready());

    for (int round = 0; round < 30; ++round)
        QVERIFY2(round % 3 == 2 ? polls.late() : polls.prompt(), qPrintable(device->getError()));

    // Still open, still answering, and never reported lost. On a loaded
    // machine an answer may still miss its 50 ms; it waits in the line for
    // the next exchange, which takes it.
    line.peer->delayMs = 0;
    const int answered = outputs.count();
    QVERIFY2(QTest::qWaitFor([&] { return poller.pollAndWait() && outputs.count() > answered; }, waitMs),
             qPrintable(device->getError()));
    QVERIFY(QuarnTest::processHoldsFile(node));
    QCOMPARE(events.texts(QStringLiteral("serial"), ZoEvent::Error), QStringList());
    QCOMPARE(device->getState(), BaseDevice::Working);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::goneNodeIsLost_data()
{
    QTest::addColumn<bool>("modem");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("serial, node removed") << false << false;
    QTest::newRow("serial, name given to another device") << false << true;
    QTest::newRow("ModemDevice, node removed") << true << false;
}

void TestSerialDevice::goneNodeIsLost()
{
    // The line still works, but its name is gone, or now names another
    // device: the device it was configured for has left the system. The
    // loss shows at the next report of the port.
    QFETCH(bool, modem);
    QFETCH(bool, renamed);
    EventLog events;
    Line line(pollParams(modem, QStringLiteral("true")), true, modem ? std::make_unique<ModemDevice>() : nullptr);
    SerialDevice* device = line.device.get();
    QVERIFY(line.initialise());
    Poller poller(line, modem);
    StalledPolls polls(line, poller, ENOTTY);
    QVERIFY(polls.ready());
    QVERIFY(polls.prompt());

    PtyPair other;
    QVERIFY(QFile::remove(line.pair.devicePath()));
    if (renamed)
        QVERIFY(QFile::link(QFileInfo(other.devicePath()).symLinkTarget(), line.pair.devicePath()));
    QVERIFY(polls.late());
    QTRY_COMPARE_WITH_TIMEOUT(device->getState(), BaseDevice::Failed, waitMs);
    const QString lost = QStringLiteral("Serial port \"%1\" was lost: the device is gone").arg(line.pair.devicePath());
    QTRY_COMPARE_WITH_TIMEOUT(events.texts(QStringLiteral("serial"), ZoEvent::Error), QStringList{lost}, waitMs);
}

void TestSerialDevice::stoppedFarEndIsNotLost_data()
{
    QTest::addColumn<bool>("modem");
    QTest::addColumn<QString>("blocking");
    QTest::newRow("serial, not blocking") << false << "false";
    QTest::newRow("serial, blocking") << false << "true";
    QTest::newRow("ModemDevice, blocking") << true << "true";
}

void TestSerialDevice::stoppedFarEndIsNotLost()
{
    // The process behind the far end is stopped for a while, as a loaded
    // host stops it: polls go unanswered and their requests pile up in the
    // line, then everything arrives at once, late.
    QFETCH(bool, modem);
    QFETCH(QString, blocking);
    EventLog events;
    Line line(pollParams(modem, blocking), true, modem ? std::make_unique<ModemDevice>() : nullptr);
    SerialDevice* device = line.device.get();
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));
    QVERIFY(line.initialise());
    const QString node = QFileInfo(line.pair.devicePath()).symLinkTarget();
    const qint64 farEnd = processLinking(line.pair.devicePath());
    QVERIFY(farEnd > 0);
    const auto resume = qScopeGuard([farEnd] { ::kill(pid_t(farEnd), SIGCONT); });
    Poller poller(line, modem);
    // An answer that misses its exchange's 50 ms on a loaded machine is
    // taken by the next exchange.
    QVERIFY(QTest::qWaitFor([&] { return poller.pollAndWait() && outputs.count() >= 3; }, waitMs));

    for (int stop = 0; stop < 3; ++stop) {
        QCOMPARE(::kill(pid_t(farEnd), SIGSTOP), 0);
        const int requests = line.peer->requests;
        for (int i = 0; i < 10; ++i)
            QVERIFY(poller.pollAndWait());
        QCOMPARE(line.peer->requests, requests);
        QCOMPARE(::kill(pid_t(farEnd), SIGCONT), 0);
        // Answered again, first with the answers that waited.
        const int answered = outputs.count();
        QVERIFY(QTest::qWaitFor(
            [&] {
                poller.pollAndWait();
                return outputs.count() >= answered + 3;
            },
            waitMs));
    }
    QVERIFY(QuarnTest::processHoldsFile(node));
    QCOMPARE(events.texts(QStringLiteral("serial"), ZoEvent::Error), QStringList());
    QCOMPARE(device->getState(), BaseDevice::Working);
    // The device's thread ends before the spies on it go.
    line.stop();
}

void TestSerialDevice::antistuckBoundsQueueWhileSlaveSilent()
{
    // Polled faster than a silent slave lets an exchange end: requests queue
    // in the device's thread while its event loop still turns between the
    // exchanges.
    Line line({{QStringLiteral("timeout"), QStringLiteral("100")}, {QStringLiteral("blocking"), QStringLiteral("true")}});
    SerialDevice* device = line.device.get();
    QElapsedTimer clock;
    clock.start();
    // Each request carries the time it was sent: the far end sees how long
    // it waited.
    qint64 lastAge = -1;
    qint64 oldestSilent = 0;
    bool silent = false;
    connect(line.peer.get(), &LinePeer::requestReceived, this, [&](const QByteArray& requests) {
        for (const QByteArray& request : requests.split('\n')) {
            if (request.isEmpty())
                continue;
            lastAge = clock.elapsed() - request.toLongLong();
            if (silent)
                oldestSilent = qMax(oldestSilent, lastAge);
        }
    });
    QSignalSpy writes(device, &SerialDevice::writesNumber);
    QSignalSpy outputs(device, qOverload<QByteArray>(&SerialDevice::output));
    EventLog events;
    QVERIFY(line.initialise());
    int sent = 0;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        line.write(QByteArray::number(clock.elapsed()) + '\n');
        ++sent;
    });
    poll.start();
    QTRY_VERIFY_WITH_TIMEOUT(outputs.count() >= 5, waitMs);

    line.peer->delayMs = -1;
    silent = true;
    // Longer than the backlog limit: what waited too long is dropped and
    // counted, and the warning says so.
    QTRY_VERIFY_WITH_TIMEOUT(device->droppedRequests() >= 20, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        events.texts(QStringLiteral("serial"), ZoEvent::Error).contains(QStringLiteral("Too many queries")), waitMs);
    // No request reached the line after waiting much longer than the limit.
    QVERIFY2(oldestSilent < 3000, qPrintable(QString::number(oldestSilent)));

    // The slave answers again: polling goes on at its own pace.
    silent = false;
    line.peer->delayMs = 0;
    const int answered = outputs.count();
    QTRY_VERIFY_WITH_TIMEOUT(outputs.count() > answered + 20 && lastAge >= 0 && lastAge < 500, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(device->getState(), BaseDevice::Working, waitMs);
    poll.stop();
    // Every request was either handed to the line or dropped.
    QTRY_COMPARE_WITH_TIMEOUT(writes.count() + device->droppedRequests(), static_cast<qint64>(sent), waitMs);
    // The device's thread ends before the spies on it go.
    line.stop();
}

QTEST_GUILESS_MAIN(TestSerialDevice)
#include "tst_serialdevice.moc"

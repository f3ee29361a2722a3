#include "configfixture.h"
#include "devices/modbus/modbusdevice.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Polls of ten holding registers per second from one pymodbus RTU slave on a
// pty pair: through a "modbus" master and a "serial" line in mode "true",
// each poll started by the answer to the last; with mbpoll, an independent
// master, on the same line and slave; and with a plain QSerialPort loop that
// ends an answer after the serial device's 5 ms of silence. The graph should
// reach 0.9 of mbpoll's rate. mbpoll waits at least 10 ms between polls, so
// its rate is also given without that pause.

namespace {

constexpr int polls = 300;
constexpr int waitMs = 60000;
constexpr int mbpollPauseMs = 10;
const QByteArray request = QByteArray::fromHex("01030000000ac5cd");

/// The test folder's pymodbus slave on the far end of the pair.
class Slave
{
public:
    explicit Slave(const QString& path)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(MODBUS_TEST_DIR "/modbus_slave.py"), QStringLiteral("rtu"), path,
                         QStringLiteral("1")});
        ready = QTest::qWaitFor(
            [this] {
                m_process.waitForReadyRead(100);
                while (m_process.canReadLine()) {
                    if (m_process.readLine().startsWith("ready"))
                        return true;
                }
                return false;
            },
            waitMs);
    }
    ~Slave()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready = false;

private:
    QProcess m_process;
};

double graphRate(const QString& path)
{
    // The master asks again as soon as its answer is accepted.
    const QString config = QStringLiteral("line:\n  type: serial\n  params:\n    address: %1\n    baudrate: 115200\n"
                                          "    blocking: true\n    timeout: 200\n    antistuck: false\n"
                                          "  connections:\n    this.write(QByteArray): poll.write(QByteArray)\n"
                                          "poll:\n  type: modbus\n  params:\n    address: 1\n    command: 3\n"
                                          "    register: 0\n    length: 10\n  connections:\n"
                                          "    this.read(QByteArray): line.output(QByteArray)\n"
                                          "    this.update(): this.readOk()\n")
                               .arg(path);
    QTemporaryDir dir;
    auto manager = std::make_unique<DeviceManager>(true);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("bench.yml")), config.toUtf8());
    auto* master = qobject_cast<ModbusDevice*>(manager->getDevice(QStringLiteral("poll")));
    if (!master)
        return 0;
    int answers = 0;
    QElapsedTimer clock;
    QObject::connect(master, &ModbusDevice::readOk, master, [&] { ++answers; }, Qt::DirectConnection);
    clock.start();
    QMetaObject::invokeMethod(master, "update", Qt::QueuedConnection);
    if (!QTest::qWaitFor([&] { return answers >= polls; }, waitMs))
        return 0;
    return polls * 1000.0 / static_cast<double>(clock.elapsed());
}

double mbpollRate(const QString& path)
{
    // mbpoll polls at most every 10 ms; its own output line marks each poll.
    QProcess process;
    process.start(QStringLiteral("stdbuf"),
                  {QStringLiteral("-oL"), QStringLiteral("mbpoll"), QStringLiteral("-m"), QStringLiteral("rtu"),
                   QStringLiteral("-b"), QStringLiteral("115200"), QStringLiteral("-P"), QStringLiteral("none"),
                   QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-0"), QStringLiteral("-r"),
                   QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("10"), QStringLiteral("-t"),
                   QStringLiteral("4"), QStringLiteral("-l"), QStringLiteral("10"), path});
    int seen = 0;
    QElapsedTimer clock;
    const bool done = QTest::qWaitFor(
        [&] {
            process.waitForReadyRead(100);
            while (process.canReadLine()) {
                if (!process.readLine().startsWith("-- Polling"))
                    continue;
                if (seen++ == 0)
                    clock.start();
            }
            return seen > polls;
        },
        waitMs);
    const qint64 elapsed = clock.elapsed();
    process.kill();
    process.waitForFinished();
    return done ? polls * 1000.0 / static_cast<double>(elapsed) : 0;
}

double plainRate(const QString& path)
{
    QSerialPort port;
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite))
        return 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < polls; ++i) {
        port.write(request);
        port.waitForBytesWritten(200);
        if (!port.waitForReadyRead(200))
            return 0;
        while (port.waitForReadyRead(5)) {
        }
        port.readAll();
    }
    return polls * 1000.0 / static_cast<double>(total.elapsed());
}

} // namespace

class BenchModbus : public QObject
{
    Q_OBJECT
private slots:
    void pollsPerSecond()
    {
        QuarnTest::PtyPair pair;
        Slave slave(pair.peerPath());
        QVERIFY(slave.ready);
        const double graph = graphRate(pair.devicePath());
        const double mbpoll = mbpollRate(pair.devicePath());
        const double plain = plainRate(pair.devicePath());
        const double mbpollUnpaused = 1000.0 / (1000.0 / mbpoll - mbpollPauseMs);
        qInfo("modbus graph: %.1f polls/s, mbpoll: %.1f polls/s (%.1f without its pause), plain port: %.1f polls/s",
              graph, mbpoll, mbpollUnpaused, plain);
        qInfo("graph / mbpoll %.2f, graph / mbpoll without pause %.2f, graph / plain port %.2f", graph / mbpoll,
              graph / mbpollUnpaused, graph / plain);
        QVERIFY(graph > 0 && mbpoll > 0 && plain > 0);
    }
};

QTEST_GUILESS_MAIN(BenchModbus)
#include "bench_modbus.moc"

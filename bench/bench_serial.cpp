#include "devices/serial/serialdevice.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Echo exchanges per second through a "serial" device in mode "true" on a
// pty pair, against a plain QSerialPort loop with the same write, wait and
// 5 ms gathering rule. The device should reach 0.8 of the plain rate; the
// bench prints the ratio and leaves the verdict to the reader, since a loaded
// machine moves both rates.

namespace {

constexpr int exchanges = 300;
constexpr int timeoutMs = 100;

/// Echoes every byte on the far end of the pair from a thread of its own.
class EchoPeer
{
public:
    explicit EchoPeer(const QString& path)
    {
        m_fd = ::open(path.toUtf8().constData(), O_RDWR | O_NOCTTY);
        m_thread = std::thread([this] {
            char buffer[512];
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
                if (got > 0 && ::write(m_fd, buffer, static_cast<size_t>(got)) < 0)
                    break;
            }
        });
    }
    ~EchoPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Pair
{
    Pair()
    {
        const QString tag = QFileInfo(dir.path()).fileName();
        device = dir.filePath(QStringLiteral("dev-") + tag);
        peer = dir.filePath(QStringLiteral("peer-") + tag);
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("pty,link=") + device, QStringLiteral("pty,raw,echo=0,link=") + peer});
        socat.waitForStarted();
        ready = QTest::qWaitFor([this] { return QFileInfo::exists(device) && QFileInfo::exists(peer); }, 10000);
    }
    ~Pair()
    {
        socat.terminate();
        socat.waitForFinished();
    }
    QTemporaryDir dir;
    QProcess socat;
    QString device;
    QString peer;
    bool ready = false;
};

double plainRate()
{
    Pair pair;
    if (!pair.ready)
        return 0;
    EchoPeer echo(pair.peer);
    QSerialPort port;
    port.setPortName(pair.device);
    if (!port.open(QIODevice::ReadWrite))
        return 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < exchanges; ++i) {
        QElapsedTimer clock;
        clock.start();
        port.write("ping");
        port.waitForBytesWritten(timeoutMs);
        if (!port.waitForReadyRead(static_cast<int>(timeoutMs - clock.elapsed())))
            continue;
        QByteArray answer = port.readAll();
        forever {
            const qint64 r = timeoutMs - clock.elapsed();
            const int w = r < 2 ? 1 : (r <= 5 ? static_cast<int>(r) : 5);
            if (!port.waitForReadyRead(w) || clock.elapsed() >= timeoutMs)
                break;
            answer.append(port.readAll());
        }
    }
    return exchanges * 1000.0 / static_cast<double>(total.elapsed());
}

double deviceRate()
{
    Pair pair;
    EchoPeer echo(pair.peer);
    QThread thread;
    SerialDevice device;
    device.setParam(QStringLiteral("address"), pair.device);
    device.setParam(QStringLiteral("blocking"), QStringLiteral("true"));
    device.setParam(QStringLiteral("timeout"), QString::number(timeoutMs));
    device.setParam(QStringLiteral("antistuck"), QStringLiteral("false"));
    device.moveToThread(&thread);
    thread.start();
    bool ok = false;
    QMetaObject::invokeMethod(&device, "_initialise", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
    QSemaphore done;
    int count = 0;
    // The next request is queued from the device's own thread as soon as an
    // exchange ends, so only the device's own cost is measured.
    QObject::connect(
        &device, &SerialDevice::responseRatio, &device,
        [&](double) {
            if (++count < exchanges)
                QMetaObject::invokeMethod(&device, "write", Qt::QueuedConnection, Q_ARG(QByteArray, "ping"));
            else
                done.release();
        },
        Qt::DirectConnection);
    QElapsedTimer total;
    total.start();
    QMetaObject::invokeMethod(&device, "write", Qt::QueuedConnection, Q_ARG(QByteArray, "ping"));
    done.acquire();
    const double rate = exchanges * 1000.0 / static_cast<double>(total.elapsed());
    QMetaObject::invokeMethod(&device, "_deinitialise", Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return ok ? rate : 0;
}

} // namespace

class BenchSerial : public QObject
{
    Q_OBJECT
private slots:
    void echoExchanges()
    {
        const double plain = plainRate();
        const double device = deviceRate();
        qInfo("plain QSerialPort: %.1f exchanges/s, serial device: %.1f exchanges/s, ratio %.2f", plain, device,
              device / plain);
    }
};

QTEST_GUILESS_MAIN(BenchSerial)
#include "bench_serial.moc"

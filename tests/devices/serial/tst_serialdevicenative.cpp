/*
 * Drives SerialDeviceNative over a pair of connected pseudo terminals: the device opens one end by
 * its path, and a LinePeer on the other end records what arrives and sends bytes back. A test sets
 * parameters, calls _initialise and then write or read, and watches return values and signal
 * spies. Received bytes come out during a read or at the next write, so a test that waits for them
 * polls read inside qWaitFor, which also runs the event loop. Other cases cover failed opening,
 * where no descriptor may stay behind, and a line that vanishes and returns.
 */
#include "devices/serial/serialdevicenative.h"

#include "networkpeers.h"
#include "ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using QuarnTest::EventLog;
using QuarnTest::LinePeer;
using QuarnTest::PtyPair;

namespace {

// Counts this process's entries in /proc/self/fd, so it works on Linux. QDir::System is needed to
// include descriptors of devices, pipes and sockets, which are not regular files.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

} // namespace

// The device is driven directly in the test's thread: it never waits for an
// answer, so nothing here needs a thread of its own.
class TestSerialDeviceNative : public QObject
{
    Q_OBJECT
private slots:
    void failsCleanly_data();
    void failsCleanly();
    void passesEveryByte_data();
    void passesEveryByte();
    void readsInChunks();
    void answerText();
    void writeDeliversPendingAnswerFirst();
    void forceDelay();
    void lostLineIsClosedAndReopened();
};

void TestSerialDeviceNative::failsCleanly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("default address") << QString() << QString() << QString() << QStringLiteral("Error opening device");
    // A file of the name in the working directory must not stand in.
    QTest::newRow("bare name, file in working directory")
        << QStringLiteral("ttyQuarnMissing") << QString() << QString() << QStringLiteral("Error opening device");
    // The bare name is looked up under /dev, as the error text shows. This path can be opened but
    // has no terminal settings, so the failure comes after a descriptor exists and the descriptor
    // count can catch a leak.
    QTest::newRow("not a terminal") << QStringLiteral("null") << QString() << QString()
                                    << QStringLiteral("Cannot read the settings of \"/dev/null\"");
    // /dev/null would fail as a terminal too, yet the expected text is about the parameter: a bad
    // value is reported ahead of the terminal error.
    QTest::newRow("speed outside the table") << QStringLiteral("/dev/null") << QStringLiteral("baudrate")
                                             << QStringLiteral("1200") << QStringLiteral("doesn't match");
    QTest::newRow("timeout Auto") << QStringLiteral("/dev/null") << QStringLiteral("timeout") << QStringLiteral("Auto")
                                  << QStringLiteral("cannot be parsed as integer");
}

void TestSerialDeviceNative::failsCleanly()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // The decoy for the bare-name row. A device that resolved the name against the working
    // directory would open this file and not report "Error opening device".
    QFile stand(dir.filePath(QStringLiteral("ttyQuarnMissing")));
    QVERIFY(stand.open(QIODevice::WriteOnly));
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());

    // Taken while the decoy is already open, so its descriptor is in both counts and cancels out.
    const int before = openDescriptors();
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), address);
    if (!key.isEmpty())
        device.setParam(key, value);
    const bool ok = device._initialise();
    // Restored before the checks, because a failing QVERIFY returns at once and would leave later
    // tests in a deleted directory.
    QDir::setCurrent(saved);
    QVERIFY(!ok);
    QVERIFY2(device.getError().contains(error), qPrintable(device.getError()));
    QCOMPARE(openDescriptors(), before);
    QSignalSpy writes(&device, &SerialDeviceNative::writesNumber);
    // After a failed initialisation a write is dropped and must not be counted.
    device.write("x");
    QCOMPARE(writes.count(), 0);
}

void TestSerialDeviceNative::passesEveryByte_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("all byte values") << allByteValues();
    QByteArray burst;
    // 13 is odd, so the first 256 values are all different; i = 20 gives 265, stored as 9. 300
    // bytes also exceed one readChunk, so the way back takes several reads.
    for (int i = 0; i < 300; ++i)
        burst.append(static_cast<char>((i * 13 + 5) & 0xff));
    QTest::newRow("300-byte burst") << burst;
}

void TestSerialDeviceNative::passesEveryByte()
{
    QFETCH(QByteArray, data);
    PtyPair pair;
    LinePeer peer(pair.peerPath());
    // The final comparison needs a peer that adds no echo of its own to what the test sends.
    peer.delayMs = -1;
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // A path longer than 30 characters is shown as its first 30 followed by "...".
    QCOMPARE(device.description(), pair.devicePath().left(30) + (pair.devicePath().size() > 30 ? "..." : ""));

    device.write(data);
    QTRY_COMPARE(peer.received, data);

    QByteArray got;
    connect(&device, qOverload<QByteArray>(&SerialDeviceNative::output), this,
            [&got](const QByteArray& bytes) { got.append(bytes); });
    peer.send(data);
    // The comma discards the result of read: one read may bring just a part, so the collected size
    // decides when to stop.
    QVERIFY(QTest::qWaitFor([&] { return device.read(), got.size() >= data.size(); }));
    QCOMPARE(got, data);
}

void TestSerialDeviceNative::readsInChunks()
{
    PtyPair pair;
    LinePeer peer(pair.peerPath());
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY(device._initialise());
    QSignalSpy bytes(&device, qOverload<QByteArray>(&SerialDeviceNative::output));
    peer.send(QByteArray(300, 'z'));
    // Until all 300 bytes wait in the port, seen through a second
    // descriptor that takes nothing off it.
    const int probe = ::open(pair.devicePath().toUtf8().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(probe >= 0);
    // The lambda is called anew at each try. Reading earlier could return a part of the bytes, and
    // the chunk sizes checked below would not hold.
    QTRY_VERIFY([probe] {
        int waiting = 0;
        return ::ioctl(probe, FIONREAD, &waiting) == 0 && waiting >= 300;
    }());
    ::close(probe);
    // Stops at the first read that returns true, so exactly one chunk has been taken when the
    // sizes are compared.
    QVERIFY(QTest::qWaitFor([&] { return device.read(); }));
    QTRY_COMPARE(bytes.count(), 1);
    QCOMPARE(bytes.at(0).at(0).toByteArray().size(), SerialDeviceNative::readChunk);
    QVERIFY(QTest::qWaitFor([&] { return device.read(); }));
    QCOMPARE(bytes.at(1).at(0).toByteArray().size(), 300 - SerialDeviceNative::readChunk);
}

void TestSerialDeviceNative::answerText()
{
    PtyPair pair;
    LinePeer peer(pair.peerPath());
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY(device._initialise());
    QSignalSpy texts(&device, qOverload<QString>(&SerialDeviceNative::output));
    QSignalSpy bytes(&device, qOverload<QByteArray>(&SerialDeviceNative::output));
    // The bytes are 'A', zero, 'B'. The text ends at the zero byte and becomes "A", while the byte
    // output carries all three.
    peer.send(QByteArray::fromHex("410042"));
    QString receive;
    QVERIFY(QTest::qWaitFor([&] { return device.read(receive); }));
    QCOMPARE(receive, QStringLiteral("A"));
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(bytes.at(0).at(0).toByteArray(), QByteArray::fromHex("410042"));
}

void TestSerialDeviceNative::writeDeliversPendingAnswerFirst()
{
    PtyPair pair;
    LinePeer peer(pair.peerPath());
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY(device._initialise());
    QSignalSpy bytes(&device, qOverload<QByteArray>(&SerialDeviceNative::output));
    QSignalSpy ratio(&device, &SerialDeviceNative::responseRatio);
    const int probe = ::open(pair.devicePath().toUtf8().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(probe >= 0);
    for (int i = 0; i < 4; ++i) {
        const QByteArray request = QByteArray::number(i);
        device.write(request);
        // The echo waits in the port for the next write to take it.
        QTRY_VERIFY(peer.received.endsWith(request));
        // If the echo were not yet in the port, the next write would find no answer and the count
        // of three below would fail.
        QTRY_VERIFY([probe] {
            int waiting = 0;
            return ::ioctl(probe, FIONREAD, &waiting) == 0 && waiting >= 1;
        }());
    }
    ::close(probe);
    // Four writes, three answers taken by the writes after them.
    QCOMPARE(bytes.count(), 3);
    // Write 0 finds nothing and writes 1 to 3 each take the echo before them, so the ratio is 3 /
    // 4. The echo of "3" is still unread and does not count.
    QCOMPARE(ratio.last().at(0).toDouble(), 0.75);
}

void TestSerialDeviceNative::forceDelay()
{
    PtyPair pair;
    LinePeer peer(pair.peerPath());
    peer.delayMs = -1;
    SerialDeviceNative device;
    device.setParam(QStringLiteral("address"), pair.devicePath());
    device.setParam(QStringLiteral("forceDelay(ms)"), QStringLiteral("20"));
    QVERIFY(device._initialise());
    QElapsedTimer clock;
    clock.start();
    device.write("x");
    // The clock is read right after write returns, so the delay is spent inside the call.
    QVERIFY(clock.elapsed() >= 20);
}

void TestSerialDeviceNative::lostLineIsClosedAndReopened()
{
    EventLog events;
    PtyPair pair;
    // Held by pointer so that the peer can be destroyed in mid-test, before the pair is stopped.
    auto peer = std::make_unique<LinePeer>(pair.peerPath());
    SerialDeviceNative device;
    device.setObjectName(QStringLiteral("native"));
    device.setParam(QStringLiteral("address"), pair.devicePath());
    QVERIFY(device._initialise());
    QSignalSpy bytes(&device, qOverload<QByteArray>(&SerialDeviceNative::output));
    device.write("one");
    QVERIFY(QTest::qWaitFor([&] { return device.read(); }));
    // The device path is a link. Its target is resolved while the line is up, because the check
    // after the loss needs the same node.
    const QString node = QFileInfo(pair.devicePath()).symLinkTarget();
    QVERIFY(QuarnTest::processHoldsFile(node));

    // The far end goes away; the device finds out when it next uses the line.
    peer.reset();
    pair.stop();
    QVERIFY(QTest::qWaitFor([&] {
        device.read();
        return device.getState() == BaseDevice::Warning;
    }));
    QVERIFY(!QuarnTest::processHoldsFile(node));
    QStringList errors = events.texts(QStringLiteral("native"), ZoEvent::Error);
    // read may have run many times by now, but the loss is reported once.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(pair.devicePath()) && errors.first().contains(QStringLiteral("was lost")),
             qPrintable(errors.first()));
    // While it is gone, requests are dropped without a word more.
    device.write("meanwhile");
    QVERIFY(!device.read());

    // The line comes back under the same name: the next use opens it.
    QVERIFY(pair.start());
    LinePeer back(pair.peerPath());
    device.write("back");
    // Equality also shows that "meanwhile" was dropped, not kept and sent after the reopening, and
    // that the write which reopens the line still delivers its own data.
    QTRY_COMPARE(back.received, QByteArrayLiteral("back"));
    QCOMPARE(device.getState(), BaseDevice::Working);
    QVERIFY(device.getError().isEmpty());
    QVERIFY(events.texts(QStringLiteral("native"), ZoEvent::Normal).contains(QStringLiteral("Working normally")));
    QVERIFY(QTest::qWaitFor([&] { return device.read(); }));
    QCOMPARE(bytes.last().at(0).toByteArray(), QByteArrayLiteral("back"));
    QCOMPARE(events.texts(QStringLiteral("native"), ZoEvent::Error).size(), 1);
    device._deinitialise();
}

QTEST_GUILESS_MAIN(TestSerialDeviceNative)
#include "tst_serialdevicenative.moc"

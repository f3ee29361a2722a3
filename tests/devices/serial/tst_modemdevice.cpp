/*
 * Checks the text of each command sent to the modem and the text of its answer, including
 * trimming, silence and use before the line is opened. Each test gets a fresh pty pair, scripted
 * peer and device from init(), then usually opens the line with initialise() and queues commands
 * with send(). Answers come back as signals from the device's thread, so each test attaches its
 * spy before it sends. The order of setup and teardown matters because the device lives in a
 * running thread.
 */
#include "devices/serial/modemdevice.h"

#include "ptypair.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using QuarnTest::LinePeer;
using QuarnTest::PtyPair;



// A modem device in its own thread on a pty pair whose far end is a
// scripted modem. The serial timeout is 0 in mode "false", so the
// exchange's own read finds nothing and the command's read takes the reply.
class TestModemDevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void commandBytes_data();
    void commandBytes();
    void updateVersionAnswersInOrder();
    void silenceGivesEmptyText();
    void notInitialisedAnswersEmpty();

private:
    // Blocks until the device's thread has run the call, so m_thread must be running. If the call
    // cannot be made, ok stays false and the caller's QVERIFY fails.
    bool initialise()
    {
        bool ok = false;
        QMetaObject::invokeMethod(m_device.get(), "_initialise", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
        return ok;
    }
    // Only queues the command and returns at once; the result has to be awaited through the answer
    // signal.
    void send(ModemCMD cmd, const QString& arg)
    {
        QMetaObject::invokeMethod(m_device.get(), "sendCommand", Qt::QueuedConnection, Q_ARG(ModemCMD, cmd),
                                  Q_ARG(QString, arg));
    }

    std::unique_ptr<PtyPair> m_pair;
    std::unique_ptr<LinePeer> m_peer;
    std::unique_ptr<ModemDevice> m_device;
    QThread m_thread;
};

void TestModemDevice::init()
{
    m_pair = std::make_unique<PtyPair>();
    m_peer = std::make_unique<LinePeer>(m_pair->peerPath());
    m_peer->delayMs = 30;
    m_peer->reply = [](const QByteArray& request) {
        if (request.startsWith("SER\r\n"))
            return QByteArrayLiteral("  1234 \r\n");
        // The blanks around both replies are deliberate: " 2.1" must come out as "2.1".
        if (request.startsWith("SREV"))
            return QByteArrayLiteral(" 2.1\r\n");
        return QByteArrayLiteral("OK\r\n");
    };
    m_device = std::make_unique<ModemDevice>();
    // Parameters are set while the device still belongs to this thread and m_thread has not
    // started, so nothing else touches it.
    m_device->setParam(QStringLiteral("address"), m_pair->devicePath());
    m_device->setParam(QStringLiteral("timeout"), QStringLiteral("0"));
    m_device->setParam(QStringLiteral("readTimeout(ms)"), QStringLiteral("1000"));
    m_device->moveToThread(&m_thread);
    m_thread.start();
}

void TestModemDevice::cleanup()
{
    // Must come before quit(): a blocking call into a thread whose event loop has ended would
    // never return. After wait() the device can be destroyed from here.
    QMetaObject::invokeMethod(m_device.get(), "_deinitialise", Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_device.reset();
    m_peer.reset();
    m_pair.reset();
}

void TestModemDevice::commandBytes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("answer");
    QTest::newRow("with argument") << 2 << "9600" << QByteArrayLiteral("BAUD 9600\r\n") << "OK";
    QTest::newRow("without argument") << 4 << "" << QByteArrayLiteral("RX\r\n") << "OK";
    QTest::newRow("blanks and CR LF trimmed") << 0 << "" << QByteArrayLiteral("SER\r\n") << "1234";
    // Commands run from 0 to 4, so 7 has no text: a bare line end goes out, and the peer's default
    // reply still comes back.
    QTest::newRow("unknown command") << 7 << "" << QByteArrayLiteral("\r\n") << "OK";
}

void TestModemDevice::commandBytes()
{
    QFETCH(int, command);
    QFETCH(QString, arg);
    QFETCH(QByteArray, line);
    QFETCH(QString, answer);
    QVERIFY(initialise());
    QSignalSpy answers(m_device.get(), &ModemDevice::answer);
    // Has to be set up before the command is queued, since the warning comes from the device's
    // thread.
    if (command > 4)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("modem command %1 is unknown").arg(command)));
    send(static_cast<ModemCMD>(command), arg);
    QVERIFY(answers.wait(5000));
    QCOMPARE(m_peer->received, line);
    QCOMPARE(answers.at(0).at(0).value<ModemCMD>(), static_cast<ModemCMD>(command));
    QCOMPARE(answers.at(0).at(1).toString(), answer);
}

void TestModemDevice::updateVersionAnswersInOrder()
{
    QVERIFY(initialise());
    QSignalSpy answers(m_device.get(), &ModemDevice::answer);
    QMetaObject::invokeMethod(m_device.get(), "updateVersion", Qt::QueuedConnection);
    QTRY_COMPARE(answers.count(), 2);
    QCOMPARE(answers.at(0).at(0).value<ModemCMD>(), SER);
    QCOMPARE(answers.at(0).at(1).toString(), QStringLiteral("1234"));
    QCOMPARE(answers.at(1).at(0).value<ModemCMD>(), SREV);
    QCOMPARE(answers.at(1).at(1).toString(), QStringLiteral("2.1"));
}

void TestModemDevice::silenceGivesEmptyText()
{
    // Replaces the 1000 ms from init(), so the silent read gives up quickly.
    m_device->setParam(QStringLiteral("readTimeout(ms)"), QStringLiteral("50"));
    m_peer->delayMs = -1;
    QVERIFY(initialise());
    QSignalSpy answers(m_device.get(), &ModemDevice::answer);
    send(PRT, QString());
    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.at(0).at(1).toString(), QString());
}

void TestModemDevice::notInitialisedAnswersEmpty()
{
    QSignalSpy answers(m_device.get(), &ModemDevice::answer);
    // No initialise() here: the five commands, 0 to 4, must still give five answers, all empty.
    for (int command = 0; command <= 4; ++command)
        send(static_cast<ModemCMD>(command), QStringLiteral("1"));
    QTRY_COMPARE(answers.count(), 5);
    for (const QList<QVariant>& call : answers)
        QCOMPARE(call.at(1).toString(), QString());
    // Whatever had been written would have reached the peer by now: a
    // blocking call through the device's thread orders after the commands.
    QMetaObject::invokeMethod(m_device.get(), [] {}, Qt::BlockingQueuedConnection);
    QCOMPARE(m_peer->received, QByteArray());
}

QTEST_GUILESS_MAIN(TestModemDevice)
#include "tst_modemdevice.moc"

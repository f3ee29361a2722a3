#pragma once

#include <QCanBus>
#include <QCanBusDevice>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

// A virtual CAN bus on 127.0.0.1 for tests: every test program takes a port
// of its own (the plugin runs one bus server per process, on the port of the
// first URL it sees), and a second virtualcan device on the URL is the peer.
namespace QuarnTest {

constexpr int busWaitMs = 10000;

/// The bus of this test program, on a port that was free when first asked.
inline QString freeBusUrl()
{
    static const QString url = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QStringLiteral("tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
    }();
    return url;
}

/// A connected peer device on the URL, with CAN FD allowed; null (and the
/// running test failed) when it does not connect.
inline std::unique_ptr<QCanBusDevice> connectPeer(const QString& url)
{
    QString errorText;
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), url, &errorText));
    if (!peer) {
        qWarning("%s", qUtf8Printable(errorText));
        return nullptr;
    }
    peer->setConfigurationParameter(QCanBusDevice::CanFdKey, true);
    if (!peer->connectDevice())
        return nullptr;
    return peer;
}

/// Waits, one emission of `signal` at a time, until `done` holds or
/// busWaitMs have passed; answers `done` then.
template <typename Signal, typename Condition>
bool waitForSignals(QCanBusDevice* device, Signal signal, Condition done)
{
    QSignalSpy spy(device, signal);
    const QDeadlineTimer deadline(busWaitMs);
    while (!done() && !deadline.hasExpired())
        spy.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    return done();
}

/// Waits until the bus device reached the connected state.
inline bool waitConnected(QCanBusDevice* device)
{
    // The spy carries the state argument.
    qRegisterMetaType<QCanBusDevice::CanBusDeviceState>();
    return device && waitForSignals(device, &QCanBusDevice::stateChanged,
                                    [device] { return device->state() == QCanBusDevice::ConnectedState; });
}

/// Waits until the peer received a frame and answers the first one.
inline bool takeFrame(QCanBusDevice* peer, QCanBusFrame& frame)
{
    if (!waitForSignals(peer, &QCanBusDevice::framesReceived, [peer] { return peer->framesAvailable() > 0; }))
        return false;
    frame = peer->readFrame();
    return true;
}

} // namespace QuarnTest

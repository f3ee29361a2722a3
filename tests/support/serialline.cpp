/*
 * Drives a serial device that lives in its own thread against a scripted peer at the other end of
 * the line. Calls into the device block until its thread has run them, so they must not come from
 * that thread. answerEach() and sendEach() watch counters that only the connection made by
 * deliverAnswers() advances, so that must be called first, and once, or answers count double.
 */
#include "serialline.h"

#include "devices/serial/serialdevice.h"

#include <QTest>

namespace QuarnTest {

namespace {

// Generous for a loaded machine; an exchange returns as soon as its answer
// is in, so only a request left unanswered costs this much.
const QString answerTimeout = QStringLiteral("3000");
constexpr int waitMs = 20000;

} // namespace

SerialLine::SerialLine()
{
    m_device = std::make_unique<SerialDevice>();
    m_device->setObjectName(QStringLiteral("serial"));
    m_device->setParam(QStringLiteral("address"), m_pair.devicePath());
    m_device->setParam(QStringLiteral("timeout"), answerTimeout);
    // Requests come in bursts here; none may be dropped as a backlog.
    m_device->setParam(QStringLiteral("antistuck"), QStringLiteral("false"));
    m_peer = std::make_unique<LinePeer>(m_pair.peerPath());
    m_device->moveToThread(&m_thread);
    m_thread.start();
}

SerialLine::~SerialLine()
{
    // Must come while the thread still runs events, or this blocking call would never return.
    // After wait() the thread has ended, so the device can be deleted from here.
    QMetaObject::invokeMethod(m_device.get(), "_deinitialise", Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_device.reset();
}

bool SerialLine::initialise()
{
    bool ok = false;
    QMetaObject::invokeMethod(m_device.get(), "_initialise", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ok));
    return ok && m_peer->isOpen();
}

void SerialLine::connectRequests(QObject* protocol, const char* requestSignal)
{
    QObject::connect(protocol, requestSignal, m_device.get(), SLOT(write(QByteArray)));
}

void SerialLine::deliverAnswers(QObject* context, std::function<void(const QByteArray&)> deliver)
{
    QObject::connect(m_device.get(), qOverload<QByteArray>(&SerialDevice::output), context,
                     [this, deliver](const QByteArray& answer) {
                         ++m_delivered;
                         m_deliveredBytes += answer.size();
                         deliver(answer);
                     });
}

void SerialLine::script(const QList<QByteArray>& answers)
{
    m_script = answers;
    m_peer->reply = [this](const QByteArray&) { return m_script.isEmpty() ? QByteArray() : m_script.takeFirst(); };
}

bool SerialLine::answerEach(const QList<QByteArray>& answers, const std::function<void()>& poll)
{
    script(answers);
    // With before = 5, the first answer is in at 6 and the second at 7.
    const int before = m_delivered;
    for (int i = 0; i < answers.size(); ++i) {
        poll();
        if (!QTest::qWaitFor([&] { return m_delivered > before + i; }, waitMs))
            return false;
    }
    return true;
}

bool SerialLine::sendEach(const QList<QByteArray>& pieces)
{
    // Bytes are counted rather than deliveries, since a piece may be emitted in several parts.
    int sent = m_deliveredBytes;
    for (const QByteArray& piece : pieces) {
        m_peer->send(piece);
        sent += piece.size();
        if (!pullUntil([&] { return m_deliveredBytes >= sent; }))
            return false;
    }
    return true;
}

bool SerialLine::pullUntil(const std::function<bool()>& done)
{
    return QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            bool read = false;
            QMetaObject::invokeMethod(m_device.get(), "read", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, read),
                                      Q_ARG(int, 20));
            // Answers for a context outside the device's thread arrive as events, so done() may
            // hold only in a later round, once qWaitFor() has run them.
            return done();
        },
        waitMs);
}

} // namespace QuarnTest

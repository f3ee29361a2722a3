#pragma once

#include "ptypair.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class SerialDevice;

namespace QuarnTest {

/// A real "serial" device in a thread of its own on one end of a pty pair,
/// with a scripted peer on the other end that plays the instrument: it keeps
/// every byte it receives and answers each request with the next answer of
/// its script (by default it echoes what it got).
class SerialLine
{
public:
    SerialLine();
    ~SerialLine();

    /// Initialises the serial device in its thread.
    bool initialise();
    LinePeer& peer() const { return *m_peer; }
    /// The far end, for a peer in another process once `closePeer()` has
    /// let it go.
    QString peerPath() const { return m_pair.peerPath(); }
    void closePeer() { m_peer.reset(); }

    /// Wires a protocol device's request signal to the transport's
    /// `write(QByteArray)`, as a configuration does.
    void connectRequests(QObject* protocol, const char* requestSignal = SIGNAL(write(QByteArray)));
    /// Every answer the transport emits goes to `deliver`, run in the
    /// thread of `context` (the protocol device).
    void deliverAnswers(QObject* context, std::function<void(const QByteArray&)> deliver);
    /// Runs `poll` once per answer, each answered alone by the peer, and
    /// waits until the answer is delivered before the next poll.
    bool answerEach(const QList<QByteArray>& answers, const std::function<void()>& poll);
    /// The peer sends each piece unasked; the transport reads it outside an
    /// exchange, and the next piece goes once it is delivered.
    bool sendEach(const QList<QByteArray>& pieces);
    /// Lets the transport read what arrived outside an exchange until `done`
    /// holds.
    bool pullUntil(const std::function<bool()>& done);

private:
    // The peer answers the next requests with these, one each, and then
    // with nothing.
    void script(const QList<QByteArray>& answers);

    PtyPair m_pair;
    std::unique_ptr<LinePeer> m_peer;
    QThread m_thread;
    std::unique_ptr<SerialDevice> m_device;
    QList<QByteArray> m_script;
    int m_delivered = 0;
    int m_deliveredBytes = 0;
};

} // namespace QuarnTest

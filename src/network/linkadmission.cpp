#include "network/linkadmission.h"

#include "network/remotemessages.h"

namespace {

QByteArray responseKey(const QByteArray& body)
{
    const int colon = body.indexOf(':');
    return colon < 0 ? QByteArray() : body.left(colon);
}

QString shown(const QByteArray& text)
{
    // A stranger's bytes go into a log line: a few printable ones tell
    // enough.
    QString printable;
    for (const char c : text.left(24))
        printable += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(QLatin1Char('?'));
    return text.size() > 24 ? printable + QStringLiteral("...") : printable;
}

} // namespace

LinkAdmission::LinkAdmission(bool keyed)
    : m_keyed(keyed)
{
}

LinkAdmission::Stage LinkAdmission::stage() const
{
    QMutexLocker lock(&m_mutex);
    return m_stage;
}

bool LinkAdmission::isHandshakeDone() const
{
    QMutexLocker lock(&m_mutex);
    return m_stage >= Stage::Introduction;
}

LinkAdmission::Verdict LinkAdmission::frame(const QByteArray& message) const
{
    QMutexLocker lock(&m_mutex);
    // Without a cell key nobody proves anything: what a link may say
    // before "ready" is judged by its responses.
    if (!m_keyed || m_stage >= Stage::Introduction || message.isEmpty())
        return Verdict::take();
    return handshakeFrame(message);
}

LinkAdmission::Verdict LinkAdmission::handshakeFrame(const QByteArray& message) const
{
    switch (message.at(0)) {
    case 'V':
    case 'C':
        return Verdict::take();
    case 'K':
        if (message.startsWith("KQ") || message.startsWith("KR"))
            return Verdict::take();
        break;
    case 'A':
        if (message.startsWith("AN") || message.startsWith("AP"))
            return Verdict::take();
        break;
    case 'R':
        // A manager of the cell holds back even its name until it has
        // proved it, and seals it then: a response before the proof is a
        // stranger's.
        return Verdict::end(QStringLiteral("it sent the response \"%1\" before it proved its name under the cell key")
                                .arg(shown(responseKey(message.mid(1)))));
    default:
        break;
    }
    return Verdict::end(QStringLiteral("it sent \"%1\" before it proved its name under the cell key")
                            .arg(shown(message.left(message.at(0) == 'K' || message.at(0) == 'A' ? 2 : 1))));
}

void LinkAdmission::versionTaken()
{
    QMutexLocker lock(&m_mutex);
    if (m_stage == Stage::Version)
        m_stage = m_keyed ? Stage::Proof : Stage::Introduction;
}

void LinkAdmission::proved()
{
    QMutexLocker lock(&m_mutex);
    if (m_stage == Stage::Proof)
        m_stage = Stage::Introduction;
}

void LinkAdmission::allowSideChannel(bool allowed)
{
    QMutexLocker lock(&m_mutex);
    m_sideChannelAllowed = allowed;
}

bool LinkAdmission::opensSideChannel()
{
    QMutexLocker lock(&m_mutex);
    // A socket anyone on the network can write to: one, for a peer that
    // may use it, and never for a stranger.
    if (!m_sideChannelAllowed || m_sideChannelOpened || m_stage < Stage::Introduction)
        return false;
    m_sideChannelOpened = true;
    return true;
}

LinkAdmission::Verdict LinkAdmission::response(const QByteArray& key, const QString& device)
{
    QMutexLocker lock(&m_mutex);
    if (m_stage == Stage::Admitted)
        return Verdict::take();
    if (key == RemoteResponse::nameKey || key == RemoteResponse::versionKey || key == RemoteResponse::statusKey)
        return Verdict::take();
    const auto notYet = [&key] {
        return Verdict::end(QStringLiteral("it sent \"%1\" before it said it is ready").arg(QLatin1String(key)));
    };
    // A manager describes its devices to a link once it knows who is at
    // the other end, which it learns after it said its own name.
    if (!m_introduced)
        return key == RemoteResponse::deviceChangedKey || key == RemoteResponse::deviceStateChangedKey
            ? Verdict::end(QStringLiteral("it sent \"%1\" before its version and its name").arg(QLatin1String(key)))
            : notYet();
    if (key == RemoteResponse::deviceChangedKey) {
        m_described.insert(device.toLower());
        return Verdict::take();
    }
    if (key == RemoteResponse::deviceStateChangedKey) {
        // A welcome tells each device's state after its description.
        if (m_described.contains(device.toLower()))
            return Verdict::take();
        return Verdict::end(
            QStringLiteral("it sent the state of \"%1\", which it did not describe, before it said it is ready")
                .arg(device));
    }
    return notYet();
}

void LinkAdmission::introduced()
{
    QMutexLocker lock(&m_mutex);
    m_introduced = true;
}

void LinkAdmission::admitted()
{
    QMutexLocker lock(&m_mutex);
    // A peer that says it is ready before its handshake is ended by its
    // owner; its link stays in its handshake meanwhile.
    if (m_stage != Stage::Introduction)
        return;
    m_stage = Stage::Admitted;
    m_described.clear();
    m_described.squeeze();
}

bool LinkAdmission::isAdmitted() const
{
    QMutexLocker lock(&m_mutex);
    return m_stage == Stage::Admitted;
}

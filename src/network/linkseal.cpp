#include "network/linkseal.h"

#include "network/linkauthenticator.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

LinkSeal::LinkSeal(const QByteArray& sessionSecret, bool dialled, Channel channel)
    : m_secret(sessionSecret)
    , m_ownRole(channel == Channel::Stream ? (dialled ? 'd' : 'a') : (dialled ? 'D' : 'A'))
    , m_peerRole(channel == Channel::Stream ? (dialled ? 'a' : 'd') : (dialled ? 'A' : 'D'))
    , m_strict(channel == Channel::Stream)
{
}

QByteArray LinkSeal::mac(char role, const char* counter, const char* frame, int frameSize) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_secret);
    code.addData(&role, 1);
    code.addData(counter, counterSize);
    code.addData(frame, frameSize);
    return code.result().left(macSize);
}

QByteArray LinkSeal::seal(const QByteArray& frame)
{
    char counter[counterSize];
    qToBigEndian<quint64>(++m_sent, counter);
    QByteArray sealed;
    sealed.reserve(frame.size() + trailerSize);
    sealed.append(frame);
    sealed.append(counter, counterSize);
    sealed.append(mac(m_ownRole, counter, frame.constData(), frame.size()));
    return sealed;
}

LinkSeal::Outcome LinkSeal::open(const QByteArray& sealed, QByteArray* frame)
{
    const Outcome outcome = check(sealed.constData(), sealed.size());
    if (outcome == Outcome::Opened)
        *frame = sealed.left(sealed.size() - trailerSize);
    return outcome;
}

LinkSeal::Outcome LinkSeal::check(const char* sealed, int size)
{
    if (size < trailerSize)
        return Outcome::Forged;
    const int frameSize = size - trailerSize;
    const char* counter = sealed + frameSize;
    const QByteArray given = QByteArray::fromRawData(counter + counterSize, macSize);
    const quint64 number = qFromBigEndian<quint64>(counter);
    m_checked = number;
    if (!LinkAuthenticator::equalInConstantTime(given, mac(m_peerRole, counter, sealed, frameSize)))
        return Outcome::Forged;
    if (number <= m_taken)
        return Outcome::Replayed;
    if (m_strict && number != m_taken + 1)
        return Outcome::Skipped;
    m_taken = number;
    return Outcome::Opened;
}

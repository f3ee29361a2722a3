#include "network/linkseal.h"

#include "network/linkauthenticator.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

LinkSeal::LinkSeal(const QByteArray& sessionSecret, bool dialled)
    : m_secret(sessionSecret)
    , m_ownRole(dialled ? 'D' : 'A')
    , m_peerRole(dialled ? 'A' : 'D')
{
}

QByteArray LinkSeal::mac(char role, const QByteArray& counter, const QByteArray& frame) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_secret);
    code.addData(&role, 1);
    code.addData(counter);
    code.addData(frame);
    return code.result().left(macSize);
}

QByteArray LinkSeal::seal(const QByteArray& frame)
{
    QByteArray counter(counterSize, Qt::Uninitialized);
    qToBigEndian<quint64>(++m_sent, counter.data());
    return frame + counter + mac(m_ownRole, counter, frame);
}

LinkSeal::Outcome LinkSeal::open(const QByteArray& datagram, QByteArray* frame)
{
    if (datagram.size() < trailerSize)
        return Outcome::Forged;
    const int frameSize = datagram.size() - trailerSize;
    const QByteArray counter = datagram.mid(frameSize, counterSize);
    *frame = datagram.left(frameSize);
    if (!LinkAuthenticator::equalInConstantTime(datagram.right(macSize), mac(m_peerRole, counter, *frame)))
        return Outcome::Forged;
    const quint64 number = qFromBigEndian<quint64>(counter.constData());
    if (number <= m_taken)
        return Outcome::Replayed;
    m_taken = number;
    return Outcome::Opened;
}

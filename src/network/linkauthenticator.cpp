#include "network/linkauthenticator.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

QByteArray freshNonce()
{
    QByteArray nonce(LinkAuthenticator::nonceSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()),
                                          LinkAuthenticator::nonceSize / int(sizeof(quint32)));
    return nonce;
}

} // namespace

LinkAuthenticator::LinkAuthenticator(const QByteArray& cellKey, const QString& ownName)
    : m_key(cellKey)
    , m_ownName(ownName.toUtf8())
    , m_ownNonce(freshNonce())
{
}

QByteArray LinkAuthenticator::nonceMessage() const
{
    return QByteArrayLiteral("AN") + m_ownNonce;
}

LinkAuthenticator::Outcome LinkAuthenticator::handle(const QByteArray& message, QByteArray* reply, QString* error)
{
    const QByteArray kind = message.mid(1, 1);
    const QByteArray body = message.mid(2);
    if (kind == "N") {
        if (!m_peerNonce.isEmpty()) {
            *error = QStringLiteral("a second authentication nonce");
            return Outcome::Failed;
        }
        if (body.size() != nonceSize) {
            *error = QStringLiteral("an authentication nonce of %1 bytes").arg(body.size());
            return Outcome::Failed;
        }
        // Echoing the nonce would make this side compute the very proof
        // it asks for.
        if (body == m_ownNonce) {
            *error = QStringLiteral("the own nonce sent back");
            return Outcome::Failed;
        }
        m_peerNonce = body;
        *reply = QByteArrayLiteral("AP") + proof(m_peerNonce, m_ownNonce, m_ownName) + m_ownName;
        return Outcome::Reply;
    }
    if (kind == "P") {
        if (!isPending()) {
            *error = QStringLiteral("an authentication proof without a nonce before it");
            return Outcome::Failed;
        }
        const QByteArray name = body.mid(proofSize);
        if (body.size() < proofSize
            || !equalInConstantTime(body.left(proofSize), proof(m_ownNonce, m_peerNonce, name))) {
            *error = QStringLiteral("a wrong authentication proof");
            return Outcome::Failed;
        }
        m_authenticated = true;
        m_peerName = QString::fromUtf8(name);
        return Outcome::Authenticated;
    }
    return Outcome::Ignored;
}

QByteArray LinkAuthenticator::proof(const QByteArray& verifierNonce, const QByteArray& proverNonce,
                                    const QByteArray& name) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_key);
    code.addData(verifierNonce);
    code.addData(proverNonce);
    code.addData(name);
    return code.result();
}

bool LinkAuthenticator::equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

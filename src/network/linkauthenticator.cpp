/*
 * Runs the exchange in which both ends of a link show that they hold the cell key: each nonce
 * message is answered with an HMAC over both names and nonces, and the peer's answer is checked
 * against the same HMAC computed with the roles swapped. handle() drives it: an "N" message stores
 * the peer's nonce and name, which the later "P" message and sessionSecret() depend on. The own
 * nonce lives as long as the object, from its issue in the constructor to its retirement in the
 * destructor, so links sharing one LinkNonces can recognise it meanwhile.
 */
#include "network/linkauthenticator.h"

#include "network/linknonces.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace {

// Both HMACs run under the same key, so the differing labels keep a proof, which crosses the link
// in the open, from also being the session secret.
const QByteArray proofLabel = QByteArrayLiteral("quarn link proof");
const QByteArray sessionLabel = QByteArrayLiteral("quarn link session");

// A field whose length varies, after its length: two names cannot be read
// as two others.
void addField(QMessageAuthenticationCode& code, const QByteArray& field)
{
    // Names "ab" and "c" go in as 0 0 0 2 a b 0 0 0 1 c, but "a" and "bc" as 0 0 0 1 a 0 0 0 2 b
    // c; without the lengths both would be "abc".
    char length[4];
    qToBigEndian<quint32>(quint32(field.size()), length);
    code.addData(length, 4);
    code.addData(field);
}

void addLabel(QMessageAuthenticationCode& code, const QByteArray& label)
{
    code.addData(label);
    // The explicit length is needed: read as a C string, "\0" is empty and would add nothing.
    code.addData("\0", 1);
}

} // namespace

// The later initialisers read m_authentication, not the moved-from parameter, so that member must
// stay declared before m_ownName and m_ownNonce.
LinkAuthenticator::LinkAuthenticator(LinkAuthentication authentication)
    : m_authentication(std::move(authentication))
    , m_ownName(m_authentication.ownName.toUtf8())
    , m_ownNonce(m_authentication.nonces ? m_authentication.nonces->issue() : LinkNonces::fresh())
{
}

LinkAuthenticator::~LinkAuthenticator()
{
    if (m_authentication.nonces)
        m_authentication.nonces->retire(m_ownNonce);
}

QByteArray LinkAuthenticator::nonceMessage() const
{
    return QByteArrayLiteral("AN") + m_ownNonce + m_ownName;
}

QString LinkAuthenticator::refusalOf(const QByteArray& nonce, const QString& name) const
{
    if (nonce.size() < nonceSize)
        return QStringLiteral("an authentication nonce of %1 bytes").arg(nonce.size());
    if (name.isEmpty())
        return QStringLiteral("an authentication nonce without the peer's name (a peer of an older release?)");
    // Echoing a nonce of this host would make it compute a proof over a
    // nonce it checks proofs against.
    if (nonce == m_ownNonce)
        return QStringLiteral("the own nonce sent back");
    // Catches a nonce carried over from another link of this host, which the comparison with this
    // link's own nonce misses.
    if (m_authentication.nonces && m_authentication.nonces->contains(nonce))
        return QStringLiteral("a nonce that another link of this host issued");
    if (!m_authentication.dialledName.isEmpty() && name != m_authentication.dialledName)
        return QStringLiteral("the peer names itself \"%1\", not \"%2\", which this side dialled")
            .arg(name, m_authentication.dialledName);
    return QString();
}

LinkAuthenticator::Outcome LinkAuthenticator::handle(const QByteArray& message, QByteArray* reply, QString* error)
{
    // A message of the tag alone gives an empty kind and ends as Ignored.
    const QByteArray kind = message.mid(1, 1);
    const QByteArray body = message.mid(2);
    if (kind == "N") {
        // A replaced nonce would change both the proof expected from the peer and the session
        // secret after this side has already answered.
        if (!m_peerNonce.isEmpty()) {
            *error = QStringLiteral("a second authentication nonce");
            return Outcome::Failed;
        }
        const QByteArray nonce = body.left(nonceSize);
        const QString name = QString::fromUtf8(body.mid(nonceSize));
        *error = refusalOf(nonce, name);
        if (!error->isEmpty())
            return Outcome::Failed;
        // Stored only once accepted, so a refused nonce leaves isPending() false and
        // sessionSecret() empty.
        m_peerNonce = nonce;
        m_peerName = name;
        *reply = QByteArrayLiteral("AP")
            + proof(m_authentication.dialled, m_ownName, name.toUtf8(), m_ownNonce, m_peerNonce);
        return Outcome::Reply;
    }
    if (kind == "P") {
        // Also refuses a second proof, since isPending() turns false once the first has verified.
        if (!isPending()) {
            *error = QStringLiteral("an authentication proof without a nonce before it");
            return Outcome::Failed;
        }
        // On the side that dialled, the own proof carries "D" and the expected one "A", so a proof
        // sent back to its maker does not match.
        const QByteArray expected =
            proof(!m_authentication.dialled, m_peerName.toUtf8(), m_ownName, m_peerNonce, m_ownNonce);
        if (!equalInConstantTime(body, expected)) {
            *error = QStringLiteral("a wrong authentication proof");
            return Outcome::Failed;
        }
        m_authenticated = true;
        return Outcome::Authenticated;
    }
    return Outcome::Ignored;
}

QByteArray LinkAuthenticator::proof(bool proverDialled, const QByteArray& prover, const QByteArray& verifier,
                                    const QByteArray& proverNonce, const QByteArray& verifierNonce) const
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_authentication.cellKey);
    addLabel(code, proofLabel);
    code.addData(proverDialled ? "D" : "A", 1);
    addField(code, prover);
    addField(code, verifier);
    // The nonces need no length before them: the peer's is cut to nonceSize by handle() and
    // refused when shorter.
    code.addData(proverNonce);
    code.addData(verifierNonce);
    return code.result();
}

QByteArray LinkAuthenticator::sessionSecret() const
{
    if (m_peerNonce.isEmpty())
        return QByteArray();
    // Ordering by who dialled, not by own and peer, gives both ends the same input: if X dialled
    // Y, each feeds X's name, Y's name, X's nonce, Y's nonce.
    const bool dialled = m_authentication.dialled;
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_authentication.cellKey);
    addLabel(code, sessionLabel);
    addField(code, dialled ? m_ownName : m_peerName.toUtf8());
    addField(code, dialled ? m_peerName.toUtf8() : m_ownName);
    code.addData(dialled ? m_ownNonce : m_peerNonce);
    code.addData(dialled ? m_peerNonce : m_ownNonce);
    return code.result();
}

bool LinkAuthenticator::equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of all bytes without leaving early, so the time does not tell
    // where the first difference is: 0x41 against 0x43 leaves 0x02 set to the end.
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

/*
 * Appends a counter and a truncated HMAC to each outgoing frame, and verifies both on incoming
 * ones. The code covers a role letter, the counter and the frame, though the letter itself is not
 * sent. Sealing advances one number and checking another, so the two directions run apart, but
 * both compute through the same keyed context. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "network/linkseal.h"

#include "network/linkauthenticator.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>

// OpenSSL's HMAC-SHA256 takes a fraction of the time of Qt's on a frame of a
// few dozen bytes, where the hash of the padded key, which Qt computes anew
// for every message, costs as much as the frame's; it gives the same bytes,
// and Qt's serves where OpenSSL offers no HMAC.
class LinkSeal::Code
{
public:
    explicit Code(const QByteArray& key)
        : m_key(key)
    {
        EVP_MAC* algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!algorithm)
            return;
        m_context = EVP_MAC_CTX_new(algorithm);
        // The context holds its own reference to the algorithm, so this one can be dropped at
        // once, also when no context was made.
        EVP_MAC_free(algorithm);
        char digest[] = "SHA256";
        const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                         OSSL_PARAM_construct_end()};
        if (m_context
            && EVP_MAC_init(m_context, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()),
                            parameters)
                != 1) {
            EVP_MAC_CTX_free(m_context);
            m_context = nullptr;
        }
    }
    ~Code() { EVP_MAC_CTX_free(m_context); }

    /// Writes the first macSize bytes of the HMAC-SHA256 of the parts, one
    /// after the other, to `out`.
    void compute(std::initializer_list<std::pair<const char*, int>> parts, char* out)
    {
        if (m_context) {
            unsigned char result[EVP_MAX_MD_SIZE];
            size_t size = 0;
            // Without a key, the one given first is used again.
            bool done = EVP_MAC_init(m_context, nullptr, 0, nullptr) == 1;
            for (const auto& part : parts)
                done = done && EVP_MAC_update(m_context, reinterpret_cast<const unsigned char*>(part.first),
                                              size_t(part.second)) == 1;
            // A step that failed leads on to Qt's code below, which starts over from the key, so a
            // half-fed context leaves no trace in the result.
            if (done && EVP_MAC_final(m_context, result, &size, sizeof(result)) == 1 && size >= size_t(macSize)) {
                memcpy(out, result, macSize);
                return;
            }
        }
        QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_key);
        for (const auto& part : parts)
            code.addData(part.first, part.second);
        memcpy(out, code.result().constData(), macSize);
    }

private:
    Q_DISABLE_COPY(Code)

    const QByteArray m_key;
    EVP_MAC_CTX* m_context = nullptr;
};

// The roles mirror each other: the dialling side of a stream seals with 'd' and checks for 'a', so
// a frame sent back to its sender does not match. Capitals keep the channels apart under one
// secret.
LinkSeal::LinkSeal(const QByteArray& sessionSecret, bool dialled, Channel channel)
    : m_code(new Code(sessionSecret))
    , m_ownRole(channel == Channel::Stream ? (dialled ? 'd' : 'a') : (dialled ? 'D' : 'A'))
    , m_peerRole(channel == Channel::Stream ? (dialled ? 'a' : 'd') : (dialled ? 'A' : 'D'))
    , m_strict(channel == Channel::Stream)
{
}

LinkSeal::~LinkSeal() = default;

void LinkSeal::mac(char role, const char* counter, const char* frame, int frameSize, char* out)
{
    m_code->compute({{&role, 1}, {counter, counterSize}, {frame, frameSize}}, out);
}

QByteArray LinkSeal::seal(const QByteArray& frame)
{
    QByteArray sealed = frame;
    sealIn(sealed);
    return sealed;
}

void LinkSeal::sealIn(QByteArray& frame)
{
    const int frameSize = frame.size();
    frame.resize(frameSize + trailerSize);
    // Taken after the resize, which may move the buffer.
    char* counter = frame.data() + frameSize;
    qToBigEndian<quint64>(++m_sent, counter);
    mac(m_ownRole, counter, frame.constData(), frameSize, counter + counterSize);
}

LinkSeal::Outcome LinkSeal::open(const QByteArray& sealed, QByteArray* frame)
{
    // `frame` is written on success alone; otherwise it keeps what it had.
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
    const quint64 number = qFromBigEndian<quint64>(counter);
    // Noted before the code is compared, so it may be the number of a frame that is then refused.
    m_checked = number;
    char expected[macSize];
    mac(m_peerRole, counter, sealed, frameSize, expected);
    if (!LinkAuthenticator::equalInConstantTime(QByteArray::fromRawData(counter + counterSize, macSize),
                                                QByteArray::fromRawData(expected, macSize)))
        return Outcome::Forged;
    // After 7, another 7 is replayed. A 9 is skipped when strict; otherwise it is taken, and an 8
    // that comes later counts as replayed.
    if (number <= m_taken)
        return Outcome::Replayed;
    if (m_strict && number != m_taken + 1)
        return Outcome::Skipped;
    // Reached only by an accepted frame, so a refused one leaves the expected number as it was.
    m_taken = number;
    return Outcome::Opened;
}

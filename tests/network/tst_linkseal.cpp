/*
 * Checks LinkSeal in both directions: what it seals must equal, byte for byte, what the helpers
 * sealedFrame and sealedDatagram build, and what it opens must give the outcome that the table row
 * lists. Qt Test runs each test once per row of the function with the same name plus _data. Each
 * run makes a fresh LinkSeal and passes its frames through that one object in order, because the
 * counter it keeps decides how later frames are judged.
 */
#include "testenvironment.h"

#include "linkpeer.h"
#include "network/linkseal.h"

#include <QtTest>

#include <limits>

using namespace LinkTest;

namespace {

const QByteArray secret = QByteArray::fromHex("5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2");
const QByteArray otherSecret = QByteArray::fromHex("07e207e207e207e207e207e207e207e207e207e207e207e207e207e207e207e2");

using Outcome = LinkSeal::Outcome;

// The text is read up to its terminating zero, so a message made here cannot hold a zero byte.
QByteArray frameOf(const char* message)
{
    return frame(QByteArray(message));
}

/// The sealed frame with one byte at `at` (from its start) flipped.
QByteArray flipped(QByteArray sealed, int at)
{
    // The array came in by value, so the caller's frame stays intact and can serve several rows.
    // XOR with 1 changes the byte whatever it held; `at` must lie inside the array.
    sealed[at] = char(sealed.at(at) ^ 0x01);
    return sealed;
}

} // namespace

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, which has to know both
// enums. The macro belongs at global scope, outside the namespace above.
Q_DECLARE_METATYPE(LinkSeal::Channel)
Q_DECLARE_METATYPE(LinkSeal::Outcome)

class TestLinkSeal : public QObject
{
    Q_OBJECT

private slots:
    void sealIsTheWireForm_data();
    void sealIsTheWireForm();
    void peerFrames_data();
    void peerFrames();
};

void TestLinkSeal::sealIsTheWireForm_data()
{
    QTest::addColumn<LinkSeal::Channel>("channel");
    QTest::addColumn<bool>("dialled");
    QTest::newRow("stream, the side that dialled") << LinkSeal::Channel::Stream << true;
    QTest::newRow("stream, the side that accepted") << LinkSeal::Channel::Stream << false;
    QTest::newRow("side channel, the side that dialled") << LinkSeal::Channel::Datagrams << true;
    QTest::newRow("side channel, the side that accepted") << LinkSeal::Channel::Datagrams << false;
}

void TestLinkSeal::sealIsTheWireForm()
{
    // What a peer of another make computes byte by byte, counted from 1.
    QFETCH(LinkSeal::Channel, channel);
    QFETCH(bool, dialled);
    LinkSeal seal(secret, dialled, channel);
    // Both helpers have the same signature, so one pointer serves both channels.
    const auto expected = channel == LinkSeal::Channel::Stream ? &sealedFrame : &sealedDatagram;
    // The counter lives in `seal` and moves on with each call: this frame gets 1 and the next gets
    // 2. Sealing anything earlier on this object would break both comparisons.
    QCOMPARE(seal.seal(frameOf("Rfirst")), expected(secret, dialled, 1, frameOf("Rfirst")));
    QCOMPARE(seal.seal(frameOf("Rsecond")), expected(secret, dialled, 2, frameOf("Rsecond")));
}

void TestLinkSeal::peerFrames_data()
{
    // What reaches the side that accepted, from its peer (which dialled)
    // or from whoever stands between them.
    QTest::addColumn<LinkSeal::Channel>("channel");
    QTest::addColumn<QList<QByteArray>>("received");
    QTest::addColumn<QList<Outcome>>("outcomes");

    const auto stream = LinkSeal::Channel::Stream;
    const auto datagrams = LinkSeal::Channel::Datagrams;
    // Sealed as the side that dialled, because peerFrames() opens them as the side that accepted.
    const QByteArray first = sealedFrame(secret, true, 1, frameOf("Qfirst"));
    const QByteArray second = sealedFrame(secret, true, 2, frameOf("Qsecond"));
    const QByteArray third = sealedFrame(secret, true, 3, frameOf("Qthird"));
    // The trailer is the last trailerSize bytes, so this is the offset of its first byte.
    const int counterAt = first.size() - LinkSeal::trailerSize;

    QTest::newRow("in order") << stream << QList<QByteArray>{first, second, third}
                              << QList<Outcome>{Outcome::Opened, Outcome::Opened, Outcome::Opened};
    QTest::newRow("sealed under another link's secret")
        << stream << QList<QByteArray>{sealedFrame(otherSecret, true, 1, frameOf("Qfirst"))}
        << QList<Outcome>{Outcome::Forged};
    QTest::newRow("its length changed") << stream << QList<QByteArray>{flipped(first, 7)}
                                        << QList<Outcome>{Outcome::Forged};
    QTest::newRow("its message changed") << stream << QList<QByteArray>{flipped(first, 13)}
                                         << QList<Outcome>{Outcome::Forged};
    QTest::newRow("its counter changed") << stream << QList<QByteArray>{flipped(first, counterAt + 7)}
                                         << QList<Outcome>{Outcome::Forged};
    QTest::newRow("its seal changed") << stream << QList<QByteArray>{flipped(first, first.size() - 1)}
                                      << QList<Outcome>{Outcome::Forged};
    QTest::newRow("seal cut short") << stream << QList<QByteArray>{first.chopped(1)}
                                    << QList<Outcome>{Outcome::Forged};
    // The trailer is genuine but was made for "Qfirst", so it must not pass for the shorter
    // message.
    QTest::newRow("message cut short, seal kept")
        << stream << QList<QByteArray>{frameOf("Qfirs") + first.right(LinkSeal::trailerSize)}
        << QList<Outcome>{Outcome::Forged};
    QTest::newRow("no seal") << stream << QList<QByteArray>{frameOf("Qfirst, with no seal after it")}
                             << QList<Outcome>{Outcome::Forged};
    // One byte less than a trailer is the longest input that cannot hold one.
    QTest::newRow("shorter than a seal") << stream << QList<QByteArray>{QByteArray(LinkSeal::trailerSize - 1, 'x')}
                                         << QList<Outcome>{Outcome::Forged};
    QTest::newRow("sent again") << stream << QList<QByteArray>{first, second, first}
                                << QList<Outcome>{Outcome::Opened, Outcome::Opened, Outcome::Replayed};
    // A gap does not move the receiver on: after 1 it expects 2, so 3 is Skipped, and 2 still
    // opens afterwards.
    QTest::newRow("reordered") << stream << QList<QByteArray>{first, third, second}
                               << QList<Outcome>{Outcome::Opened, Outcome::Skipped, Outcome::Opened};
    QTest::newRow("the first left out") << stream << QList<QByteArray>{second}
                                        << QList<Outcome>{Outcome::Skipped};
    // The largest counter counts as a gap like any other; it must not wrap round to look old or
    // next in line.
    QTest::newRow("counter at its top")
        << stream
        << QList<QByteArray>{sealedFrame(secret, true, std::numeric_limits<quint64>::max(), frameOf("Qfirst"))}
        << QList<Outcome>{Outcome::Skipped};
    // Secret, counter and message are all right here; only the direction differs, and that alone
    // must make the seal fail.
    QTest::newRow("reflected: sealed in the receiver's own direction")
        << stream << QList<QByteArray>{sealedFrame(secret, false, 1, frameOf("Qfirst"))}
        << QList<Outcome>{Outcome::Forged};
    QTest::newRow("a datagram's seal on the stream")
        << stream << QList<QByteArray>{sealedDatagram(secret, true, 1, frameOf("Qfirst"))}
        << QList<Outcome>{Outcome::Forged};

    const QByteArray datagram1 = sealedDatagram(secret, true, 1, frameOf("Rfirst"));
    const QByteArray datagram2 = sealedDatagram(secret, true, 2, frameOf("Rsecond"));
    const QByteArray datagram3 = sealedDatagram(secret, true, 3, frameOf("Rthird"));
    // Here a gap is no fault: 3 opens straight after 1, where the stream would report Skipped.
    QTest::newRow("datagrams: one lost on the way") << datagrams << QList<QByteArray>{datagram1, datagram3}
                                                    << QList<Outcome>{Outcome::Opened, Outcome::Opened};
    // A datagram must be newer than the last one opened. Once 2 has opened, 1 is Replayed although
    // it was never seen before.
    QTest::newRow("datagrams: overtaken") << datagrams << QList<QByteArray>{datagram2, datagram1}
                                          << QList<Outcome>{Outcome::Opened, Outcome::Replayed};
    QTest::newRow("datagrams: reflected") << datagrams
                                          << QList<QByteArray>{sealedDatagram(secret, false, 1, frameOf("Rfirst"))}
                                          << QList<Outcome>{Outcome::Forged};
    QTest::newRow("datagrams: a stream frame's seal")
        << datagrams << QList<QByteArray>{sealedFrame(secret, true, 1, frameOf("Rfirst"))}
        << QList<Outcome>{Outcome::Forged};
}

void TestLinkSeal::peerFrames()
{
    QFETCH(LinkSeal::Channel, channel);
    QFETCH(QList<QByteArray>, received);
    QFETCH(QList<Outcome>, outcomes);

    // One object for the whole row, since outcomes such as Replayed depend on the frames opened
    // before.
    LinkSeal seal(secret, false, channel);
    // Each row must list an outcome for every frame it receives, as both lists are read with the
    // same index.
    for (int i = 0; i < received.size(); ++i) {
        QByteArray frame;
        const Outcome outcome = seal.open(received.at(i), &frame);
        QCOMPARE(int(outcome), int(outcomes.at(i)));
        // The output is checked only for Opened, where it must be the received bytes without their
        // trailer.
        if (outcome == Outcome::Opened)
            QCOMPARE(frame, received.at(i).chopped(LinkSeal::trailerSize));
    }
}

QUARN_TEST_MAIN(TestLinkSeal)
#include "tst_linkseal.moc"

/*
 * Checks that a block is an eight-byte big-endian length, counting itself, followed by a
 * QDataStream payload, and that a reader takes back exactly those bytes. Tests build input with
 * writeBlock, put it in a QBuffer or a PiecewiseSource, and read it through readString or a
 * BlockReader of their own. Fixed hex pins the layout, and round trips cover nesting and size.
 * Broken, stalled or unopened sources must end in a failed reader and emptied values.
 */
#include "testenvironment.h"

#include "model/blockreader.h"
#include "model/blockwriter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace {

// A sequential source whose bytes arrive in pieces, one piece per timer tick,
// and whose waitForReadyRead runs the event loop like a socket does. Only
// Qt Core is linked, so this stands in for a socket pair.
class PiecewiseSource : public QIODevice
{
public:
    // Unbuffered mode keeps QIODevice from storing read-ahead bytes, so unread data stays in
    // m_arrived. The timer needs a running event loop, which these tests provide through
    // waitForReadyRead.
    explicit PiecewiseSource(const QList<QByteArray>& pieces, int intervalMs = 5)
        : m_pending(pieces)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { releasePiece(); });
        m_timer.start();
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_arrived.size() + QIODevice::bytesAvailable(); }
    int waits() const { return m_waits; }

    // Leaves the loop on the next readyRead or at the deadline. The result tells whether unread
    // bytes are held, so it is false when the deadline passes with nothing arrived.
    bool waitForReadyRead(int msecs) override
    {
        ++m_waits;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(this, &QIODevice::readyRead, &loop, &QEventLoop::quit);
        deadline.start(msecs);
        loop.exec();
        return !m_arrived.isEmpty();
    }

protected:
    // Hands over at most what has arrived. A return of 0 means no data yet for a sequential
    // device, not an error.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_arrived.size());
        memcpy(data, m_arrived.constData(), size_t(n));
        m_arrived.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // The piece is appended before the signal, so a woken reader finds it. The tick after the last
    // piece sends no signal, and a reader still waiting ends at its deadline.
    void releasePiece()
    {
        if (m_pending.isEmpty()) {
            m_timer.stop();
            return;
        }
        m_arrived += m_pending.takeFirst();
        emit readyRead();
    }

    QList<QByteArray> m_pending;
    QByteArray m_arrived;
    QTimer m_timer;
    int m_waits = 0;
};

QByteArray writeBlock(const std::function<void(QDataStream&)>& payload)
{
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    {
        // The inner scope matters: the writer delivers its block on destruction, which has to
        // happen before the target is closed.
        BlockWriter writer(&target);
        payload(writer.stream());
    }
    target.close();
    return target.data();
}

// Builds a new reader per call, so consecutive calls on one source take consecutive blocks. A
// failed read gives an empty string.
QString readString(QIODevice* source, bool* ok = nullptr)
{
    BlockReader reader(source);
    QString text;
    reader.stream() >> text;
    if (ok)
        *ok = reader.isOk();
    return text;
}

// Counts write calls, to show that a block leaves in one piece.
class CountingBuffer : public QBuffer
{
public:
    int writes = 0;

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        ++writes;
        return QBuffer::writeData(data, len);
    }
};

} // namespace

class TestBlockFraming : public QObject
{
    Q_OBJECT

private slots:
    // The time-out is static and Qt Test runs this before every test, which undoes the 100 ms set
    // by sourceThatStopsMidBlockGivesUp.
    void init() { BlockReader::setWaitTimeout(5000); }

    void writerProducesExactBytes_data();
    void writerProducesExactBytes();
    void writerSendsNothingBeforeDestructionAndOnce();
    void backToBackBlocksReadSeparately();
    void readerLeavesFollowingBytesInSource();
    void nestedBlockRoundTrip();
    void largeBlockRoundTrip();
    void malformedBlocksAreRejected_data();
    void malformedBlocksAreRejected();
    void blockArrivingInPiecesIsAssembled();
    void sourceThatStopsMidBlockGivesUp();
    void closedSourceGivesUp();
};

void TestBlockFraming::writerProducesExactBytes_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty payload") << writeBlock([](QDataStream&) {}) << QByteArray::fromHex("0000000000000008");
    // 8 length bytes, 4 for the string's byte count and two UTF-16 units of 2 bytes give 16, or
    // 0x10.
    QTest::newRow("string ab") << writeBlock([](QDataStream& s) { s << QStringLiteral("ab"); })
                               << QByteArray::fromHex("0000000000000010" "00000004" "00610062");
    QTest::newRow("int and bool") << writeBlock([](QDataStream& s) { s << qint32(-2) << true; })
                                  << QByteArray::fromHex("000000000000000d" "fffffffe" "01");
    // A null string is marked by ffffffff and an empty one by a zero count, so the two stay
    // distinct.
    QTest::newRow("null and empty string")
        << writeBlock([](QDataStream& s) { s << QString() << QStringLiteral(""); })
        << QByteArray::fromHex("0000000000000010" "ffffffff" "00000000");
}

void TestBlockFraming::writerProducesExactBytes()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, expected);
    QCOMPARE(block.toHex(), expected.toHex());
}

void TestBlockFraming::writerSendsNothingBeforeDestructionAndOnce()
{
    CountingBuffer target;
    target.open(QIODevice::WriteOnly);
    {
        BlockWriter writer(&target);
        writer.stream() << qint32(1);
        writer.stream() << qint32(2);
        QCOMPARE(target.size(), 0);
    }
    // Length and both integers leave in a single call: 8 + 4 + 4 = 16 bytes.
    QCOMPARE(target.writes, 1);
    QCOMPARE(target.data().toHex(), QByteArray("0000000000000010" "00000001" "00000002"));
}

void TestBlockFraming::backToBackBlocksReadSeparately()
{
    QByteArray bytes = writeBlock([](QDataStream& s) { s << QStringLiteral("first"); })
                     + writeBlock([](QDataStream& s) { s << QStringLiteral("second"); });
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);

    bool ok = false;
    // The first block is 8 + 4 + 10 = 22 bytes; the second call succeeds only if exactly those
    // were taken.
    QCOMPARE(readString(&source, &ok), QStringLiteral("first"));
    QVERIFY(ok);
    QCOMPARE(readString(&source, &ok), QStringLiteral("second"));
    QVERIFY(ok);
    QVERIFY(source.atEnd());
}

void TestBlockFraming::readerLeavesFollowingBytesInSource()
{
    // Looks like the start of a further block, with a length of 32. A reader that read ahead would
    // remove some of it.
    const QByteArray next = QByteArray::fromHex("0000000000000020" "0000");
    QByteArray bytes = writeBlock([](QDataStream& s) { s << QStringLiteral("ab"); }) + next;
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);

    QCOMPARE(readString(&source), QStringLiteral("ab"));
    QCOMPARE(source.readAll(), next);
}

void TestBlockFraming::nestedBlockRoundTrip()
{
    const QByteArray inner = writeBlock([](QDataStream& s) { s << QStringLiteral("inner"); });
    // A QByteArray in the stream gets a 4-byte count of its own, so the outer block is 8 + 4 + 22
    // + 4 = 38 bytes.
    QByteArray outer = writeBlock([&](QDataStream& s) { s << inner << qint32(42); });
    QCOMPARE(outer.size(), 8 + 4 + inner.size() + 4);

    QBuffer source(&outer);
    source.open(QIODevice::ReadOnly);
    BlockReader reader(&source);
    QByteArray innerRead;
    qint32 number = 0;
    reader.stream() >> innerRead >> number;
    QCOMPARE(innerRead, inner);
    QCOMPARE(number, 42);

    QBuffer innerSource(&innerRead);
    innerSource.open(QIODevice::ReadOnly);
    QCOMPARE(readString(&innerSource), QStringLiteral("inner"));
}

void TestBlockFraming::largeBlockRoundTrip()
{
    const QByteArray payload(4 * 1024 * 1024 + 3, 'q');
    QByteArray bytes = writeBlock([&](QDataStream& s) { s << payload; });
    QCOMPARE(bytes.size(), 8 + 4 + payload.size());

    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    BlockReader reader(&source);
    QVERIFY(reader.isOk());
    QByteArray read;
    reader.stream() >> read;
    QCOMPARE(read, payload);
}

void TestBlockFraming::malformedBlocksAreRejected_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("no bytes at all") << QByteArray();
    QTest::newRow("length field cut short") << QByteArray::fromHex("00000000000000");
    QTest::newRow("length below header size") << QByteArray::fromHex("0000000000000004" "00000004" "00610062");
    QTest::newRow("negative length") << QByteArray::fromHex("fffffffffffffff0" "00000004" "00610062");
    // The low 32 bits alone are 0x10, exactly the size of these bytes, so a length narrowed to 32
    // bits would pass.
    QTest::newRow("length beyond 32 bits") << QByteArray::fromHex("0000000100000010" "00000004" "00610062");
    QTest::newRow("length above size limit") << QByteArray::fromHex("000000007fffffff" "00000004" "00610062");
    QTest::newRow("payload shorter than length") << QByteArray::fromHex("0000000000000010" "00000004" "0061");
}

void TestBlockFraming::malformedBlocksAreRejected()
{
    QFETCH(QByteArray, bytes);
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);

    BlockReader reader(&source);
    QVERIFY(!reader.isOk());
    // Start values that differ from the cleared ones show that a failed stream resets its targets.
    QString text = QStringLiteral("untouched");
    qint32 number = -1;
    reader.stream() >> text >> number;
    QVERIFY(text.isEmpty());
    QCOMPARE(number, 0);
    QVERIFY(reader.stream().status() != QDataStream::Ok);
}

void TestBlockFraming::blockArrivingInPiecesIsAssembled()
{
    const QByteArray block = writeBlock([](QDataStream& s) { s << QStringLiteral("pieces") << qint32(7); });
    QList<QByteArray> pieces;
    // 28 bytes in steps of 3 make ten pieces, the last of one byte. The length field is spread
    // over the first three.
    for (int i = 0; i < block.size(); i += 3)
        pieces << block.mid(i, 3);
    PiecewiseSource source(pieces);

    BlockReader reader(&source);
    QVERIFY(reader.isOk());
    QString text;
    qint32 number = 0;
    reader.stream() >> text >> number;
    QCOMPARE(text, QStringLiteral("pieces"));
    QCOMPARE(number, 7);
    QVERIFY(source.waits() >= 2);
    QCOMPARE(source.bytesAvailable(), 0);
}

void TestBlockFraming::sourceThatStopsMidBlockGivesUp()
{
    BlockReader::setWaitTimeout(100);
    const QByteArray block = writeBlock([](QDataStream& s) { s << QStringLiteral("never complete"); });
    // 15 of 40 bytes arrive: 5 of the length field, then its last 3 and 7 of the payload. The
    // length is thus known when the source goes quiet.
    PiecewiseSource source({block.left(5), block.mid(5, 10)});

    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    QVERIFY(readString(&source, &ok).isEmpty());
    QVERIFY(!ok);
    // 4000 lies below the 5000 ms set by init, so ignoring the shorter time-out would show here.
    QVERIFY2(clock.elapsed() < 4000, "the reader must give up after its wait time-out");
}

void TestBlockFraming::closedSourceGivesUp()
{
    QByteArray bytes = writeBlock([](QDataStream& s) { s << QStringLiteral("ab"); });
    // The buffer is not opened, so nothing can be read although the bytes hold a complete block.
    QBuffer source(&bytes);
    bool ok = true;
    QVERIFY(readString(&source, &ok).isEmpty());
    QVERIFY(!ok);
}

QUARN_TEST_MAIN(TestBlockFraming)
#include "tst_blockframing.moc"

/*
 * Sends signal emissions through pairs of bridges and checks which slot calls come out at the far
 * end. An emission is packed into a byte block by the sending end, handed on through dataToSend
 * and unpacked by the receiving end's processData(), which calls the slot. BridgePair joins the
 * two ends in memory, Emitter and Sink stand at the outside, and HandBlock builds blocks that the
 * packer would not write. The later cases move the emitter or the sink into worker threads, where
 * delivery runs through event queues and has to be waited for.
 */
#include "model/vectortype.h"
#include "network/remotedeviceconnection.h"
#include "network/remotedeviceconnectionblock.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QBitArray>
#include <QDataStream>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// An upper bound for the waiting loops, which go on as soon as their condition holds.
constexpr int waitMs = 10000;

/// Emits any of its signals with values given as variants.
class Emitter : public QObject
{
    Q_OBJECT
public:
    // The signature has to be in Qt's normalized form, as indexOfSignal() compares it as text.
    // "output( double )" would not be found, so delivery() normalizes it first.
    void fire(const QString& signature, const QVariantList& values)
    {
        const QMetaMethod signal = metaObject()->method(metaObject()->indexOfSignal(signature.toLatin1().constData()));
        // A copy that can be converted in place. The arguments below point into its elements, so
        // it has to stay alive and unchanged until the signal has been invoked.
        QVariantList converted = values;
        // Eleven places, because the loop also fills one for each value of the eleven-value signal
        // before that one is emitted directly. Places left empty tell invoke() that there are no
        // further arguments.
        QGenericArgument arguments[11];
        for (int i = 0; i < converted.size(); ++i) {
            // A QVariant parameter needs the address of the variant itself; for another type the
            // address of the value inside it is passed.
            const bool asVariant = signal.parameterType(i) == QMetaType::QVariant;
            if (!asVariant)
                converted[i].convert(signal.parameterType(i));
            arguments[i] = QGenericArgument(signal.parameterTypes().at(i).constData(),
                                            asVariant ? static_cast<const void*>(&converted[i]) : converted[i].constData());
        }
        // invoke() takes ten arguments; the eleven-value signal is emitted directly.
        if (signal.parameterCount() == 11) {
            emit eleven(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
            return;
        }
        // A direct call finishes before the local copies go, so their addresses stay valid
        // throughout.
        QVERIFY(signal.invoke(this, Qt::DirectConnection, arguments[0], arguments[1], arguments[2], arguments[3],
                              arguments[4], arguments[5], arguments[6], arguments[7], arguments[8], arguments[9]));
    }

signals:
    void output(double value);
    void pair(double value, QString text);
    void nothing();
    void vector(DoubleVec values);
    void text(QString text);
    void texts(QStringList texts);
    void variant(QVariant value);
    void eleven(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k);
};

/// Records every call of its slots as "slot value...".
class Sink : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    // Set after the call has been added to "calls". A test in another thread that sees the sink's
    // thread here can therefore read the finished entry.
    std::atomic<QThread*> lastThread{nullptr};

public slots:
    void setValue(double value) { record(QStringLiteral("setValue"), {value}); }
    void setInt(int value) { record(QStringLiteral("setInt"), {value}); }
    void setText(const QString& text) { record(QStringLiteral("setText"), {text}); }
    void setTexts(const QStringList& texts) { record(QStringLiteral("setTexts"), {texts.join(QLatin1Char(','))}); }
    // Notes the number of values rather than the values themselves.
    void setVector(const DoubleVec& values) { record(QStringLiteral("setVector"), {values.size()}); }
    void takeVariant(const QVariant& value) { record(QStringLiteral("takeVariant"), {value}); }
    void setPair(double value, const QString& text) { record(QStringLiteral("setPair"), {value, text}); }
    void tick() { record(QStringLiteral("tick"), {}); }

private:
    // Values are written in QVariant's text form, so 1.5 gives "setValue 1.5" and 3.0 gives
    // "setValue 3".
    void record(const QString& slot, const QVariantList& values)
    {
        QStringList words{slot};
        for (const QVariant& value : values)
            words << value.toString();
        calls << words.join(QLatin1Char(' '));
        lastThread = QThread::currentThread();
    }
};

/// A sending bridge on the emitter's signal and a receiving bridge on the
/// sink's slot, joined through a byte buffer that keeps every block.
struct BridgePair
{
    // The first argument of a bridge tells its end: false sends, true receives.
    BridgePair(Emitter* emitter, const QString& signal, Sink* sink, const QString& slot)
        : sending(false, emitter, signal)
        , receiving(true, sink, slot)
    {
        // The lambda holds this pair's address, so a BridgePair has to stay where it was built.
        QObject::connect(&sending, &DataSender::dataToSend, &sending, [this](const QByteArray& block) {
            // Kept before it is delivered, so a block that the receiving end refuses still counts
            // as sent.
            blocks << block;
            receiving.processData(block);
        });
    }

    RemoteDeviceConnection sending;
    RemoteDeviceConnection receiving;
    QList<QByteArray> blocks;
};

/// A bridge block written field by field, for blocks no writer makes.
class HandBlock
{
public:
    // The stream version is fixed, so the encoding of the fields does not change with the Qt the
    // test is built against.
    HandBlock() : m_stream(&m_payload, QIODevice::WriteOnly) { m_stream.setVersion(QDataStream::Qt_5_2); }

    // Returns the block itself, so fields can be chained in the order they take on the wire. A
    // chain on a temporary has to end in bytes() or withLength() within the same expression.
    HandBlock& u32(quint32 value) { m_stream << value; return *this; }
    HandBlock& u8(quint8 value) { m_stream << value; return *this; }
    HandBlock& f64(double value) { m_stream << value; return *this; }
    /// The header of one value: type id and null flag.
    HandBlock& value(quint32 type) { return u32(type).u8(0); }

    /// The block with a length field that tells the truth.
    QByteArray bytes() const { return withLength(m_payload.size() + 8); }

    // Puts the given length in front of the payload without checking it, which lets a row state
    // too much, too little or a negative number.
    QByteArray withLength(qint64 length) const
    {
        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out << length;
        return block + m_payload;
    }

private:
    // Declared before the stream, which writes into it and therefore has to be built after it and
    // destroyed before it.
    QByteArray m_payload;
    QDataStream m_stream;
};

// A block with one value: "depth" lists inside each other, each with a single entry, and the
// number 7 in the innermost.
QByteArray nestedLists(int depth)
{
    HandBlock block;
    block.u32(1);
    for (int i = 0; i < depth; ++i)
        block.value(QMetaType::QVariantList).u32(1);
    block.value(QMetaType::Int).u32(7);
    return block.bytes();
}

} // namespace

class tst_RemoteDeviceConnection : public QObject
{
    Q_OBJECT

private slots:
    void delivery_data();
    void delivery();
    void wireForm();
    void malformedBlocks_data();
    void malformedBlocks();
    void valueTypesRoundTrip_data();
    void valueTypesRoundTrip();
    void deletedTarget();
    void inputCalledDirectly();
    void missingMethods();
    void acrossThreads();
    void bridgesOnOneSignalShareItsEvents();
};

// "calls" lists what the sink should have recorded. A row with a warning expects an empty list,
// since a value that does not fit must not reach the slot in part.
void tst_RemoteDeviceConnection::delivery_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("warning");

    QTest::newRow("double to double") << "output(double)" << QVariantList{1.5} << "setValue(double)"
                                      << QStringList{"setValue 1.5"} << QString();
    // A slot may take fewer values than the signal carries; the surplus at the end is dropped, as
    // in an ordinary Qt connection.
    QTest::newRow("two values to a slot of one") << "pair(double,QString)" << QVariantList{2.5, "x"}
                                                 << "setValue(double)" << QStringList{"setValue 2.5"} << QString();
    QTest::newRow("two values to a slot of two") << "pair(double,QString)" << QVariantList{2.5, "x"}
                                                 << "setPair(double,QString)" << QStringList{"setPair 2.5 x"}
                                                 << QString();
    QTest::newRow("no values") << "nothing()" << QVariantList{} << "tick()" << QStringList{"tick"} << QString();
    // Both ends have to normalize what they are given, or a blank inside the brackets would make
    // the method unknown.
    QTest::newRow("signature in another spelling") << "output( double )" << QVariantList{3.0}
                                                   << "setValue( double)" << QStringList{"setValue 3"} << QString();
    // The value crosses as a double and is converted at the receiving end to what the slot's
    // parameter needs.
    QTest::newRow("double converted to text") << "output(double)" << QVariantList{1.5} << "setText(QString)"
                                              << QStringList{"setText 1.5"} << QString();
    QTest::newRow("double converted to int") << "output(double)" << QVariantList{4.0} << "setInt(int)"
                                             << QStringList{"setInt 4"} << QString();
    QTest::newRow("variant slot takes the value") << "output(double)" << QVariantList{2.0}
                                                  << "takeVariant(QVariant)" << QStringList{"takeVariant 2"}
                                                  << QString();
    QTest::newRow("variant signal") << "variant(QVariant)" << QVariantList{QVariant(QStringLiteral("v"))}
                                    << "setText(QString)" << QStringList{"setText v"} << QString();
    QTest::newRow("list of texts") << "texts(QStringList)" << QVariantList{QStringList{"a", "b"}}
                                   << "setTexts(QStringList)" << QStringList{"setTexts a,b"} << QString();
    QTest::newRow("text that is no number") << "text(QString)" << QVariantList{"abc"} << "setValue(double)"
                                            << QStringList{} << "value 1 of type QString does not convert";
    // The reverse of the row with two values and a slot of one: a missing value is not filled in
    // with a default.
    QTest::newRow("fewer values than parameters") << "output(double)" << QVariantList{1.0}
                                                  << "setPair(double,QString)" << QStringList{}
                                                  << "1 values do not fit setPair";
    // The sending end cannot carry this type and puts an invalid value in its place, so the block
    // still goes out and the receiving end finds nothing to convert.
    QTest::newRow("vector does not cross") << "vector(DoubleVec)" << QVariantList{QVariant::fromValue(DoubleVec{1, 2})}
                                           << "setVector(DoubleVec)" << QStringList{}
                                           << "value 1 of type invalid does not convert";
    // The slot needs no values at all, yet the block is refused: the limit is on what the block
    // holds, not on what the slot takes.
    QTest::newRow("more than ten values") << "eleven(int,int,int,int,int,int,int,int,int,int,int)"
                                          << QVariantList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << "tick()"
                                          << QStringList{} << "11 values, more than 10";
}

// Runs one emission through a fresh pair and compares the blocks sent and the slot calls made.
void tst_RemoteDeviceConnection::delivery()
{
    QFETCH(QString, signal);
    QFETCH(QVariantList, values);
    QFETCH(QString, slot);
    QFETCH(QStringList, calls);
    QFETCH(QString, warning);

    Emitter emitter;
    Sink sink;
    // Announced before the bridges are built, since ignoreMessage() has to come ahead of the
    // message. One that does not arrive fails the test.
    if (signal.startsWith(QLatin1String("vector")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("type DoubleVec .* cannot cross"));
    BridgePair bridges(&emitter, signal, &sink, slot);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

    emitter.fire(QString::fromLatin1(QMetaObject::normalizedSignature(signal.toLatin1().constData())), values);

    // One block in each row, refused ones included: refusing is left to the receiving end.
    QCOMPARE(bridges.blocks.size(), 1);
    QCOMPARE(sink.calls, calls);
}

// Pins the bytes of a block, so a change of field order, width or byte order shows here before two
// ends with different forms meet.
void tst_RemoteDeviceConnection::wireForm()
{
    Emitter emitter;
    Sink sink;
    BridgePair bridges(&emitter, QStringLiteral("output(double)"), &sink, QStringLiteral("setValue(double)"));

    emit emitter.output(1.5);

    const QByteArray expected = QByteArray::fromHex("0000000000000019"   // block length, 25
                                                    "00000001"           // one value
                                                    "00000006" "00"      // a double, not null
                                                    "3ff8000000000000"); // 1.5
    // value(0) gives an empty array if nothing was sent, which fails the comparison instead of
    // reading past the list. Hexadecimal text keeps a failure readable.
    QCOMPARE(bridges.blocks.value(0).toHex(), expected.toHex());
}

// The second column is a piece of the reason the receiving end has to give, so a block refused for
// some other cause fails its row.
void tst_RemoteDeviceConnection::malformedBlocks_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("reason");

    // A correct block of 25 bytes, from which some of the next rows are cut.
    const QByteArray good = HandBlock().u32(1).value(QMetaType::Double).f64(1).bytes();
    QTest::newRow("empty") << QByteArray() << "shorter than its length field";
    QTest::newRow("length field only") << good.left(8) << "its length field says 25 bytes, it has 8";
    // The block has 12 bytes, eight of length and four of count, which is the least there can be.
    // A stated 11 falls short of that.
    QTest::newRow("length below the header") << HandBlock().u32(0).withLength(11) << "its length field says 11";
    QTest::newRow("negative length") << HandBlock().u32(0).withLength(-5) << "its length field says -5";
    QTest::newRow("cut short") << good.left(good.size() - 1) << "its length field says 25 bytes, it has 24";
    // The length is true here, but the double has four of its eight bytes. The fault shows only
    // while reading the value.
    QTest::newRow("value cut short") << HandBlock().u32(1).value(QMetaType::Double).u32(0).bytes() << "cut short";
    // 0x7ffffff0 is 2147483632. The count is also above ten, but the expected reason is that the
    // block cannot hold so many.
    QTest::newRow("count near 2^31") << HandBlock().u32(0x7ffffff0).value(QMetaType::Int).u32(1).bytes()
                                     << "a count of 2147483632 is more than the";
    // Each of the eleven values gets five zero bytes, an id and a null flag, so with 12 + 55 = 67
    // bytes the count is plausible. That leaves the limit of ten as the reason.
    QTest::newRow("count above ten") << HandBlock().u32(11).withLength(12 + 11 * 5) + QByteArray(11 * 5, '\0')
                                     << "11 values, more than 10";
    // An even number, so the check for odd lengths does not catch it, and not 0xffffffff, which
    // marks a null text in QDataStream.
    QTest::newRow("text length near 2^32") << HandBlock().u32(1).value(QMetaType::QString).u32(0xfffffff0).bytes()
                                           << "cut short";
    // Text is written as UTF-16, two bytes to a unit, so three bytes cannot be a text.
    QTest::newRow("odd text length") << HandBlock().u32(1).value(QMetaType::QString).u32(3).u8(0).u8(0).u8(0).bytes()
                                     << "odd number of bytes";
    // The count of an inner list needs the same check as the outer one, although the outer count
    // of one is fine.
    QTest::newRow("nested list count near 2^31")
        << HandBlock().u32(1).value(QMetaType::QVariantList).u32(0x7ffffff0).value(QMetaType::Int).u32(1).bytes()
        << "a count of 2147483632 is more than the";
    QTest::newRow("text list count near 2^31")
        << HandBlock().u32(1).value(QMetaType::QStringList).u32(0x7ffffff0).u32(0).bytes()
        << "a count of 2147483632 is more than the";
    QTest::newRow("map count near 2^31")
        << HandBlock().u32(1).value(QMetaType::QVariantMap).u32(0x7ffffff0).u32(0).value(0).bytes()
        << "a count of 2147483632 is more than the";
    // Ids from QMetaType::User on are followed by the type's name, here ten bytes with its closing
    // zero. The type is known to this program and is refused all the same.
    QTest::newRow("program's own type") << HandBlock().u32(1).u32(QMetaType::User).u8(0).u32(10).u32(0x446f7562).u32(0x6c655665).u8('c').u8(0).bytes()
                                        << "a value of type DoubleVec, which only Qt's own types may be";
    QTest::newRow("type not read from peers") << HandBlock().u32(1).value(QMetaType::QEasingCurve).bytes()
                                              << "a value of type QEasingCurve, which is not read from peers";
    // 1000 lies below QMetaType::User, so no type name follows and the bare id has to be refused.
    QTest::newRow("unknown type id") << HandBlock().u32(1).value(1000).bytes() << "which is not read from peers";
    // One level beyond the limit. The deepest nesting that is still accepted stands in
    // valueTypesRoundTrip_data().
    QTest::newRow("nested too deep") << nestedLists(RemoteDeviceConnectionBlock::maxNesting + 1)
                                     << "nested deeper than 32 levels";
    // The fields are day, milliseconds, kind of time and then the zone's name as a text of 12
    // bytes. A name that matches no zone is refused and not replaced by another one.
    QTest::newRow("unknown time zone")
        << HandBlock().u32(1).value(QMetaType::QDateTime).u32(0).u32(2458000).u32(0).u8(Qt::TimeZone)
               .u32(12).u32(0x002e002e).u32(0x002f0065).u32(0x00740063).bytes()
        << "an unknown time zone";
}

// Feeds one block straight to a receiving end and expects a warning and no call.
void tst_RemoteDeviceConnection::malformedBlocks()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, reason);

    Sink sink;
    // A slot for a QVariant takes a value of whatever type, so a block that got through by mistake
    // would show up as a call and not be stopped by a failed conversion.
    RemoteDeviceConnection receiving(true, &sink, QStringLiteral("takeVariant(QVariant)"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is refused: .*" + QRegularExpression::escape(reason)));
    receiving.processData(block);
    QVERIFY(sink.calls.isEmpty());
}

// One value for each form in which a type may cross, chosen where a form has an edge.
void tst_RemoteDeviceConnection::valueTypesRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("invalid") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("char") << QVariant::fromValue(char('x'));
    QTest::newRow("uchar") << QVariant::fromValue(uchar(200));
    QTest::newRow("short") << QVariant::fromValue(short(-3));
    QTest::newRow("int") << QVariant(-7);
    QTest::newRow("float") << QVariant::fromValue(1.25f);
    QTest::newRow("long long") << QVariant(-(Q_INT64_C(1) << 40));
    QTest::newRow("double") << QVariant(3.5);
    QTest::newRow("QChar") << QVariant(QChar(0x263a));
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("text") << QVariant(QStringLiteral("Pumpe \u00fc / : \u263a"));
    // The size is given because the bytes contain a zero, at which the text would otherwise end.
    QTest::newRow("bytes") << QVariant(QByteArray("a\0b:::::", 8));
    // Nine bits need a second byte, so the number of bits has to travel with them.
    QTest::newRow("bits") << QVariant(QBitArray(9, true));
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29));
    QTest::newRow("time") << QVariant(QTime(23, 59, 58, 999));
    // The same date and time in UTC, with an offset, in a named zone and in a zone made from an
    // offset: each is written differently after the time itself.
    QTest::newRow("date-time UTC") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC));
    QTest::newRow("date-time offset") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::OffsetFromUTC, 3600));
    QTest::newRow("date-time zone") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4), QTimeZone("Europe/Berlin")));
    QTest::newRow("date-time offset zone")
        << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4), QTimeZone(7200)));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("http://127.0.0.1/a")));
    QTest::newRow("uuid") << QVariant(QUuid::createUuid());
    QTest::newRow("point") << QVariant(QPointF(1.5, -2));
    QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4));
    QTest::newRow("regular expression") << QVariant(QRegularExpression("a.c", QRegularExpression::MultilineOption));
    QTest::newRow("json object") << QVariant(QJsonObject{{"a", 1}});
    // The null text in the middle has to keep its place, or the entries after it would move up.
    QTest::newRow("text list") << QVariant(QStringList{"a", QString(), "c"});
    QTest::newRow("byte array list") << QVariant::fromValue(QByteArrayList{"x", "yz"});
    QTest::newRow("nested lists and maps")
        << QVariant(QVariantList{1, QVariantMap{{"k", QVariantList{2.5, "t"}}}, QVariantHash{{"h", true}}});
    // As many lists around the 7 as the limit allows; one more is a row of malformedBlocks_data().
    QTest::newRow("deepest nesting allowed") << [] {
        QVariant value(7);
        for (int i = 0; i < RemoteDeviceConnectionBlock::maxNesting; ++i)
            value = QVariantList{value};
        return value;
    }();
}

// Packs and unpacks without bridges, so a failure lies in the block's form and not in the
// delivery.
void tst_RemoteDeviceConnection::valueTypesRoundTrip()
{
    QFETCH(QVariant, value);

    // The 42 behind the value shows that reading stopped exactly at the value's end. A byte too
    // many or too few would spoil it.
    const QVariantList values{value, 42};
    QVariantList read;
    QString error;
    // 10 is the largest number of values accepted; two are sent.
    QVERIFY2(RemoteDeviceConnectionBlock::unpack(RemoteDeviceConnectionBlock::pack(values), 10, read, error),
             qPrintable(error));
    QCOMPARE(read, values);
}

// A receiving end may outlive its target. The second emission is still packed and sent, and must
// be dropped without touching the deleted sink.
void tst_RemoteDeviceConnection::deletedTarget()
{
    Emitter emitter;
    auto sink = std::make_unique<Sink>();
    BridgePair bridges(&emitter, QStringLiteral("output(double)"), sink.get(), QStringLiteral("setValue(double)"));
    emit emitter.output(1);
    QCOMPARE(sink->calls.size(), 1);

    // Just the sink goes; the emitter and both bridges stay connected.
    sink.reset();
    emit emitter.output(2);
    QCOMPARE(bridges.blocks.size(), 2);
}

// input() is meant to be reached through the connected signal. Called by hand or by name, it warns
// and sends nothing.
void tst_RemoteDeviceConnection::inputCalledDirectly()
{
    Emitter emitter;
    RemoteDeviceConnection sending(false, &emitter, QStringLiteral("output(double)"));
    QSignalSpy sent(&sending, &DataSender::dataToSend);

    QTest::ignoreMessage(QtWarningMsg, "RemoteDeviceConnection::input() called directly!");
    sending.input();
    QTest::ignoreMessage(QtWarningMsg, "RemoteDeviceConnection::input() called directly!");
    QVERIFY(QMetaObject::invokeMethod(&sending, "input", Qt::DirectConnection));
    QCOMPARE(sent.count(), 0);
    // The bridge reports the class that has its slots as its own. BridgeCallCounter recognises
    // bridges by this name.
    QCOMPARE(sending.metaObject()->className(), "RemoteDeviceConnectionSlots");
}

// A bridge whose method does not exist can still be built: it warns, reports an invalid method and
// then does nothing.
void tst_RemoteDeviceConnection::missingMethods()
{
    Emitter emitter;
    Sink sink;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no signal \"missing\\(double\\)\""));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no slot \"missing\\(double\\)\""));
    BridgePair bridges(&emitter, QStringLiteral("missing(double)"), &sink, QStringLiteral("missing(double)"));
    QVERIFY(!bridges.sending.method().isValid());
    QVERIFY(!bridges.receiving.method().isValid());

    emit emitter.output(1);
    // Handed over directly, because the sending end has no signal to catch and so produces no
    // block.
    bridges.receiving.processData(RemoteDeviceConnectionBlock::pack({1.0}));
    QVERIFY(bridges.blocks.isEmpty());
    QVERIFY(sink.calls.isEmpty());
}

void tst_RemoteDeviceConnection::acrossThreads()
{
    // The bridges live in this thread; the emitter and the sink each in a
    // worker, so the emission reaches the bridge queued and the slot is
    // invoked queued in the sink's thread.
    WorkerThread emitterThread(QStringLiteral("emitter"));
    // Both threads are declared before the objects that move into them, so they are destroyed
    // after those objects.
    WorkerThread sinkThread(QStringLiteral("sink"));
    Emitter emitter;
    Sink sink;
    BridgePair bridges(&emitter, QStringLiteral("pair(double,QString)"), &sink,
                       QStringLiteral("setPair(double,QString)"));
    // Moved after the bridges are connected, so the bridges have to cope with a thread that
    // changes later.
    emitter.moveToThread(&emitterThread);
    sink.moveToThread(&sinkThread);

    // With the emitter as context, the lambda is queued and runs in the emitter's thread.
    QMetaObject::invokeMethod(&emitter, [&emitter] { emit emitter.pair(6.5, QStringLiteral("worker")); });

    QTRY_COMPARE_WITH_TIMEOUT(bridges.blocks.size(), 1, waitMs);
    // The block being sent does not mean the slot has run. Waiting for the thread noted last makes
    // it possible to read "calls" in the next line.
    QTRY_COMPARE_WITH_TIMEOUT(sink.lastThread.load(), static_cast<QThread*>(&sinkThread), waitMs);
    QCOMPARE(sink.calls, QStringList{"setPair 6.5 worker"});
    // An object can be moved away just from the thread it lives in, so the call goes there. It
    // blocks so that the sink is back in this thread before it is destroyed here.
    QMetaObject::invokeMethod(&sink, [&sink] { sink.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(&emitter, [&emitter] { emitter.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
}

/// Counts the queued calls this thread delivers to bridges.
class BridgeCallCounter : public QObject
{
public:
    // A filter on the application sees events for objects of the main thread, where the bridges
    // live, before they are delivered.
    BridgeCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~BridgeCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // A queued signal or slot call arrives as a MetaCall event. The name check leaves out the
        // calls queued for other objects.
        if (event->type() == QEvent::MetaCall
            && qstrcmp(receiver->metaObject()->className(), "RemoteDeviceConnectionSlots") == 0)
            ++calls;
        // Lets the event pass, so counting does not change the delivery.
        return false;
    }
};

void tst_RemoteDeviceConnection::bridgesOnOneSignalShareItsEvents()
{
    // Many sending ends on one signal of a device in another thread: each
    // emission reaches this thread as one event, however many bridges carry
    // it, and a bridge deleted while emissions wait sends none of them.
    constexpr int bridgeCount = 40;
    constexpr int emissions = 5;
    WorkerThread emitterThread(QStringLiteral("emitter"));
    Emitter emitter;
    std::vector<std::unique_ptr<RemoteDeviceConnection>> bridges;
    QList<QList<QByteArray>> sent;
    for (int i = 0; i < bridgeCount; ++i) {
        // Each bridge gets a list of its own in "sent", found by its index, so blocks can be told
        // apart by bridge even after some bridges have gone.
        bridges.push_back(std::make_unique<RemoteDeviceConnection>(false, &emitter, QStringLiteral("output(double)")));
        sent.append(QList<QByteArray>());
        QObject::connect(bridges.back().get(), &DataSender::dataToSend,
                         [&sent, i](const QByteArray& block) { sent[i].append(block); });
    }
    emitter.moveToThread(&emitterThread);
    // Returns once the five emissions have been made in the worker. By then they wait in this
    // thread's queue, and nothing is delivered until its event loop runs.
    const auto emitInWorker = [&emitter](double first) {
        QMetaObject::invokeMethod(&emitter, [&emitter, first] {
            for (int i = 0; i < emissions; ++i)
                emit emitter.output(first + i);
        }, Qt::BlockingQueuedConnection);
    };

    // Installed after the bridges are connected, so the counting starts with the first emission.
    BridgeCallCounter counter;
    emitInWorker(1);
    const auto total = [&sent] {
        int blocks = 0;
        for (const QList<QByteArray>& one : qAsConst(sent))
            blocks += one.size();
        return blocks;
    };
    // 40 bridges with 5 emissions each make 200 blocks. The waiting also runs the event loop that
    // delivers them.
    QTRY_COMPARE_WITH_TIMEOUT(total(), bridgeCount * emissions, waitMs);
    // Five events and not 200: an event is shared by the bridges on the signal.
    QCOMPARE(counter.calls, emissions);
    // Each bridge has to see the same blocks in the same order as the first.
    for (const QList<QByteArray>& one : qAsConst(sent))
        QCOMPARE(one, sent.first());

    // The emissions wait in this thread's queue while half the bridges go.
    emitInWorker(10);
    // No event loop runs between the emissions and this line, so the first 20 bridges go while
    // their five blocks are still waiting.
    bridges.erase(bridges.begin(), bridges.begin() + bridgeCount / 2);
    // 200 from before and 20 remaining bridges times 5, so 300.
    QTRY_COMPARE_WITH_TIMEOUT(total(), bridgeCount * emissions + bridgeCount / 2 * emissions, waitMs);
    // The deleted half stays at 5 blocks, the others reach 10.
    for (int i = 0; i < bridgeCount; ++i)
        QCOMPARE(sent.at(i).size(), i < bridgeCount / 2 ? emissions : 2 * emissions);

    // The last one leaving ends the catching; a new one starts it again.
    bridges.clear();
    // Emitted while no bridge exists. The bridge made next must not receive these, although it
    // connects to the same signal.
    emitInWorker(20);
    auto again = std::make_unique<RemoteDeviceConnection>(false, &emitter, QStringLiteral("output(double)"));
    QSignalSpy fresh(again.get(), &DataSender::dataToSend);
    emitInWorker(30);
    // Five blocks from the last round alone. Had the round without a bridge been caught as well,
    // there would be ten to deliver.
    QTRY_COMPARE_WITH_TIMEOUT(fresh.count(), emissions, waitMs);
    // The lists of the earlier bridges have not grown, so the last two rounds reached none of
    // them.
    QCOMPARE(total(), bridgeCount * emissions + bridgeCount / 2 * emissions);
    // Brought back from within its own thread, and blocking, so the emitter is in this thread when
    // it is destroyed.
    QMetaObject::invokeMethod(&emitter, [&emitter] { emitter.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
}

QUARN_TEST_MAIN(tst_RemoteDeviceConnection)

#include "tst_remotedeviceconnection.moc"

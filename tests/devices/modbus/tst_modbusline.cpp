// The Modbus master end to end: a timer, masters, a serial line on a pty
// pair and a pymodbus slave on the far end, with register decoders and
// filters behind the masters, all in a multithreaded manager; mbpoll, an
// independent master, checks the slave's side once the graph has released
// the line.

#include "configfixture.h"
#include "devices/general/timerdevice.h"
#include "devices/modbus/modbusdevice.h"
#include "devices/modbus/modbusfilterdevice.h"
#include "devices/modbus/modbusregister.h"
#include "devices/serial/requestresponsetransport.h"
#include "model/zoevents.h"
#include "networkpeers.h"
#include "ptypair.h"
#include "testenvironment.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using QuarnTest::PtyPair;

namespace {

// Upper limit in milliseconds for one wait; the waits end as soon as their condition holds, so a
// large value costs time only on failure.
constexpr int waitMs = 20000;
const QString helperDir = QStringLiteral(MODBUS_TEST_DIR);

/// A Python helper of this folder, running until the fixture ends.
class Helper
{
public:
    // start() does not wait for the script, so waitReady() must succeed before anything relies on
    // it. The script's error output goes straight to the test's own, where a Python traceback can
    // be read, while its standard output stays here to be parsed.
    Helper(const QString& script, const QStringList& args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{helperDir + QLatin1Char('/') + script} + args);
    }
    // Returns once the process has ended, or after five seconds, so that whoever destroys a helper
    // can count on its end of the line being quiet.
    ~Helper()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    /// Waits for the line that begins with "ready", keeping those before it.
    bool waitReady()
    {
        QElapsedTimer clock;
        clock.start();
        // The inner loop takes the complete lines already buffered before the process is waited on
        // again. Data behind the "ready" line stays unread.
        while (clock.elapsed() < waitMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("ready"))) {
                    readyLine = line;
                    return true;
                }
                lines << line;
            }
            // A quiet second is no failure while the process still runs: the outer loop tries
            // again until waitMs is over. A script that has exited cannot become ready, so the
            // wait ends early.
            if (!m_process.waitForReadyRead(1000) && m_process.state() != QProcess::Running)
                return false;
        }
        return false;
    }
    // What the script printed before it was ready; for the serial slave this is the table that
    // layout() parses.
    QStringList lines;
    // The whole ready line. Scripts that listen on TCP put their port after the first space.
    QString readyLine;

private:
    QProcess m_process;
};

/// One value the slave holds, and the decoder that reads it.
struct Value
{
    QString decoder;
    // A register number for a "register" decoder, otherwise the index of the first byte in the
    // answer's data.
    int position = 0;
    // Bytes to read, for a filter; 0 for a "register" decoder, which is configured without a
    // length.
    int length = 0;
    QString type;
    // Empty for a filter, whose byte order is part of its type name.
    QString endian;
    double value = 0;
};

// Parses one value per line, fields separated by single spaces. A line such as "filter 8 4 float
// 1.5" gives position 8, length 4, type float and value 1.5. A "register" line has no length, so
// its type is field 2 and its endian field 3. The value is the last field in both forms. A line
// needs at least four fields, as at() checks nothing in release builds.
QList<Value> layout(const QStringList& lines)
{
    QList<Value> values;
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        const bool isRegister = fields.first() == QLatin1String("register");
        Value value;
        value.decoder = fields.first();
        value.position = fields.at(1).toInt();
        value.length = isRegister ? 0 : fields.at(2).toInt();
        value.type = fields.at(isRegister ? 2 : 3);
        // The name travels with underscores because a space would split it into two fields.
        // replace() changes its string in place, hence the copy of the list's element.
        value.endian = isRegister ? QString(fields.at(3)).replace(QLatin1Char('_'), QLatin1Char(' ')) : QString();
        value.value = fields.last().toDouble();
        values << value;
    }
    return values;
}

/// Debug lines of every thread.
class MessageLog
{
public:
    // The handler is a plain function for the whole process, so its state is static and only one
    // MessageLog may exist at a time. A second one would save handle() as the previous handler,
    // and forwarding would call itself without end.
    MessageLog() { s_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog()
    {
        // The old handler comes back first, so later messages no longer reach the list that is
        // cleared next and the following test starts with none.
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    // The number of kept lines that match, from any thread. A match may lie anywhere in the line,
    // so patterns that mean a whole line carry ^ and $.
    static int count(const QString& pattern)
    {
        const QRegularExpression expression(pattern);
        QMutexLocker lock(&s_mutex);
        int found = 0;
        for (const QString& line : s_lines)
            found += expression.match(line).hasMatch() ? 1 : 0;
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            // Devices log from their own threads, so the list needs the lock. The inner scope
            // frees it before the previous handler runs, since that one may take long or log
            // something itself.
            QMutexLocker lock(&s_mutex);
            s_lines << text;
        }
        // Debug lines are kept but not printed; everything else also goes on to the handler that
        // was there before.
        if (type != QtDebugMsg)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

/// The values and counts that reach the test's thread, by device name. A
/// test declares it before its manager, so that no device still emits to it
/// from its own thread while it is destroyed.
class Collector : public QObject
{
public:
    template <typename Decoder>
    void watchValue(Decoder* device)
    {
        // The name is copied into the slot, which then never touches the device living in another
        // thread. The collector is the receiver, so such emissions are queued to the test's thread
        // and the maps need no lock. They fill only while that thread runs its event loop, as the
        // QTRY macros do.
        const QString name = device->objectName();
        connect(device, &Decoder::output, this, [this, name](double value) { values[name] = value; });
    }
    void watchMaster(ModbusDevice* master)
    {
        const QString name = master->objectName();
        connect(master, &ModbusDevice::output, this, [this, name](const QByteArray& data) { answers[name] << data; });
        // Counts each request the master sends out, whether or not an answer follows; deadSlave()
        // sets this against the answers.
        connect(master, &ModbusDevice::write, this, [this, name] { ++requests[name]; });
        connect(master, &ModbusDevice::writeOk, this, [this, name] { ++confirmed[name]; });
        // The signal carries a running total, so the number replaces the old one instead of being
        // added. A master that never reports has no entry and reads as 0.
        connect(master, &ModbusDevice::crcFailedCount, this, [this, name](int n) { crcFailures[name] = n; });
        connect(master, &ModbusDevice::parseFailedCount, this, [this, name](int n) { parseFailures[name] = n; });
    }

    // Only the latest value per decoder; the size of the map tells how many decoders have
    // delivered at least once.
    QMap<QString, double> values;
    // Every answer in order of arrival, as register bytes without the frame around them.
    QMap<QString, QList<QByteArray>> answers;
    QMap<QString, int> requests;
    QMap<QString, int> confirmed;
    QMap<QString, int> crcFailures;
    QMap<QString, int> parseFailures;
};

/// mbpoll's arguments for a slave on a serial line or on a loopback port.
QStringList overRtu(const QString& path)
{
    // The baud rate equals the one in lineEntry(). Parity is named because mbpoll assumes even
    // parity otherwise.
    return {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("115200"),
            QStringLiteral("-P"), QStringLiteral("none"), path};
}

QStringList overTcp(const QString& port)
{
    return {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), port, QStringLiteral("127.0.0.1")};
}

/// mbpoll's output for holding registers of unit 1 from `start`: their
/// values with `count` 0 for reading, else the written values.
QString mbpoll(const QStringList& slave, int start, int count, const QStringList& written = QStringList())
{
    // Unit 1, references counted from 0 as in the protocol itself, holding registers shown in
    // hexadecimal, and one poll only, so that the process ends by itself.
    QStringList arguments{QStringLiteral("-a"), QStringLiteral("1"),     QStringLiteral("-0"),
                          QStringLiteral("-r"), QString::number(start), QStringLiteral("-t"),
                          QStringLiteral("4:hex"), QStringLiteral("-1")};
    // When writing, the number of registers follows from the values given, so the count is left
    // out.
    if (written.isEmpty())
        arguments << QStringLiteral("-c") << QString::number(count);
    QProcess process;
    // The order matters: mbpoll takes the device or host as its first free argument and whatever
    // follows as values to write.
    process.start(QStringLiteral("mbpoll"), arguments + slave + written);
    // Gives an empty string when the program does not start or end in time. The exit code is not
    // looked at, so callers judge by the text.
    return process.waitForFinished(waitMs) ? QString::fromLatin1(process.readAllStandardOutput()) : QString();
}

/// The holding registers mbpoll reads from unit 1; empty when it fails.
QByteArray mbpollRead(const QStringList& slave, int start, int count)
{
    QByteArray registers;
    // Picks the value rows out of mbpoll's other output: a row "[100]: 0x1234" adds the bytes 12
    // 34. The multiline option lets ^ and $ match at each row. A missing row makes the result
    // shorter, which the callers' comparisons notice.
    const QRegularExpression row(QStringLiteral("^\\[(\\d+)\\]:\\s+0x([0-9A-F]{4})$"),
                                 QRegularExpression::MultilineOption);
    auto it = row.globalMatch(mbpoll(slave, start, count));
    while (it.hasNext())
        registers += QByteArray::fromHex(it.next().captured(2).toLatin1());
    return registers;
}

/// A master's entry: polled by the timer "clock" unless it writes.
QString masterEntry(const QString& name, const QString& params, bool polled = true, const QString& line = "line")
{
    // Turns "address=1;command=3" into two indented YAML lines, "address: 1" and "command: 3".
    // Every = and ; is a separator, so neither may occur in a name or value.
    QString text = name + QStringLiteral(":\n  type: modbus\n  params:\n");
    for (const QString& pair : params.split(QLatin1Char(';')))
        text += QStringLiteral("    ") + QString(pair).replace(QLatin1Char('='), QStringLiteral(": ")) + QLatin1Char('\n');
    // Only the way from the line to the master is wired here. The way back, from the master's
    // write to the line, stands in the line's own entry.
    text += QStringLiteral("  connections:\n    this.read(QByteArray): %1.output(QByteArray)\n").arg(line);
    if (polled)
        text += QStringLiteral("    this.update(): clock.output()\n");
    return text;
}

/// The serial line with every master's requests, and the timer.
QString lineEntry(const QString& path, const QString& blocking, const QStringList& masters)
{
    QString text = QStringLiteral("clock:\n  type: timer\n  params:\n    period: 30\n");
    text += QStringLiteral("line:\n  type: serial\n  params:\n    address: %1\n    baudrate: 115200\n"
                           "    blocking: %2\n    timeout: 200\n  connections:\n")
                .arg(path, blocking);
    // One connection per master, so a name in this list needs a masterEntry() of its own in the
    // same configuration.
    for (const QString& master : masters)
        text += QStringLiteral("    this.write(QByteArray): %1.write(QByteArray)\n").arg(master);
    return text;
}

/// A register decoder or filter for each value behind the master "poll".
QString decoderEntries(const QList<Value>& values)
{
    QString text;
    // Entry i is called "v" followed by i, and the test finds the device of values.at(i) again by
    // that name, so the order of the list must not change in between.
    for (int i = 0; i < values.size(); ++i) {
        const Value& value = values.at(i);
        if (value.decoder == QLatin1String("register")) {
            // This decoder takes the register number along with the data and so finds its value by
            // register, while the filter below gets the bare bytes and counts from their start.
            // The two agree because the master reads from register 0.
            text += QStringLiteral("v%1:\n  type: ModbusRegister\n  params:\n    register: %2\n    type: %3\n"
                                   "    endian: %4\n  connections:\n"
                                   "    this.inputWithRegister(QByteArray,ushort): "
                                   "poll.outputWithRegister(QByteArray,ushort)\n")
                        .arg(i)
                        .arg(value.position)
                        .arg(value.type, value.endian);
        } else {
            text += QStringLiteral("v%1:\n  type: modbusfilter\n  params:\n    startbyte: %2\n    length: %3\n"
                                   "    type: %4\n  connections:\n    this.input(QByteArray): poll.output(QByteArray)\n")
                        .arg(i)
                        .arg(value.position)
                        .arg(value.length)
                        .arg(value.type);
        }
    }
    return text;
}

ModbusDevice* master(DeviceManager& manager, const QString& name)
{
    // Null when the device under that name is not a Modbus master.
    return qobject_cast<ModbusDevice*>(manager.getDevice(name));
}

/// Read over TCP, where an answer may come a byte at a time.
constexpr int tcpRegisters = 4;

/// The layout's registers, 0 to 31.
constexpr int layoutRegisters = 32;
// The length here has to stay equal to layoutRegisters, which the tests use for the size of an
// answer and for mbpoll's reading. Command 3 reads holding registers.
const QString layoutParams = QStringLiteral("address=1;command=3;register=0;length=32");

} // namespace

// Each test starts its Python helpers and waits for them, builds a YAML configuration, loads it
// into a multithreaded manager and watches the devices through a Collector. The manager is then
// destroyed, which ends the device threads and frees the line, before the remaining results are
// compared. Only one master may use a serial line at a time, so mbpoll runs before the manager
// exists or after it has gone.
class TestModbusLine : public QObject
{
    Q_OBJECT
private slots:
    void readsEveryType_data();
    void readsEveryType();
    void writesAndRefusals();
    void relayedFaults_data();
    void relayedFaults();
    void deadSlave_data();
    void deadSlave();
    void modbusTcp_data();
    void modbusTcp();
    void silentSlaveBacklog_data();
    void silentSlaveBacklog();
};

// The same graph runs in both modes of the serial line, and the decoded values may not depend on
// the mode.
void TestModbusLine::readsEveryType_data()
{
    QTest::addColumn<QString>("blocking");
    QTest::newRow("blocking") << "true";
    QTest::newRow("advanced") << "advanced";
}

// The slave prints what it holds and how to decode it; the graph is built from that table, so
// every printed value gets a decoder and is compared with the number the slave gave.
void TestModbusLine::readsEveryType()
{
    QFETCH(QString, blocking);
    PtyPair pair;
    Helper slave(QStringLiteral("modbus_slave.py"), {QStringLiteral("rtu"), pair.peerPath(), QStringLiteral("1")});
    QVERIFY(slave.waitReady());
    const QList<Value> values = layout(slave.lines);
    // Guards the loops below: a table that is empty or cut short would otherwise pass with little
    // or nothing compared.
    QVERIFY(values.size() > 20);

    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    const QString config = lineEntry(pair.devicePath(), blocking, {QStringLiteral("poll")}) +
                           masterEntry(QStringLiteral("poll"), layoutParams) + decoderEntries(values);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("read.yml")), config.toUtf8());
    collector.watchMaster(master(*manager, QStringLiteral("poll")));
    for (int i = 0; i < values.size(); ++i) {
        BaseDevice* device = manager->getDevice(QStringLiteral("v%1").arg(i));
        // The same condition as in decoderEntries(), so the cast fits the type of device that was
        // created for this entry.
        if (values.at(i).decoder == QLatin1String("register"))
            collector.watchValue(qobject_cast<ModbusRegister*>(device));
        else
            collector.watchValue(qobject_cast<ModbusFilterDevice*>(device));
    }
    QTRY_VERIFY_WITH_TIMEOUT(collector.values.size() == values.size(), waitMs);
    for (int i = 0; i < values.size(); ++i) {
        const Value& value = values.at(i);
        // Compares exactly. QCOMPARE on doubles allows a small relative difference, which could
        // hide a wrong low bit.
        QVERIFY2(collector.values.value(QStringLiteral("v%1").arg(i)) == value.value,
                 qPrintable(QStringLiteral("%1 %2 %3 at %4: %5")
                                .arg(value.decoder, value.type, value.endian)
                                .arg(value.position)
                                .arg(collector.values.value(QStringLiteral("v%1").arg(i)))));
    }
    const QByteArray emitted = collector.answers.value(QStringLiteral("poll")).last();
    QCOMPARE(collector.crcFailures.value(QStringLiteral("poll")), 0);
    QCOMPARE(collector.parseFailures.value(QStringLiteral("poll")), 0);

    // Destroying the manager closes the serial port. Only then may mbpoll open the same path as a
    // second master; its 64 bytes must equal the last answer the graph emitted.
    manager.reset();
    QCOMPARE(mbpollRead(overRtu(pair.devicePath()), 0, layoutRegisters).toHex(), emitted.toHex());
}

// Four masters share one line: two write once, one asks for a register the slave refuses, and one
// reads back what mbpoll stored beforehand.
void TestModbusLine::writesAndRefusals()
{
    // Declared before the manager, so it still takes messages while the device threads come to
    // their end.
    MessageLog log;
    PtyPair pair;
    Helper slave(QStringLiteral("modbus_slave.py"), {QStringLiteral("rtu"), pair.peerPath(), QStringLiteral("1")});
    QVERIFY(slave.waitReady());
    // What mbpoll writes before the graph takes the line, the graph reads.
    QVERIFY(mbpoll(overRtu(pair.devicePath()), 110, 0, {QStringLiteral("0x5678")}).contains(QLatin1String("Written 1 references")));

    // In the advanced mode each answer reaches only the master that asked.
    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    const QString config =
        lineEntry(pair.devicePath(), QStringLiteral("advanced"), {"single", "multiple", "refused", "written"}) +
        masterEntry(QStringLiteral("single"), QStringLiteral("address=1;command=6;register=100"), false) +
        masterEntry(QStringLiteral("multiple"), QStringLiteral("address=1;command=16;register=101;length=2"), false) +
        masterEntry(QStringLiteral("refused"), QStringLiteral("address=1;command=3;register=1000;length=1")) +
        masterEntry(QStringLiteral("written"), QStringLiteral("address=1;command=3;register=110;length=1"));
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("write.yml")), config.toUtf8());
    for (const QString name : {"single", "multiple", "refused", "written"})
        collector.watchMaster(master(*manager, name));
    // The master lives in another thread, so the call is queued to run there. One call makes one
    // write, for which exactly one confirmation is expected below.
    QMetaObject::invokeMethod(master(*manager, QStringLiteral("single")), "inputData", Qt::QueuedConnection,
                              Q_ARG(QByteArray, QByteArray::fromHex("1234")));
    // Four bytes for length=2: aabb goes to register 101 and ccdd to 102.
    QMetaObject::invokeMethod(master(*manager, QStringLiteral("multiple")), "inputData", Qt::QueuedConnection,
                              Q_ARG(QByteArray, QByteArray::fromHex("aabbccdd")));

    QTRY_COMPARE_WITH_TIMEOUT(collector.confirmed.value(QStringLiteral("single")), 1, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(collector.confirmed.value(QStringLiteral("multiple")), 1, waitMs);
    // Illegal data address: the exception is logged and counted, by the
    // next request.
    QTRY_VERIFY_WITH_TIMEOUT(collector.parseFailures.value(QStringLiteral("refused")) >= 1, waitMs);
    QVERIFY(MessageLog::count(QStringLiteral("^refused: exception answer, code 2$")) >= 1);
    // An exception answer must not be passed on as data.
    QVERIFY(collector.answers.value(QStringLiteral("refused")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!collector.answers.value(QStringLiteral("written")).isEmpty(), waitMs);
    QCOMPARE(collector.answers.value(QStringLiteral("written")).first().toHex(), QByteArray("5678"));

    manager.reset();
    // Registers 100 to 102 in one reading: 1234 from the single write, then aabb and ccdd from the
    // multiple one. This proves that the confirmed writes reached the slave.
    QCOMPARE(mbpollRead(overRtu(pair.devicePath()), 100, 3).toHex(), QByteArray("1234aabbccdd"));
}

void TestModbusLine::relayedFaults_data()
{
    // The second column is the total of CRC failures expected over the whole run: one for the
    // changed byte, none for an echo, whose own checksum is correct.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("crcFailures");
    QTest::newRow("flipped byte") << "flip" << 1;
    QTest::newRow("echoed request") << "echo" << 0;
}

// The relay sits between two pty pairs, the graph on one and the slave on the other, and disturbs
// the traffic. The master has to drop what is wrong and go on polling.
void TestModbusLine::relayedFaults()
{
    QFETCH(QString, mode);
    QFETCH(int, crcFailures);
    MessageLog log;
    PtyPair masterSide;
    PtyPair slaveSide;
    Helper slave(QStringLiteral("modbus_slave.py"), {QStringLiteral("rtu"), slaveSide.peerPath(), QStringLiteral("1")});
    QVERIFY(slave.waitReady());
    Helper relay(QStringLiteral("modbus_relay.py"), {masterSide.peerPath(), slaveSide.devicePath(), mode});
    QVERIFY(relay.waitReady());

    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    const QString config =
        lineEntry(masterSide.devicePath(), QStringLiteral("true"), {QStringLiteral("poll")}) +
        masterEntry(QStringLiteral("poll"), layoutParams);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("relay.yml")), config.toUtf8());
    collector.watchMaster(master(*manager, QStringLiteral("poll")));
    // Five good answers show that polling went on after the disturbance and did not stop at it.
    QTRY_VERIFY_WITH_TIMEOUT(collector.answers.value(QStringLiteral("poll")).size() >= 5, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(collector.crcFailures.value(QStringLiteral("poll")), crcFailures, waitMs);
    QCOMPARE(collector.parseFailures.value(QStringLiteral("poll")), 0);
    QCOMPARE(MessageLog::count(QStringLiteral("^poll: CRC check failed! Received CRC: [0-9A-F]{4}; calculated CRC: "
                                              "[0-9A-F]{4}$")),
             crcFailures);
    // The rejected frame is logged in full: address, function and byte count, 64 bytes of data and
    // two of CRC make 69.
    QCOMPARE(MessageLog::count(QStringLiteral("^Message: ([0-9A-F]{2} ){69}$")), crcFailures);
    const QList<QByteArray> answers = collector.answers.value(QStringLiteral("poll"));
    // All answers must be equal, so neither the changed frame nor an echoed request may have been
    // emitted as data.
    for (const QByteArray& answer : answers)
        QCOMPARE(answer.toHex(), answers.first().toHex());
    QCOMPARE(answers.first().size(), 2 * layoutRegisters);
}

void TestModbusLine::deadSlave_data()
{
    // Unit 2 is either missing or answers after 400 ms, longer than the router's time-out of 150
    // and the line's of 200. The last column tells whether units 1 and 3 must then be answered in
    // every cycle.
    QTest::addColumn<QString>("units");
    QTest::addColumn<QString>("unit2DelayMs");
    QTest::addColumn<bool>("everyCycle");
    QTest::newRow("unit 2 not served") << "1,3" << "0" << true;
    QTest::newRow("unit 2 answers late") << "1,2,3" << "400" << false;
}

// Checks that one bad unit neither stops the ring nor lets its late answers pass as those of its
// neighbours.
void TestModbusLine::deadSlave()
{
    QFETCH(QString, units);
    QFETCH(QString, unit2DelayMs);
    QFETCH(bool, everyCycle);
    PtyPair masterSide;
    PtyPair slaveSide;
    Helper slave(QStringLiteral("modbus_slave.py"), {QStringLiteral("rtu"), slaveSide.peerPath(), units});
    QVERIFY(slave.waitReady());
    Helper relay(QStringLiteral("modbus_relay.py"), {masterSide.peerPath(), slaveSide.devicePath(),
                                                     QStringLiteral("delay"), QStringLiteral("2"), unit2DelayMs});
    QVERIFY(relay.waitReady());

    // Three masters, each reading its unit's id, polled in turn by a router
    // over one line.
    QString config = lineEntry(masterSide.devicePath(), QStringLiteral("true"), {QStringLiteral("r")});
    config += QStringLiteral("r:\n  type: Router\n  params:\n    devicesNumber: 3\n    Timeout: 150\n    delay: 5\n"
                             "  connections:\n    this.inputResponse(QByteArray): line.output(QByteArray)\n");
    // The channel number is part of the signal's name: k = 2 gives "this.n2write(QByteArray):
    // m2.write(QByteArray)". arg() replaces each %1 in the text, so one call fills both places.
    for (int k = 1; k <= 3; ++k)
        config += QStringLiteral("    this.n%1write(QByteArray): m%1.write(QByteArray)\n").arg(k);
    for (int k = 1; k <= 3; ++k) {
        config += QStringLiteral("m%1:\n  type: modbus\n  params:\n    address: %1\n    command: 3\n"
                                 "    register: 200\n    length: 1\n  connections:\n"
                                 "    this.update(): r.n%1update()\n    this.read(QByteArray): r.n%1output(QByteArray)\n")
                      .arg(k);
    }
    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("router.yml")), config.toUtf8());
    for (int k = 1; k <= 3; ++k)
        collector.watchMaster(master(*manager, QStringLiteral("m%1").arg(k)));
    // Master 3 is the last in the ring, so its 51st request follows fifty earlier rounds. The
    // limit is longer than waitMs because a round includes the wait for unit 2.
    QTRY_VERIFY_WITH_TIMEOUT(collector.requests.value(QStringLiteral("m3")) >= 51, 60000);
    manager.reset();

    for (int k = 1; k <= 3; ++k) {
        const QString name = QStringLiteral("m%1").arg(k);
        // Register 200 holds the unit's own number, so master 2 may only see "0002". An answer
        // taken from another unit would show at once.
        for (const QByteArray& answer : collector.answers.value(name))
            QCOMPARE(answer.toHex(), QByteArray::number(k).rightJustified(4, '0'));
    }
    // A unit that is not served must never seem to answer, while the slow one must get through at
    // least once.
    QVERIFY(collector.answers.value(QStringLiteral("m2")).isEmpty() == everyCycle);
    // The cycle goes on past the silent channel: it is polled as often as the others.
    QVERIFY(qAbs(collector.requests.value(QStringLiteral("m2")) - collector.requests.value(QStringLiteral("m1"))) <= 1);
    for (const QString name : {"m1", "m3"}) {
        const int answered = collector.answers.value(name).size();
        const int asked = collector.requests.value(name);
        // One request may still be open when the manager stops, hence asked - 1. With the late
        // unit, answers of the others can be lost to its delayed frames, so only a minimum of ten
        // is required.
        if (everyCycle)
            QVERIFY2(answered >= asked - 1, qPrintable(QStringLiteral("%1: %2 of %3").arg(name).arg(answered).arg(asked)));
        else
            QVERIFY2(answered >= 10, qPrintable(QStringLiteral("%1: %2 of %3").arg(name).arg(answered).arg(asked)));
    }
}

void TestModbusLine::modbusTcp_data()
{
    QTest::addColumn<bool>("split");
    QTest::newRow("whole answers") << false;
    QTest::newRow("answers in single bytes") << true;
}

// The same exchange over TCP, once direct and once through a relay that passes on single bytes, so
// that the master has to put each answer together.
void TestModbusLine::modbusTcp()
{
    QFETCH(bool, split);
    Helper slave(QStringLiteral("modbus_slave.py"), {QStringLiteral("tcp"), QStringLiteral("1")});
    QVERIFY(slave.waitReady());
    // Everything after the first space of the ready line: "ready 1502" gives "1502".
    QString port = slave.readyLine.section(QLatin1Char(' '), 1);
    // Declared outside the branch, so that the relay lives until the end of the test.
    std::unique_ptr<Helper> relay;
    if (split) {
        // A byte every 40 ms, read by a poll of the client every 30 ms that
        // waits 20 ms at most: each byte reaches the master on its own, and
        // an answer of 17 bytes takes 680 ms.
        relay = std::make_unique<Helper>(QStringLiteral("modbus_relay.py"),
                                         QStringList{QStringLiteral("tcp"), port, QStringLiteral("split"),
                                                     QStringLiteral("40")});
        QVERIFY(relay->waitReady());
        // From here the client connects to the relay, while mbpoll later uses the slave's own port
        // from its ready line.
        port = relay->readyLine.section(QLatin1Char(' '), 1);
    }

    // Whole answers are polled every 30 ms. A split one takes 680 ms (7 bytes of header, function,
    // byte count and 8 of data at 40 ms each), so its period of 1000 leaves time to finish before
    // the next request.
    QString config = QStringLiteral("clock:\n  type: timer\n  params:\n    period: %1\n"
                                    "tcp:\n  type: tcp_client\n  params:\n    address: 127.0.0.1\n    port: %2\n"
                                    "    blocking: true\n    timeout: 20\n    antistuck: false\n"
                                    "  connections:\n    this.write(QByteArray): poll.write(QByteArray)\n")
                         .arg(split ? 1000 : 30)
                         .arg(port);
    // The first line still belongs to the client's connections, so this text must directly follow
    // the client's entry. The extra timer makes the client read between two requests and so
    // collect the bytes as they come.
    if (split)
        config += QStringLiteral("    this.update(): drain.output()\n"
                                 "drain:\n  type: timer\n  params:\n    period: 30\n");
    config += masterEntry(QStringLiteral("poll"),
                          QStringLiteral("address=1;command=3;register=0;length=%1;protocol=Modbus TCP").arg(tcpRegisters),
                          true, QStringLiteral("tcp"));
    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("tcp.yml")), config.toUtf8());
    ModbusDevice* poll = master(*manager, QStringLiteral("poll"));
    collector.watchMaster(poll);
    QList<double> ratios;
    // With the collector as context the slot runs in the test's thread, so the list needs no lock;
    // the same holds for the count of pieces below.
    connect(poll, &ModbusDevice::responseRatio, &collector, [&](double ratio) { ratios << ratio; });
    int pieces = 0;
    connect(qobject_cast<RequestResponseTransport*>(manager->getDevice(QStringLiteral("tcp"))),
            &RequestResponseTransport::readsNumber, &collector, [&](int reads) { pieces = reads; });
    QTRY_VERIFY_WITH_TIMEOUT(ratios.size() >= 5, 60000);
    manager.reset();

    // Every answer but one still on its way was accepted.
    QVERIFY2(ratios.last() >= 0.75, qPrintable(QString::number(ratios.last())));
    // An answer that is still incomplete must not be counted as a malformed one.
    QCOMPARE(collector.parseFailures.value(QStringLiteral("poll")), 0);
    const QList<QByteArray> answers = collector.answers.value(QStringLiteral("poll"));
    QVERIFY(!answers.isEmpty());
    // Proves that the answers really came in parts. Seventeen separate bytes would make 17 reads;
    // ten per answer leaves room for bytes that arrive together.
    if (split)
        QVERIFY2(pieces >= 10 * answers.size(), qPrintable(QStringLiteral("%1 pieces").arg(pieces)));
    // Reads from the slave directly, past the relay, as the reference for every answer collected.
    const QByteArray registers = mbpollRead(overTcp(slave.readyLine.section(QLatin1Char(' '), 1)), 0, tcpRegisters);
    for (const QByteArray& answer : answers)
        QCOMPARE(answer.toHex(), registers.toHex());
}

void TestModbusLine::silentSlaveBacklog_data()
{
    QTest::addColumn<bool>("clockThread");
    // The manager runs the clock in the thread of one of the lines: there a
    // tick waits for the exchange it starts; the other line's polls come as
    // queued calls, at the clock's pace, however long its exchanges take.
    QTest::newRow("polls queued from the clock's thread") << false;
    QTest::newRow("polls in the clock's thread") << true;
}

// Silences one of two slaves polled by the same clock and measures how long requests wait for
// their line. Which line goes silent is decided at run time, from the thread the manager gave the
// clock.
void TestModbusLine::silentSlaveBacklog()
{
    QFETCH(bool, clockThread);
    // One clock polls a slave on each of two lines every 20 ms, while an
    // exchange left unanswered takes its 100 ms time-out.
    PtyPair pairs[2];
    std::unique_ptr<Helper> slaves[2];
    // Used at the start and again later, when the silenced slave returns on the same pty.
    const auto startSlave = [&](int k) {
        slaves[k] = std::make_unique<Helper>(QStringLiteral("modbus_slave.py"),
                                             QStringList{QStringLiteral("rtu"), pairs[k].peerPath(), QStringLiteral("1")});
        return slaves[k]->waitReady();
    };
    QVERIFY(startSlave(0));
    QVERIFY(startSlave(1));
    QString config = QStringLiteral("clock:\n  type: timer\n  params:\n    period: 20\n");
    for (int k = 0; k < 2; ++k) {
        // With a time-out of 100 ms and a tick every 20 ms, a silent line is asked about five
        // times for each exchange it finishes, so its requests would pile up if none were dropped.
        config += QStringLiteral("line%1:\n  type: serial\n  params:\n    address: %2\n    baudrate: 115200\n"
                                 "    blocking: true\n    timeout: 100\n    antistuck: true\n"
                                 "  connections:\n    this.write(QByteArray): poll%1.write(QByteArray)\n")
                      .arg(k)
                      .arg(pairs[k].devicePath());
        config += masterEntry(QStringLiteral("poll%1").arg(k), QStringLiteral("address=1;command=3;register=200;length=1"),
                              true, QStringLiteral("line%1").arg(k));
    }

    // Declared before the manager, whose devices report to them until it ends.
    QElapsedTimer clock;
    clock.start();
    // Guards ticks, takenBefore and oldest, which are written from the threads of the clock and of
    // the line.
    QMutex mutex;
    QList<qint64> ticks;
    // -1 until the first request is taken after the watch has begun.
    qint64 takenBefore = -1;
    qint64 oldest = 0;
    QAtomicInteger<int> watching = 0;
    QuarnTest::EventLog events;
    QTemporaryDir dir;
    Collector collector;
    auto manager = std::make_unique<DeviceManager>(true);
    QuarnTest::writeAndLoad(*manager, dir.filePath(QStringLiteral("silent.yml")), config.toUtf8());
    auto* timer = qobject_cast<TimerDevice*>(manager->getDevice(QStringLiteral("clock")));
    QVERIFY(timer);
    const bool firstShares = timer->thread() == manager->getDevice(QStringLiteral("line0"))->thread();
    // The rows make sense only if the clock shares its thread with one of the two lines, so
    // anything else fails here.
    QVERIFY(firstShares || timer->thread() == manager->getDevice(QStringLiteral("line1"))->thread());
    const int silent = firstShares == clockThread ? 0 : 1;
    const QString lineName = QStringLiteral("line%1").arg(silent);
    const QString pollName = QStringLiteral("poll%1").arg(silent);
    auto* line = qobject_cast<RequestResponseTransport*>(manager->getDevice(lineName));
    ModbusDevice* poll = master(*manager, pollName);
    QVERIFY(line && poll);

    // How long each poll waited before its line took it: every tick makes
    // one request, and the line takes them in order, writing or dropping
    // each, so the n-th request taken since the watch began is that of the
    // n-th tick since then (give or take the few already waiting).
    connect(timer, &TimerDevice::output, timer, [&] {
        // Connected directly, so this runs in the clock's thread and notes the time of the tick
        // itself, not the time a queued call got through.
        QMutexLocker lock(&mutex);
        if (watching.loadAcquire() != 0)
            ticks << clock.elapsed();
    }, Qt::DirectConnection);
    connect(line, &RequestResponseTransport::writesNumber, line, [&](int writes) {
        // Dropped requests leave the queue too and must be counted, or the index would fall
        // behind. Running directly in the line's thread, the slot reads both numbers at the moment
        // of the write.
        const qint64 taken = writes + line->droppedRequests();
        QMutexLocker lock(&mutex);
        if (watching.loadAcquire() == 0)
            return;
        // Ties the first request taken to tick 0. If taken is 42 then, takenBefore becomes 41 and
        // the index 0; after five drops and one more write taken is 48 and the index 6.
        if (takenBefore < 0)
            takenBefore = taken - 1;
        const qint64 index = taken - takenBefore - 1;
        // A request can be taken before its tick is in the list; it is then left out.
        if (index < ticks.size())
            oldest = qMax(oldest, clock.elapsed() - ticks.at(static_cast<int>(index)));
    }, Qt::DirectConnection);
    collector.watchMaster(poll);
    // Both the line and its slave must work first, so that what follows is due to the silence
    // alone.
    QTRY_VERIFY_WITH_TIMEOUT(collector.answers.value(pollName).size() >= 5, waitMs);

    // Silent for sixty unanswered exchanges, each waiting its time-out:
    // six times the backlog limit at least.
    watching.storeRelease(1);
    // Ends the slave's process; its pty stays open, so the line still writes its requests but gets
    // no answer.
    slaves[silent].reset();
    QSignalSpy writes(line, &RequestResponseTransport::writesNumber);
    QTRY_VERIFY_WITH_TIMEOUT(writes.count() >= 60, 60000);
    // Only the line outside the clock's thread builds up a backlog. In the other row each tick
    // waits for its exchange, so no drops are demanded.
    if (!clockThread) {
        // What waited too long was dropped, counted and reported.
        QVERIFY(line->droppedRequests() > 0);
        QVERIFY(events.texts(lineName, ZoEvent::Error).contains(QStringLiteral("Too many queries")));
    }

    // Back again: answers flow, and every request sent meanwhile was either
    // handed to the line in good time or dropped.
    QVERIFY(startSlave(silent));
    const int answered = collector.answers.value(pollName).size();
    // Counted from the restart, so these fifty answers must all be new. Each has to be the slave's
    // number, 1, as before the break.
    QTRY_VERIFY_WITH_TIMEOUT(collector.answers.value(pollName).size() >= answered + 50, waitMs);
    for (const QByteArray& answer : collector.answers.value(pollName))
        QCOMPARE(answer.toHex(), QByteArray("0001"));
    // The error reported during the silence must be cleared again once answers flow.
    QTRY_COMPARE_WITH_TIMEOUT(line->getState(), BaseDevice::Working, waitMs);
    // Ends the device threads, after which oldest can be read without the lock.
    manager.reset();
    // Without dropping, the 60th request would be made after about 1.2 s and taken after about 6
    // s, a wait of some 4.8 s. The limit of 4 s lies below that.
    QVERIFY2(oldest < 4000, qPrintable(QStringLiteral("a request waited %1 ms").arg(oldest)));
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included at
// its end for the test to link.
QUARN_TEST_MAIN(TestModbusLine)
#include "tst_modbusline.moc"

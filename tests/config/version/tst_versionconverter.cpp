/*
 * Tests the upgrade of older configuration files, first as a function on a parsed document and
 * then as a command line tool run in a process of its own. The function tests parse a short text,
 * upgrade it in place from a given version and compare it with the expected document after both
 * went through the same emitter, while a message log records what was reported. The tool tests
 * write a file into a temporary directory, run the program, and then check its exit code, its
 * output, the file and the backup beside it. The last test upgrades awkward names from each older
 * version and reads the result with more than one YAML reader.
 */
#include "otherreader.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "config/configtree.h"
#include "config/version/versionconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <climits>

using QuarnTest::readFile;
using QuarnTest::writeFile;

namespace {

// Collects every Qt message while it lives, so a test can check both what
// was logged and that nothing was.
class MessageLog
{
public:
    // The list is emptied before the handler is installed, so each log starts from nothing. All
    // logs share that list: creating a second one while the first still lives would wipe what the
    // first had collected.
    MessageLog()
    {
        entries().clear();
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    // Puts back the handler that was active before. Logs must end in the reverse order of their
    // creation, or a handler that should be gone becomes active again.
    ~MessageLog() { qInstallMessageHandler(m_previous); }

    QStringList texts(QtMsgType type) const
    {
        QStringList result;
        for (const auto& entry : entries()) {
            if (entry.first == type)
                result << entry.second;
        }
        return result;
    }
    // Counts messages of every type. Tests compare it with the number they expect of one type,
    // which shows that nothing of another type was logged.
    int count() const { return entries().size(); }

private:
    // Qt takes a plain function as message handler, with no room for an object pointer, so the
    // messages go into a static list that the handler can reach without an instance.
    static QList<QPair<QtMsgType, QString>>& entries()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    // Messages are stored and not passed on to the previous handler, so what is logged while a
    // MessageLog lives does not show in the test output.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        entries().append({type, text});
    }

    QtMessageHandler m_previous = nullptr;
};

// Used on both sides of a comparison, so that differences in indentation and comments vanish while
// the order of keys still counts. The bytes are copied, as the emitter that owns them ends with
// the function.
QByteArray emitted(const YAML::Node& node)
{
    YAML::Emitter emitter;
    emitter << node;
    return QByteArray(emitter.c_str(), static_cast<int>(emitter.size()));
}

YAML::Node parse(const QByteArray& text)
{
    return YAML::Load(text.toStdString());
}

// updateToLatest changes the document it is given and does not return a new one. The version is
// passed as an argument and not taken from configVersion in the text, so rows need not contain
// that key.
QByteArray upgraded(const QByteArray& input, int version)
{
    YAML::Node document = parse(input);
    VersionConverter::updateToLatest(document, version);
    return emitted(document);
}

struct ToolResult
{
    // Stays at -1 when the tool could not be started, ran out of time or crashed. The tests expect
    // 0 or 1, so each of these cases fails the first check on the exit code.
    int exitCode = -1;
    QString output;
};

ToolResult runTool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes Qt write its messages to the standard error stream even where it would choose the
    // system log because no console is attached. Without it the output could come back empty on
    // some systems.
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Standard output and standard error arrive as one text, so the tests need not know which of
    // them a message was written to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUARN_UPGRADE_TOOL), arguments);
    ToolResult result;
    // The wait is limited to 60000 milliseconds so that a hanging tool cannot block the test run.
    // Leaving here destroys the QProcess, which ends a child that is still running.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

} // namespace

class TestVersionConverter : public QObject
{
    Q_OBJECT

private slots:
    void upgradeSteps_data();
    void upgradeSteps();
    void versionsOutsideTheSteps_data();
    void versionsOutsideTheSteps();
    void conflictsKeepValues_data();
    void conflictsKeepValues();
    void malformedDocumentsRaise_data();
    void malformedDocumentsRaise();

    void toolConverts_data();
    void toolConverts();
    void toolRefuses_data();
    void toolRefuses();
    void toolReportsFileErrors();
    void toolCommandLine();
    void toolWritesWhatEveryReaderReads_data();
    void toolWritesWhatEveryReaderReads();
};

void TestVersionConverter::upgradeSteps_data()
{
    // The number at the start of a row name is the version the document starts from. Every later
    // step runs as well, so the expected text is the result at the latest version and not that of
    // one step alone.
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // The configVersion line still says 1 afterwards: the function changes only the entries, and
    // writing the new number is left to its caller. The type Output_Bar must be recognised in any
    // case but keep its spelling, and a parameter that already has the prefix must not get a
    // second one.
    QTest::newRow("1: output_bar parameters get the widget prefix")
        << 1
        << QByteArray("configVersion: 1\nimport: [a.yml]\nbar:\n  type: Output_Bar\n  params:\n    min: 0\n"
                      "    widget/max: 5\nother:\n  type: output_graph\n  params:\n    color: red\n")
        << QByteArray("configVersion: 1\nimport: [a.yml]\nbar:\n  type: Output_Bar\n  params:\n    widget/min: 0\n"
                      "    widget/max: 5\nother:\n  type: output_graph\n  params:\n    color: red\n");
    // This step works from a list of names: label is not on it and stays. MinThreshold is matched
    // without regard to case, but is written with the capital it had.
    QTest::newRow("2: output_digital prefixes listed names of any case")
        << 2 << QByteArray("d:\n  type: output_digital\n  params:\n    MinThreshold: 1\n    label: x\n    valueSize: 3\n")
        << QByteArray("d:\n  type: output_digital\n  params:\n    widget/MinThreshold: 1\n    label: x\n"
                      "    widget/valueSize: 3\n");
    // Slot and signal are rewritten together, since a connection needs matching arguments at both
    // ends. The reset line has no text argument and must stay as it is.
    QTest::newRow("2: adc text slots become byte-array slots")
        << 2
        << QByteArray("a:\n  type: adc\n  connections:\n    this.read(QString): p.out(QString)\n"
                      "    this.write(QString): q.text(QString)\n    this.reset(): t.tick()\n")
        << QByteArray("a:\n  type: adc\n  connections:\n    this.read(QByteArray): p.out(QByteArray)\n"
                      "    this.write(QByteArray): q.text(QByteArray)\n    this.reset(): t.tick()\n");
    // The step from 2 changes the text argument to a byte array, the step from 3 then drops the
    // sender id. The row fails if the second step does not see what the first has made.
    QTest::newRow("2+3: serial read with sender id ends as plain byte-array read")
        << 2 << QByteArray("s:\n  type: serial\n  connections:\n    this.read(QString,QString): p.data(QString,QString)\n")
        << QByteArray("s:\n  type: serial\n  connections:\n    this.read(QByteArray): p.data(QByteArray)\n");
    QTest::newRow("3: modbus of any case drops the sender id")
        << 3
        << QByteArray("m:\n  type: MODBUS\n  connections:\n    this.write(QByteArray,QString): s.data(QByteArray,QString)\n"
                      "    this.read(QByteArray,QString): r.data(QByteArray,QString)\n")
        << QByteArray("m:\n  type: MODBUS\n  connections:\n    this.write(QByteArray): s.data(QByteArray)\n"
                      "    this.read(QByteArray): r.data(QByteArray)\n");
    QTest::newRow("3: rotax drops the sender id")
        << 3 << QByteArray("r:\n  type: rotax\n  connections:\n    this.read(QByteArray,QString): x.y(QByteArray,QString)\n")
        << QByteArray("r:\n  type: rotax\n  connections:\n    this.read(QByteArray): x.y(QByteArray)\n");
    QTest::newRow("4: output_graph prefixes its ranges")
        << 4 << QByteArray("g:\n  type: output_graph\n  params:\n    minValue: 0\n    maxvalue: 9\n    color: red\n")
        << QByteArray("g:\n  type: output_graph\n  params:\n    widget/minValue: 0\n    widget/maxvalue: 9\n    color: red\n");
    // The parameter name gets a new name of its own, widget/caption, while color only receives the
    // prefix. The renaming has to win over the general rule, or name would end as widget/name.
    QTest::newRow("5: indicator name becomes the caption")
        << 5 << QByteArray("i:\n  type: indicator\n  params:\n    name: Speed\n    color: red\n")
        << QByteArray("i:\n  type: indicator\n  params:\n    widget/caption: Speed\n    widget/color: red\n");
    QTest::newRow("6: converter types get their new names")
        << 6
        << QByteArray("a: {type: convert_to_byte}\nb: {type: convert_to_double}\nc: {type: to_byte_array}\n"
                      "d: {type: array_to_vector}\ne: {type: got_data}\nf: {type: Trigger}\n")
        << QByteArray("a: {type: ConvertToByte}\nb: {type: ConvertToDouble}\nc: {type: ConvertToByteArray}\n"
                      "d: {type: ByteArrayToVector}\ne: {type: ConvertToEvent}\nf: {type: EmitOnEvent}\n");
    // Two changes meet in one entry: the type becomes RangePass and its limits are renamed.
    QTest::newRow("7: range_pass limits become A and B")
        << 7 << QByteArray("r:\n  type: range_pass\n  params:\n    Min value: 1\n    Max value: 2\n")
        << QByteArray("r:\n  type: RangePass\n  params:\n    A: 1\n    B: 2\n");
    // A label is replaced only when it is the whole value: TCPX begins with TCP but must stay.
    // TCPwL stands under mode and not under protocol, and is changed all the same.
    QTest::newRow("8: modbus protocol labels")
        << 8 << QByteArray("a: {type: Modbus, params: {protocol: TCP}}\nb: {type: modbus, params: {mode: TCPwL, x: TCPX}}\n")
        << QByteArray("a: {type: Modbus, params: {protocol: TCP no length}}\n"
                      "b: {type: modbus, params: {mode: Modbus TCP, x: TCPX}}\n");
    // The order of the two renames matters. First timeout with 100 becomes delay, which frees its
    // name for answerTimeout with 500. The other way round, answerTimeout would find timeout still
    // taken.
    QTest::newRow("9: router timeout becomes delay before answerTimeout becomes timeout")
        << 9 << QByteArray("r:\n  type: Router\n  params:\n    timeout: 100\n    answerTimeout: 500\n")
        << QByteArray("r:\n  type: Router\n  params:\n    delay: 100\n    timeout: 500\n");
    QTest::newRow("9: tcp_client names in lower case")
        << 9
        << QByteArray("t:\n  type: tcp_client\n  params:\n    Address: h\n    Port: 1\n    Timeout: 2\n"
                      "    AutoReconnect: true\n    forceDelay(ms): 3\n")
        << QByteArray("t:\n  type: tcp_client\n  params:\n    address: h\n    port: 1\n    timeout: 2\n"
                      "    autoReconnect: true\n    forceDelay: 3\n");
    // The step from 13 runs on these entries too and also edits the order parameter, but it looks
    // only for the two middle orders, so the labels made here survive it.
    QTest::newRow("10: byte orders name their letters")
        << 10 << QByteArray("a: {type: ConvertToByteArray, params: {order: big endian}}\n"
                            "b: {type: ConvertToByteArray, params: {order: little endian}}\n")
        << QByteArray("a: {type: ConvertToByteArray, params: {order: big endian (ABCD)}}\n"
                      "b: {type: ConvertToByteArray, params: {order: little endian (DCBA)}}\n");
    // The converted connection is removed and added again under its new key, so it ends up after
    // this.reset() in the expected text. Slot and signal both gain the ushort argument, and
    // addressBy: byte is added at the end of params.
    QTest::newRow("11: modbusregister byte-array input moves to the register slot")
        << 11
        << QByteArray("m:\n  type: modbusregister\n  params:\n    address: 4\n  connections:\n"
                      "    this.input(QByteArray): mb1.output(QByteArray)\n    this.reset(): t1.output()\n")
        << QByteArray("m:\n  type: modbusregister\n  params:\n    address: 4\n    addressBy: byte\n  connections:\n"
                      "    this.reset(): t1.output()\n"
                      "    this.inputWithRegister(QByteArray,ushort): mb1.outputWithRegister(QByteArray,ushort)\n");
    // The default byte is added only where addressBy is absent, so the value word must not be
    // overwritten.
    QTest::newRow("11: modbusregister keeps its addressBy")
        << 11 << QByteArray("m: {type: ModbusRegister, params: {addressBy: word}}\n")
        << QByteArray("m: {type: ModbusRegister, params: {addressBy: word}}\n");
    // The slot with the condition is renamed, but the step must not create a params section just
    // to hold emitOnConditionTrue.
    QTest::newRow("12: binary_message without params gains none")
        << 12 << QByteArray("b:\n  type: binary_message\n  connections:\n    this.send(bool): c.out(bool)\n")
        << QByteArray("b:\n  type: binary_message\n  connections:\n    this.updateCondition(bool): c.out(bool)\n");
    // Where a params section exists, the condition slot forces emitOnConditionTrue to true, even
    // over an explicit false. The two send slots get different names, told apart by their
    // arguments.
    QTest::newRow("12: binary_message condition slot sets emitOnConditionTrue")
        << 12
        << QByteArray("b:\n  type: binary_message\n  params:\n    emitOnConditionTrue: false\n    x: 1\n"
                      "  connections:\n    this.send(): t.tick()\n    this.send(bool): c.out(bool)\n")
        << QByteArray("b:\n  type: binary_message\n  params:\n    emitOnConditionTrue: true\n    x: 1\n"
                      "  connections:\n    this.update(): t.tick()\n    this.updateCondition(bool): c.out(bool)\n");
    QTest::newRow("12: binary_message plain send slot sets nothing")
        << 12 << QByteArray("b:\n  type: binary_message\n  params:\n    x: 1\n  connections:\n    this.send(): t.tick()\n")
        << QByteArray("b:\n  type: binary_message\n  params:\n    x: 1\n  connections:\n    this.update(): t.tick()\n");
    // Each label turns into the counterpart of the other, letters included. The new labels are
    // spelled with a hyphen, mid-little and not mid little, so a replaced label does not match the
    // other rule and cannot be turned back.
    QTest::newRow("13: middle byte orders swap their labels")
        << 13
        << QByteArray("a: {type: ConvertToByteArray, params: {order: mid big endian (BADC)}}\n"
                      "b: {type: ConvertToByteArray, params: {order: mid little endian (CDAB)}}\n")
        << QByteArray("a: {type: ConvertToByteArray, params: {order: mid-little endian (CDAB)}}\n"
                      "b: {type: ConvertToByteArray, params: {order: mid-big endian (BADC)}}\n");
    // Unlike the step from 12, this one does create a missing params section. An existing
    // productivityMode is left alone.
    QTest::newRow("14: slurry gains the old productivity mode")
        << 14 << QByteArray("a: {type: slurry}\nb: {type: Slurry, params: {productivityMode: new}}\n")
        << QByteArray("a: {type: slurry, params: {productivityMode: old}}\n"
                      "b: {type: Slurry, params: {productivityMode: new}}\n");
    // The document contains things that older steps would change, an output_bar with a plain min
    // and a slurry without its mode. If any step ran from version 15 or 16, the comparison would
    // show it.
    const QByteArray current("configVersion: 15\nb: {type: output_bar, params: {min: 0}}\ns: {type: slurry}\n"
                             "broken: text\n");
    // The load that follows refuses and keeps them, as in a current file.
    const QByteArray withoutType("a: {type: x}\nb: {params: {x: 1}}\nc: text\nd:\ne: [1]\nf:\n  typ: x\n");
    QTest::newRow("5: entries without a type stay as written") << 5 << withoutType << withoutType;
    // A type that starts with U+FEFF is another type, which no step edits.
    const QByteArray markedType("b:\n  type: \"\\ufeffoutput_bar\"\n  params:\n    min: 0\n");
    QTest::newRow("1: a type with a mark before it is another type") << 1 << markedType << markedType;
    QTest::newRow("15: current document untouched") << 15 << current << current;
    QTest::newRow("16: newer document untouched") << 16 << current << current;
}

void TestVersionConverter::upgradeSteps()
{
    QFETCH(int, version);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    // The log is set up before the upgrade starts. Ordinary conversions must be silent, so even a
    // debug message makes a row fail.
    MessageLog log;
    QCOMPARE(upgraded(input, version), emitted(parse(expected)));
    QCOMPARE(log.count(), 0);
}

void TestVersionConverter::versionsOutsideTheSteps_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("expected");

    // Shows the work of the first and of the last step, widget/min from version 1 and
    // productivityMode from version 14. Finding both proves that the upgrade ran over the whole
    // range.
    const QByteArray upgradedBar("b: {type: output_bar, params: {widget/min: 0}}\ns: {type: slurry, params: "
                                 "{productivityMode: old}}\n");
    QTest::newRow("0 runs every step")
        << 0 << QStringList{QStringLiteral("Error: unsupported config version 0")} << upgradedBar;
    QTest::newRow("-2 logs each value up to 0")
        << -2
        << QStringList{QStringLiteral("Error: unsupported config version -2"),
                       QStringLiteral("Error: unsupported config version -1"),
                       QStringLiteral("Error: unsupported config version 0")}
        << upgradedBar;
    // The first 16 versions get a line each, -40 to -25, and the rest, -24 to 0, are summed up as
    // 25 more. The limit comes from maxVersionMessages, but the texts of the summaries have 16
    // worked in, so changing the constant means changing them too.
    QStringList longRun;
    for (int v = -40; v < -40 + VersionConverter::maxVersionMessages; ++v)
        longRun << QStringLiteral("Error: unsupported config version %1").arg(v);
    QTest::newRow("-40 lists the first values and sums up the rest")
        << -40 << (QStringList(longRun) << QStringLiteral("Error: unsupported config version -24 to 0 (25 more versions)"))
        << upgradedBar;
    // From the lowest int up to 0 there are 2147483649 versions, more than an int can hold. After
    // 16 single lines the summary starts at -2147483648 + 16 = -2147483632 and counts the
    // remaining 2147483633.
    QStringList lowest;
    for (qint64 v = INT_MIN; v < qint64(INT_MIN) + VersionConverter::maxVersionMessages; ++v)
        lowest << QStringLiteral("Error: unsupported config version %1").arg(v);
    QTest::newRow("lowest int is as short")
        << INT_MIN
        << (QStringList(lowest) << QStringLiteral("Error: unsupported config version -2147483632 to 0 "
                                                  "(2147483633 more versions)"))
        << upgradedBar;
    QTest::newRow("15 logs nothing") << 15 << QStringList()
                                     << QByteArray("b: {type: output_bar, params: {min: 0}}\ns: {type: slurry}\n");
}

void TestVersionConverter::versionsOutsideTheSteps()
{
    QFETCH(int, version);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, expected);

    MessageLog log;
    QCOMPARE(upgraded("b: {type: output_bar, params: {min: 0}}\ns: {type: slurry}\n", version),
             emitted(parse(expected)));
    // The first check fixes the text and order of the debug messages, the second makes sure that
    // no warning or other message came along with them.
    QCOMPARE(log.texts(QtDebugMsg), messages);
    QCOMPARE(log.count(), messages.size());
}

void TestVersionConverter::conflictsKeepValues_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // Counts the warnings expected when a value cannot be moved without overwriting another. In
    // all these rows both values must still be in the result.
    QTest::addColumn<int>("warnings");

    // The name delay is already taken, so timeout cannot move. As timeout then keeps its name,
    // answerTimeout cannot move either. Each blocked rename gives one warning, two in all.
    QTest::newRow("rename onto a taken name keeps both parameters")
        << 9 << QByteArray("r:\n  type: router\n  params:\n    timeout: 100\n    delay: 7\n    answerTimeout: 500\n")
        << QByteArray("r:\n  type: router\n  params:\n    timeout: 100\n    delay: 7\n    answerTimeout: 500\n") << 2;
    // The rename to widget/caption is blocked, but the general prefix rule still applies to the
    // parameter, so A ends up under widget/name. Only the blocked rename is reported.
    QTest::newRow("caption taken: name keeps its value under the widget prefix")
        << 5 << QByteArray("i:\n  type: indicator\n  params:\n    name: A\n    widget/caption: B\n    color: red\n")
        << QByteArray("i:\n  type: indicator\n  params:\n    widget/name: A\n    widget/caption: B\n    widget/color: red\n")
        << 1;
    QTest::newRow("prefixed name taken keeps the plain one")
        << 1 << QByteArray("b:\n  type: output_bar\n  params:\n    max: 1\n    widget/max: 2\n")
        << QByteArray("b:\n  type: output_bar\n  params:\n    max: 1\n    widget/max: 2\n") << 1;
    QTest::newRow("listed prefix taken keeps the plain one")
        << 4 << QByteArray("g:\n  type: output_graph\n  params:\n    minValue: 1\n    widget/minValue: 2\n")
        << QByteArray("g:\n  type: output_graph\n  params:\n    minValue: 1\n    widget/minValue: 2\n") << 1;
    // The slot expects two texts but the signal sends a double, so there is no matching pair to
    // rewrite and the connection stays whole. Each connection is judged on its own: the write line
    // of the same device is still converted.
    QTest::newRow("text slot fed by a signal of other arguments stays")
        << 2
        << QByteArray("s:\n  type: serial\n  connections:\n    this.read(QString,QString): p.data(double)\n"
                      "    this.write(QString): q.text(QString)\n")
        << QByteArray("s:\n  type: serial\n  connections:\n    this.read(QString,QString): p.data(double)\n"
                      "    this.write(QByteArray): q.text(QByteArray)\n")
        << 1;
    // Dropping the id from the slot is allowed only when the signal carries it too. Here the
    // signal already lacks it, so the connection is kept and reported.
    QTest::newRow("sender-id slot fed by a signal without the id stays")
        << 3 << QByteArray("m:\n  type: modbus\n  connections:\n    this.read(QByteArray,QString): r.data(QByteArray)\n")
        << QByteArray("m:\n  type: modbus\n  connections:\n    this.read(QByteArray,QString): r.data(QByteArray)\n")
        << 1;
    // Both register connections move to the new slot under the same key, one line each. The text
    // odd names no output(QByteArray) signal, so it keeps its old slot and no warning is given.
    // The missing params section is created after connections, which is why it stands last.
    QTest::newRow("modbusregister input fed by two registers keeps both")
        << 11
        << QByteArray("m:\n  type: modbusregister\n  connections:\n    this.input(QByteArray): mb1.output(QByteArray)\n"
                      "    this.input(QByteArray): mb2.output(QByteArray)\n    this.input(QByteArray): odd\n")
        << QByteArray("m:\n  type: modbusregister\n  connections:\n    this.input(QByteArray): odd\n"
                      "    this.inputWithRegister(QByteArray,ushort): mb1.outputWithRegister(QByteArray,ushort)\n"
                      "    this.inputWithRegister(QByteArray,ushort): mb2.outputWithRegister(QByteArray,ushort)\n"
                      "  params:\n    addressBy: byte\n")
        << 0;
}

void TestVersionConverter::conflictsKeepValues()
{
    QFETCH(int, version);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(int, warnings);

    MessageLog log;
    QCOMPARE(upgraded(input, version), emitted(parse(expected)));
    const QStringList texts = log.texts(QtWarningMsg);
    QCOMPARE(texts.size(), warnings);
    // Takes the device name from the text before the first colon, so the input of each row must
    // begin with the entry that causes the warning. Every warning has to open with that name, so
    // that the user can find the entry.
    const QString deviceName = QString::fromUtf8(input.left(input.indexOf(':')));
    for (const QString& text : texts)
        QVERIFY2(text.startsWith(QStringLiteral("Device \"%1\"").arg(deviceName)), qPrintable(text));
}

void TestVersionConverter::malformedDocumentsRaise_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("input");

    // These texts are valid YAML and parse without complaint; only their shape is wrong. Each row
    // starts at a version whose steps read the part in question.
    QTest::newRow("type that is a map") << 14 << QByteArray("a: {type: {x: 1}}\n");
    QTest::newRow("connection value that is a map")
        << 2 << QByteArray("a: {type: serial, connections: {this.read(QString): {x: 1}}}\n");
    // An empty value is refused here because the step from 8 has to compare the text of a modbus
    // parameter with its labels.
    QTest::newRow("inspected parameter value without text")
        << 8 << QByteArray("a:\n  type: modbus\n  params:\n    protocol:\n");
    QTest::newRow("params that are a sequence") << 9 << QByteArray("a: {type: router, params: [timeout]}\n");
    QTest::newRow("document that is a sequence") << 1 << QByteArray("- a\n- b\n");
}

void TestVersionConverter::malformedDocumentsRaise()
{
    QFETCH(int, version);
    QFETCH(QByteArray, input);

    YAML::Node document = parse(input);
    // The parsing stays outside the macro, so only an exception from the upgrade itself can
    // satisfy the check. The common base class YAML::Exception is enough, whichever part of the
    // document was at fault.
    QVERIFY_EXCEPTION_THROWN(VersionConverter::updateToLatest(document, version), YAML::Exception);
}

void TestVersionConverter::toolConverts_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("expected");

    // The comment line of the input is gone from the result, because the tool writes the parsed
    // document anew. The number in configVersion is replaced at its place, and %1 in the messages
    // stands for the path, which is known only when the test runs.
    QTest::newRow("version 11")
        << QByteArray("autoGenerated: true\nconfigVersion: 11\n# ##### MODBUSREGISTER DEVICES #####\n"
                      "reg:\n  type: modbusregister\n  params:\n    address: 3\n")
        << QStringList{QStringLiteral("Parsing %1. Config version: 11. Auto generated: 1"), QStringLiteral("Done!")}
        << QByteArray("autoGenerated: true\nconfigVersion: 15\nreg:\n  type: modbusregister\n  params:\n"
                      "    address: 3\n    addressBy: byte\n");
    // Characters the reader refuses raw, or takes for a line break, stay
    // escaped, so that the converted file loads.
    QTest::newRow("escaped characters")
        << QByteArray("autoGenerated: true\nconfigVersion: 11\n\"r\\x7f\":\n  type: modbusregister\n  params:\n"
                      "    address: \"3\\x85\\u2028\\uffff\\ufdd0\"\n    list: [\"a\\ufdd0, b\"]\n")
        << QStringList{QStringLiteral("Parsing %1. Config version: 11. Auto generated: 1"), QStringLiteral("Done!")}
        << QByteArray("autoGenerated: true\nconfigVersion: 15\n\"r\\x7f\":\n  type: modbusregister\n  params:\n"
                      "    address: \"3\\x85\\u2028\\uffff\\ufdd0\"\n    list: [\"a\\ufdd0, b\"]\n    addressBy: byte\n");
    QTest::newRow("hugely negative version is converted at once")
        << QByteArray("autoGenerated: true\nconfigVersion: -2000000000\nbar: {type: output_bar, params: {min: 1}}\n")
        << (QStringList{QStringLiteral("Parsing %1. Config version: -2000000000. Auto generated: 1")}
            << [] {
                   // The function is called where it is defined, so that the list can be built in
                   // the middle of the expression. It gives 16 lines, from -2000000000 to
                   // -1999999985; the summary below continues at -1999999984 and counts 1999999985
                   // versions up to 0.
                   QStringList lines;
                   for (int v = -2000000000; v < -2000000000 + VersionConverter::maxVersionMessages; ++v)
                       lines << QStringLiteral("Error: unsupported config version %1").arg(v);
                   return lines;
               }()
            << QStringLiteral("Error: unsupported config version -1999999984 to 0 (1999999985 more versions)")
            << QStringLiteral("Done!"))
        << QByteArray("autoGenerated: true\nconfigVersion: 15\nbar: {type: output_bar, params: {widget/min: 1}}\n");
    // The entry valve has no type and is carried over as it is, without stopping the conversion of
    // the entry before it.
    QTest::newRow("entry without type")
        << QByteArray("autoGenerated: true\nconfigVersion: 11\nreg: {type: modbusregister}\nvalve: 5\n")
        << QStringList{QStringLiteral("Parsing %1. Config version: 11. Auto generated: 1"), QStringLiteral("Done!")}
        << QByteArray("autoGenerated: true\nconfigVersion: 15\nreg: {type: modbusregister, params: {addressBy: byte}}\n"
                      "valve: 5\n");
    QTest::newRow("without configVersion counts as 0")
        << QByteArray("autoGenerated: yes\nbar:\n  type: output_bar\n  params:\n    min: \"é\"\n")
        << QStringList{QStringLiteral("Parsing %1. Config version: 0. Auto generated: 1"),
                       QStringLiteral("Error: unsupported config version 0"), QStringLiteral("Done!")}
        << QByteArray("autoGenerated: yes\nbar:\n  type: output_bar\n  params:\n    widget/min: é\nconfigVersion: 15\n");
}

void TestVersionConverter::toolConverts()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The blank and the accented letter in the file name check that the path survives both the
    // argument list and the messages of the tool.
    const QString path = dir.filePath(QStringLiteral("config é.yml"));
    writeFile(path, input);
    // An older backup is already in place. It must be replaced and must not block the conversion,
    // so the last check expects the input in it and not this text.
    writeFile(path + QStringLiteral(".bak"), "an older backup");

    const ToolResult result = runTool({QStringLiteral("-c"), path});
    QCOMPARE(result.exitCode, 0);
    QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The whole output is compared line by line, so an extra message makes the row fail as well as
    // an absent one.
    QCOMPARE(lines, QStringList(messages).replaceInStrings(QStringLiteral("%1"), path));
    QCOMPARE(readFile(path), expected);
    QCOMPARE(readFile(path + QStringLiteral(".bak")), input);
}

void TestVersionConverter::toolRefuses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString handWritten = QStringLiteral(
        "Error: only autogenerated files are supported; quarn-run upgrades a hand-written file itself when it loads it");
    QTest::newRow("hand-written file") << QByteArray("configVersion: 3\na: {type: output_bar}\n") << 1 << handWritten;
    QTest::newRow("autoGenerated false") << QByteArray("autoGenerated: false\nconfigVersion: 3\n") << 1 << handWritten;
    QTest::newRow("empty file") << QByteArray() << 1 << handWritten;
    // The only row with exit code 0: a file that is already current is no error. The comment in it
    // would be lost if the tool wrote the file again, so the comparison of the bytes afterwards
    // would notice a needless rewrite.
    QTest::newRow("current version") << QByteArray("autoGenerated: true\nconfigVersion: 15\n# kept\na: {type: x}\n")
                                     << 0 << QStringLiteral("Configuration has actual version. No conversion needed");
    QTest::newRow("newer version") << QByteArray("autoGenerated: true\nconfigVersion: 16\na: {type: x}\n") << 1
                                   << QStringLiteral("Convertor version is too old: please update Quarn");
    // The expected message stops before the line number, which works because the output only has
    // to contain it.
    QTest::newRow("syntax error") << QByteArray("autoGenerated: true\nconfigVersion: 3\na: [1, 2\n") << 1
                                  << QStringLiteral("Error: configuration file \"%1\" is malformed at line ");
    // The YAML library's own parser never returned from these texts.
    QTest::newRow("comma opening a second document")
        << QByteArray("autoGenerated: true\nconfigVersion: 3\na: {type: x}\n---\n,x") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 5, column 1: did not find expected "
                          "node content");
    QTest::newRow("comma after an end marker")
        << QByteArray("autoGenerated: true\nconfigVersion: 3\na: {type: x}\n...\n, b") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 5, column 1: did not find expected "
                          "<document start>");
    QTest::newRow("version that is not an integer")
        << QByteArray("autoGenerated: true\nconfigVersion: three\n") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 2, column 16: bad conversion");
    QTest::newRow("autoGenerated that is not a boolean")
        << QByteArray("configVersion: 3\nautoGenerated: [1]\n") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 2, column 16: bad conversion");
    QTest::newRow("top level that is a sequence")
        << QByteArray("- autoGenerated\n") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 1, column 1: the top level is not a map");
    // The entry ok could be converted and comes before the bad one. The file must still be
    // unchanged at the end, so nothing may be written until the whole document has been converted.
    // The list starts at column 9, after two blanks and "type: ".
    QTest::newRow("device entry whose type is not a text")
        << QByteArray("autoGenerated: true\nconfigVersion: 5\nok: {type: slurry}\nbad:\n  type: [x]\n") << 1
        << QStringLiteral("Error: configuration file \"%1\" is malformed at line 5, column 9: bad conversion");
}

void TestVersionConverter::toolRefuses()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.yml"));
    writeFile(path, input);

    const ToolResult result = runTool({QStringLiteral("--configuration"), path});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.output.contains(QString(message).replace(QStringLiteral("%1"), path)), qPrintable(result.output));
    QVERIFY2(!result.output.contains(QStringLiteral("Done!")), qPrintable(result.output));
    // A refusal must leave no trace: the file keeps its bytes and no backup is created, not even
    // in the row that ends with exit code 0.
    QCOMPARE(readFile(path), input);
    QVERIFY(!QFile::exists(path + QStringLiteral(".bak")));
}

void TestVersionConverter::toolReportsFileErrors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const QString missing = dir.filePath(QStringLiteral("missing.yml"));
    ToolResult result = runTool({QStringLiteral("-c"), missing});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(QStringLiteral("Error: cannot read configuration file \"%1\"").arg(missing)),
             qPrintable(result.output));
    // Opening a file for writing would create it, so this shows that the failed run did not get
    // that far.
    QVERIFY(!QFile::exists(missing));

    // No file at all: the usage, not the file layer's complaint about an
    // empty name.
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("-c"), QString()}}) {
        result = runTool(arguments);
        QCOMPARE(result.exitCode, 1);
        // The tool has to give its own message together with the usage text, both for no argument
        // at all and for -c with an empty name.
        for (const char* text : {"Error: give a configuration file to upgrade", "Usage:", "-c, --configuration"})
            QVERIFY2(result.output.contains(QLatin1String(text)), qPrintable(result.output));
        QVERIFY2(!result.output.contains(QLatin1String("QFSFileEngine")), qPrintable(result.output));
    }

    // A directory in place of the backup copy cannot be replaced, so the
    // file must not be rewritten either.
    const QString path = dir.filePath(QStringLiteral("config.yml"));
    const QByteArray input("autoGenerated: true\nconfigVersion: 14\ns: {type: slurry}\n");
    writeFile(path, input);
    // The directory gets another one inside it, so it is not empty and cannot be removed by a
    // simple delete. This makes the failure certain without changing any permissions.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config.yml.bak/inside")));
    result = runTool({QStringLiteral("-c"), path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(QStringLiteral("Error: cannot replace the backup copy")), qPrintable(result.output));
    QVERIFY2(!result.output.contains(QStringLiteral("Done!")), qPrintable(result.output));
    // The backup has to succeed before the file is touched; otherwise the user could be left with
    // a converted file and no copy of the old one.
    QCOMPARE(readFile(path), input);
}

void TestVersionConverter::toolCommandLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.yml"));
    const QByteArray input("autoGenerated: true\nconfigVersion: 14\ns: {type: slurry}\n");

    // The file may also be given without -c.
    writeFile(path, input);
    ToolResult result = runTool({path});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.output.contains(QStringLiteral("Done!")), qPrintable(result.output));
    QVERIFY(readFile(path).contains("productivityMode: old"));

    // Two files at once are one too many; neither is touched.
    writeFile(path, input);
    // One path is given through the option and one as a plain argument. They name the same file,
    // but the tool must count what it was given and refuse.
    result = runTool({QStringLiteral("-c"), path, path});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(QStringLiteral("give one configuration file")), qPrintable(result.output));
    QCOMPARE(readFile(path), input);

    // The same version line as quarn-run.
    result = runTool({QStringLiteral("--version")});
    QCOMPARE(result.exitCode, 0);
    // The expected version comes from the same function the library offers, so the test needs no
    // change when the program version rises. The pattern below it has format 15 written in and
    // must follow a new configuration format.
    QCOMPARE(result.output.trimmed(), QStringLiteral("quarn-config-upgrade ") + VersionConverter::programVersion());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(configuration format 15\\)$"))
                 .match(VersionConverter::programVersion())
                 .hasMatch(),
             qPrintable(VersionConverter::programVersion()));

    result = runTool({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    for (const char* text : {"Upgrades a configuration file", ".bak", "autoGenerated: true", "-c, --configuration",
                             "[file]"})
        QVERIFY2(result.output.contains(QLatin1String(text)), qPrintable(result.output));
}


void TestVersionConverter::toolWritesWhatEveryReaderReads_data()
{
    QTest::addColumn<int>("version");
    // Stops one short of the latest version, because a current file is left alone and would not be
    // written anew.
    for (int version = 0; version < VersionConverter::latestVersion; ++version)
        QTest::addRow("version %d", version) << version;
}

/// A file of each older version whose names, parameters and connections
/// hold texts that other YAML readers would read otherwise (a document's
/// start "--- x" among them) is upgraded into a file that the system reads
/// with every name and text it held, and that PyYAML reads alike.
void TestVersionConverter::toolWritesWhatEveryReaderReads()
{
    QFETCH(int, version);

    const QStringList texts = QuarnTest::textsReadOtherwise();
    // Only adds the quotes and escapes nothing, so the texts must not contain a quote mark or a
    // backslash of their own.
    const auto quoted = [](const QString& text) { return '"' + text.toUtf8() + '"'; };
    QByteArray input = "autoGenerated: true\n";
    // Version 0 is expressed by leaving the key out, since a file without configVersion counts as
    // 0.
    if (version > 0)
        input += "configVersion: " + QByteArray::number(version) + '\n';
    for (const QString& text : texts) {
        // Each text is used in four places: as device name, as parameter name, as parameter value
        // and at the start of a sender in a connection. The writer has to quote it properly as a
        // key and as a value.
        input += quoted(text) + ":\n  type: timer\n  params:\n    " + quoted(text) + ": " + quoted(text)
                 + "\n  connections:\n    this.reset(): " + quoted(text + QStringLiteral(".output()")) + "\n";
    }
    // An unquoted << as a key means a merge to many YAML readers. Here it is a value, and the last
    // check makes sure that it comes back as plain text.
    input += "ghost:\n  type: timer\n  params:\n    merge: \"<<\"\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("names.yml"));
    writeFile(path, input);

    const ToolResult result = runTool({path});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    const QByteArray upgraded = readFile(path);
    // An empty result means that the readers agree on the file. Otherwise the differences are
    // printed with the upgraded text, as the temporary directory is gone after the test.
    const QString differences = QuarnTest::readDifferently(upgraded);
    QVERIFY2(differences.isEmpty(), qPrintable(differences + QLatin1Char('\n') + QString::fromUtf8(upgraded)));

    // From here on the file is read with ConfigTree, and every text is compared with the list that
    // went in. Agreement between readers alone would not show that a name was changed for all of
    // them alike.
    ConfigTree tree;
    tree.parse(upgraded.constData(), size_t(upgraded.size()));
    QStringList keys;
    for (auto it = tree.root().begin(); it != tree.root().end(); ++it)
        keys << QString::fromStdString(it->first.Scalar());
    QStringList expectedKeys = QStringList{QStringLiteral("autoGenerated")};
    if (version > 0)
        expectedKeys << QStringLiteral("configVersion");
    expectedKeys << texts << QStringLiteral("ghost");
    if (version == 0)
        expectedKeys << QStringLiteral("configVersion");
    QCOMPARE(keys, expectedKeys);
    for (const QString& text : texts) {
        // The lookups take a C string, so the std::string needs a name of its own that lives as
        // long as the pointers taken from it are in use.
        const std::string name = text.toStdString();
        const ConfigNode entry = tree.root()[name.c_str()];
        QCOMPARE(entry["params"][name.c_str()].Scalar(), name);
        QCOMPARE(entry["connections"]["this.reset()"].Scalar(), name + ".output()");
    }
    QCOMPARE(tree.root()["ghost"]["params"]["merge"].Scalar(), std::string("<<"));
}

QUARN_TEST_MAIN(TestVersionConverter)
#include "tst_versionconverter.moc"

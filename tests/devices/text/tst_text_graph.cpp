// Text and data-shaping devices as a configuration runs them: a text split
// into tokens, parsed, encoded, re-chunked, read back as samples and sliced,
// and the same tokens formatted, with a receiver of the test's own at the
// ends. Also the rows these types register under.

#include "configfixture.h"
#include "model/vectortype.h"
#include "testenvironment.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Every device joins the worker thread of the devices it is connected to.
const char* const graph = R"(feeder:
  type: test
split:
  type: StrSplit
  params:
    delimiter: ","
  connections:
    this.input(QString): feeder.output(QString)
parse:
  type: StrToNumber
  connections:
    this.input(QString): split.output(QString)
encode:
  type: ConvertToByteArray
  params:
    output type: int16
    bytes order: little endian (DCBA)
  connections:
    this.input(int): parse.output(int)
chunk:
  type: array_chunk_size
  params:
    size: 6
  connections:
    this.input(QByteArray): encode.output(QByteArray)
samples:
  type: ByteArrayToVector
  params:
    type: int16
  connections:
    this.input(QByteArray): chunk.output(QByteArray)
slice:
  type: sub_array
  params:
    startIndex: 1
    length: 2
  connections:
    this.input(DoubleVec): samples.output(DoubleVec)
first:
  type: StrSplit
  params:
    delimiter: ","
    output N token: true
    output token number: 0
  connections:
    this.input(QString): feeder.output(QString)
last:
  type: StrSplit
  params:
    delimiter: "[^,]*,"
    useRegexp: true
    output N token: true
    output token number: 6
  connections:
    this.input(QString): feeder.output(QString)
fmt:
  type: StrArg
  params:
    value: "%1..%2"
    wait all args: true
  connections:
    this.input1(QString): first.output(QString)
    this.input2(QString): last.output(QString)
)";

/// Collects what reaches it, from whichever thread sends it.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Hands out a copy made under the lock, so the test thread can compare it while the slots go
    // on appending.
    QList<DoubleVec> vectors() const
    {
        QMutexLocker lock(&m_lock);
        return m_vectors;
    }
    QStringList texts() const
    {
        QMutexLocker lock(&m_lock);
        return m_texts;
    }

public slots:
    // The signature is looked up from the text "takeVector(DoubleVec)" passed to connectObject, so
    // renaming the slot or changing its argument type breaks the connection at run time, not at
    // compile time.
    void takeVector(DoubleVec value)
    {
        QMutexLocker lock(&m_lock);
        m_vectors.append(value);
    }
    void takeText(QString value)
    {
        QMutexLocker lock(&m_lock);
        m_texts.append(value);
    }

private:
    // Guards both lists below; mutable so that the const getters can lock it.
    mutable QMutex m_lock;
    QList<DoubleVec> m_vectors;
    QStringList m_texts;
};

} // namespace

class TestTextGraph : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the two by name: registeredRows runs once for each row that
    // registeredRows_data adds.
    void registeredRows_data();
    void registeredRows();
    void tokensThroughTheGraph();
};

void TestTextGraph::registeredRows_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<int>("connectionPolicy");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");

    // Fills in what the plain rows share: connection policy 0 and an empty title and description.
    // A type that registers anything else needs its row written out, as StrArg does below.
    const auto row = [](const char* type, const QStringList& categories) {
        QTest::newRow(type) << QString::fromLatin1(type) << categories << 0 << QString() << QString();
    };
    row("ConvertToByteArray", {"converters"});
    row("ByteArrayToVector", {"array", "converters"});
    row("array_chunk_size", {"dataProcessing"});
    row("sub_array", {"array"});
    row("fill_values", {"array"});
    row("StrToNumber", {"string"});
    row("FindInStr", {"string"});
    row("StrSplit", {"string"});
    row("RemoveStr", {"string"});
    QTest::newRow("StrArg") << "StrArg" << QStringList{"string"} << 1 << "StrArg Device"
                            << "device that implements arg function";
}

void TestTextGraph::registeredRows()
{
    QFETCH(QString, type);
    QFETCH(QStringList, categories);
    QFETCH(int, connectionPolicy);
    QFETCH(QString, title);
    QFETCH(QString, description);

    DeviceManager manager(false);
    QVERIFY(manager.getDeviceTypes(false).contains(type));
    const DeviceTypeInfo info = manager.getDeviceTypeInfo(type);
    QCOMPARE(info.categories, categories);
    // The enums are cast to int so that they compare with the int column and a mismatch prints as
    // numbers.
    QCOMPARE(int(info.threadingPolicy), int(DeviceTypeInfo::SharedThread));
    QCOMPARE(int(info.connectionPolicy), connectionPolicy);
    QCOMPARE(info.title, title);
    QCOMPARE(info.description, description);
}

void TestTextGraph::tokensThroughTheGraph()
{
    // Declared ahead of the manager so that the directory outlives it: locals are destroyed in
    // reverse order.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceManager manager(true);
    // Has to come before the load, because the "feeder" entry of the graph is of this type.
    manager.registerDeviceType<TestDevice>(QStringLiteral("test"));
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("text.yml")), graph);
    // A device that failed to initialise would otherwise show up later as a bare timeout; here the
    // failure names it.
    for (const QString& name : manager.getDevices())
        QVERIFY2(manager.getDeviceState(name) == BaseDevice::Working, qPrintable(name));

    Receiver receiver;
    // The full signatures pick the overload, since some of these devices have several signals
    // called output.
    manager.connectObject(QStringLiteral("slice"), &receiver, QStringLiteral("output(DoubleVec)"),
                          QStringLiteral("takeVector(DoubleVec)"), false);
    manager.connectObject(QStringLiteral("fmt"), &receiver, QStringLiteral("output(QString)"),
                          QStringLiteral("takeText(QString)"), false);
    // The deferred connections of "fmt" are made once it has initialised.
    QTRY_COMPARE_WITH_TIMEOUT(manager.getDevice(QStringLiteral("fmt"))->getIncomingConnections().size(), 2,
                              QuarnTest::configWaitMs);

    TestDevice* feeder = QuarnTest::testDevice(manager, QStringLiteral("feeder"));
    QVERIFY(feeder);
    // The chain runs outside the test thread, which is why the results below are awaited with a
    // timeout instead of being read right after the emit.
    QVERIFY(manager.getDevice(QStringLiteral("slice"))->thread() != QThread::currentThread());

    // Six int16 samples, three to a chunk of six bytes; "x" parses to nothing.
    emit feeder->output(QStringLiteral("1,-2,x,3,300,-32768,7"));
    // The numbers 1, -2, 3, 300, -32768 and 7 take twelve bytes, cut into two chunks that read
    // back as {1, -2, 3} and {300, -32768, 7}. The slice starts at index 1 and takes two values,
    // giving {-2, 3} and {-32768, 7}.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.vectors().size(), 2, QuarnTest::configWaitMs);
    QCOMPARE(receiver.vectors(), (QList<DoubleVec>{DoubleVec{-2, 3}, DoubleVec{-32768, 7}}));
    // The pattern of "last" swallows a field together with its comma. Six such matches leave
    // tokens 0 to 5 empty and token 6 as the rest, "7". With token 0 of "first", "1", the format
    // gives "1..7".
    QTRY_COMPARE_WITH_TIMEOUT(receiver.texts(), QStringList{"1..7"}, QuarnTest::configWaitMs);
}

QUARN_TEST_MAIN(TestTextGraph)
#include "tst_text_graph.moc"

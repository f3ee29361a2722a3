/*
 * Exercises tables of named, numbered functions and the two-input devices that run the record
 * chosen by name. Calculator fills a table of its own, numbered from a given id, while
 * SharedCalculator objects use one table built once for the type. Initialisation turns the
 * "Function" parameter into a current id; a later input then checks whether enough operands are
 * set for that record and emits its result. The tests cover ids starting at 0, where a valid id
 * equals the value returned for a miss, and devices working in two threads.
 */
#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "testenvironment.h"
#include "bases/twodoubleinputdevicebase.h"

#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

// Collects the messages written while it lives.
class MessageLog
{
public:
    MessageLog() { m_previous = qInstallMessageHandler(&MessageLog::handle); }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    // Static, because a Qt message handler is a plain function without an object. The list
    // outlives the log, so a test has to clear it before use.
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); }
    QtMessageHandler m_previous = nullptr;
};

const QString notFoundMessage = QStringLiteral("Error: can't find function name \n");

// A two-input function device on a table that starts at firstId.
class Calculator : public TwoDoubleInputDeviceBase, public FunctionDeviceBase<Function>
{
    Q_OBJECT
public:
    explicit Calculator(int firstId)
    {
        // The lambdas capture this, which ties the records to one device; such a table cannot be
        // shared between objects.
        addFunction(firstId, Function(QStringLiteral("Sum"), [this] { return valueA + valueB; }, 2));
        addFunction(firstId + 1, Function(QStringLiteral("Negate"), [this] { return -valueA; }, 1));
        addParam(QStringLiteral("Function"), functionNames().first(), functionNames());
    }

    bool initialise() override
    {
        strict = *getParam(strictParamName);
        const QString name = *getParam(QStringLiteral("Function"));
        setDescription(name);
        // A wrongly cased name passes the option check of the parameter, so the exact match has to
        // be made here.
        if (!selectFunction(name))
            return error(unknownFunctionText(name));
        return true;
    }

    bool isDataReady(int inputs) override { return inputs == 1 ? aIsSet : aIsSet && bIsSet; }

signals:
    void output(double value);

protected:
    // With Sum, A=1 gives nothing, B=2 gives 3 and A=5 gives 7, as the old B still counts unless
    // strict. After a failed selection the current id has no record, so the lookup ends the call.
    void onDoubleInputChanged() override
    {
        const auto it = functions.find(currentFunctionId);
        if (it == functions.end() || !isDataReady(it->second->inputs))
            return;
        emit output(it->second->function());
        if (strict)
            reset();
    }
};

// A two-input function device whose table its whole type shares.
class SharedCalculator : public TwoDoubleInputDeviceBase, public FunctionDeviceBase<Function>
{
    Q_OBJECT
public:
    SharedCalculator()
    {
        // Built by the first object constructed and reused by later ones. Member pointers make
        // this possible, since they name no object; the device to run them on is supplied at call
        // time.
        static const auto table = FunctionTable<Function>::forMembers<SharedCalculator>(1, {
            {"Sum", &SharedCalculator::sum, 2},
            {"Negate", &SharedCalculator::negate, 1},
        });
        // Must come before functionNames(), which reads the names from the table.
        shareTable(table);
        addParam(QStringLiteral("Function"), functionNames().first(), functionNames());
    }

    bool initialise() override { return initialiseFunction(*this, *getParam(QStringLiteral("Function"))); }
    bool isDataReady(int inputs) override { return inputs == 1 ? aIsSet : aIsSet && bIsSet; }

signals:
    void output(double value);

protected:
    void onDoubleInputChanged() override
    {
        if (const std::optional<double> result = readyResult(*this))
            emit output(result.value());
    }

private:
    double sum() { return valueA + valueB; }
    double negate() { return -valueA; }
};

// A device that forgot its readiness rule.
struct Forgetful : FunctionDeviceBase<LogicFunction>
{
};

// A negative firstId gives an empty table. The lookup test does not run the lambdas, so constants
// are enough.
FunctionCollectionBase<Function> table(int firstId)
{
    FunctionCollectionBase<Function> functions;
    if (firstId >= 0) {
        functions.addFunction(firstId, Function(QStringLiteral("Sum"), [] { return 1.0; }, 2));
        functions.addFunction(firstId + 1, Function(QStringLiteral("Negate"), [] { return 2.0; }, 1));
    }
    return functions;
}

} // namespace

class TestFunctionTables : public QObject
{
    Q_OBJECT
private slots:
    void lookupByName_data();
    void lookupByName();
    void firstRecordWins();
    void deviceComputesChosenFunction_data();
    void deviceComputesChosenFunction();
    void unknownNameFailsInitialisation_data();
    void unknownNameFailsInitialisation();
    void sharedTableKeepsEachDevicesChoice_data();
    void sharedTableKeepsEachDevicesChoice();
    void baseReadinessTest();
    void recordKinds();
};

void TestFunctionTables::lookupByName_data()
{
    QTest::addColumn<int>("firstId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("found");

    QTest::newRow("numbered from 1, first") << 1 << "Sum" << 1 << true;
    QTest::newRow("numbered from 1, second") << 1 << "Negate" << 2 << true;
    QTest::newRow("numbered from 1, other letter case") << 1 << "sum" << 0 << false;
    QTest::newRow("numbered from 0, first") << 0 << "Sum" << 0 << true;
    // Gives the same id 0 as the row above does for a hit; the found flag is what tells them
    // apart.
    QTest::newRow("numbered from 0, missing") << 0 << "Product" << 0 << false;
    QTest::newRow("empty table") << -1 << "Sum" << 0 << false;
}

void TestFunctionTables::lookupByName()
{
    QFETCH(int, firstId);
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(bool, found);

    FunctionCollectionBase<Function> functions = table(firstId);
    MessageLog::lines().clear();
    // Starts as the opposite of the expected result, so a lookup that leaves the flag untouched
    // fails.
    bool wasFound = !found;
    {
        MessageLog log;
        QCOMPARE(functions.funcIdByName(name, &wasFound), id);
        QCOMPARE(functions.funcIdByName(name), id);
    }
    QCOMPARE(wasFound, found);
    const QStringList expectedLog = found ? QStringList() : QStringList{notFoundMessage, notFoundMessage};
    QCOMPARE(MessageLog::lines(), expectedLog);

    // Selecting tells a miss apart from a first record numbered 0.
    QCOMPARE(functions.selectFunction(name), found);
    // The name asked for is kept even on a miss, whereas the id falls back to noFunction, under
    // which no record exists. Calculator relies on this to stay silent.
    QCOMPARE(functions.currentFunctionName, name);
    QCOMPARE(functions.currentFunctionId, found ? id : FunctionCollectionBase<Function>::noFunction);
    QVERIFY(found || functions.functions.count(functions.currentFunctionId) == 0);
}

void TestFunctionTables::firstRecordWins()
{
    FunctionCollectionBase<Function> functions;
    functions.addFunction(3, Function(QStringLiteral("a"), [] { return 1.0; }, 1));
    // The id 3 is taken, so this record is dropped instead of replacing the first.
    functions.addFunction(3, Function(QStringLiteral("b"), [] { return 2.0; }, 2));
    QCOMPARE(functions.functions.size(), size_t(1));
    QCOMPARE(functions.functions.at(3)->name, QStringLiteral("a"));
    QCOMPARE(functions.functions.at(3)->function(), 1.0);

    functions.addFunction(5, Function(QStringLiteral("twin"), [] { return 5.0; }, 1));
    functions.addFunction(2, Function(QStringLiteral("twin"), [] { return 2.0; }, 1));
    // Order follows the ids, not the calls: the twin numbered 2 was added last, yet is found
    // before the one numbered 5 and listed ahead of "a" with 3.
    QCOMPARE(functions.funcIdByName(QStringLiteral("twin")), 2);
    QCOMPARE(functions.functionNames(), (QStringList{"twin", "a", "twin"}));
}

void TestFunctionTables::deviceComputesChosenFunction_data()
{
    QTest::addColumn<int>("firstId");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QList<double>>("outputs");

    // Inputs: A=1, B=2, A=5.
    QTest::newRow("first of a table from 0") << 0 << "Sum" << QList<double>{3, 7};
    // Negate needs A alone, so B=2 triggers a second result from the unchanged A: -1, -1, then -5.
    QTest::newRow("second of a table from 0") << 0 << "Negate" << QList<double>{-1, -1, -5};
    QTest::newRow("first of a table from 1") << 1 << "Sum" << QList<double>{3, 7};
}

void TestFunctionTables::deviceComputesChosenFunction()
{
    QFETCH(int, firstId);
    QFETCH(QString, function);
    QFETCH(QList<double>, outputs);

    Calculator device(firstId);
    device.setParam(QStringLiteral("Function"), function);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), function);

    QSignalSpy spy(&device, &Calculator::output);
    device.inputA(1);
    device.inputB(2);
    device.inputA(5);
    QList<double> seen;
    for (const QList<QVariant>& arguments : spy)
        seen.append(arguments.at(0).toDouble());
    QCOMPARE(seen, outputs);
}

void TestFunctionTables::unknownNameFailsInitialisation_data()
{
    QTest::addColumn<int>("firstId");

    // Passes the option check, which ignores letter case, but is no name of
    // the table; numbered from 0 it must not run the first function.
    QTest::newRow("table from 0") << 0;
    QTest::newRow("table from 1") << 1;
}

void TestFunctionTables::unknownNameFailsInitialisation()
{
    QFETCH(int, firstId);

    Calculator device(firstId);
    device.setParam(QStringLiteral("Function"), QStringLiteral("sum"));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(notFoundMessage));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QCOMPARE(device.getError(), QStringLiteral("Unknown function \"sum\", use one of: Sum, Negate"));

    QSignalSpy spy(&device, &Calculator::output);
    // Input still reaches a device that failed to initialise, so the silence has to come from the
    // missing current record.
    device.inputA(1);
    device.inputB(2);
    QCOMPARE(spy.count(), 0);
}

void TestFunctionTables::sharedTableKeepsEachDevicesChoice_data()
{
    QTest::addColumn<bool>("inOtherThread");

    QTest::newRow("both in one thread") << false;
    QTest::newRow("the second moved to another thread") << true;
}

void TestFunctionTables::sharedTableKeepsEachDevicesChoice()
{
    QFETCH(bool, inOtherThread);

    SharedCalculator first;
    first.setParam(QStringLiteral("Function"), QStringLiteral("Sum"));
    QVERIFY(first._initialise());
    auto* second = new SharedCalculator;
    second->setParam(QStringLiteral("Function"), QStringLiteral("Negate"));
    QVERIFY(second->_initialise());
    QCOMPARE(second->functionNames(), (QStringList{"Sum", "Negate"}));

    QThread thread;
    // In one thread the unique_ptr deletes the device. Once moved, it is released and left to
    // deleteLater, so that it is destroyed in the thread it lives in.
    std::unique_ptr<SharedCalculator> owned(second);
    if (inOtherThread) {
        owned.release();
        second->moveToThread(&thread);
        connect(&thread, &QThread::finished, second, &QObject::deleteLater);
        thread.start();
    }
    // Gathered in this thread: an output of the other thread arrives queued.
    QObject receiver;
    QList<double> firstOutputs;
    QList<double> secondOutputs;
    // The receiver is the context object, so the lambdas run in this thread and the lists need no
    // lock.
    connect(&first, &SharedCalculator::output, &receiver, [&firstOutputs](double value) { firstOutputs.append(value); });
    connect(second, &SharedCalculator::output, &receiver,
            [&secondOutputs](double value) { secondOutputs.append(value); });
    // Runs at once while the device lives in this thread; otherwise the call is queued to the
    // other event loop, so inputA runs in the device's own thread.
    const auto feedSecond = [second](double value) {
        QMetaObject::invokeMethod(second, [second, value] { second->inputA(value); });
    };

    // Interleaved, so that each device computes while the other holds
    // operands of its own.
    first.inputA(1);
    // The first device must still hold A=1 after this, for 1+2=3, and B=2 after the next one, for
    // 10+2=12.
    feedSecond(5);
    first.inputB(2);
    feedSecond(4);
    first.inputA(10);
    // Spins the event loop until the queued results arrive; the first device's outputs were
    // delivered directly and are already in the list.
    QTRY_COMPARE(secondOutputs, (QList<double>{-5, -4}));
    QCOMPARE(firstOutputs, (QList<double>{3, 12}));

    // The thread has to end before its QThread object is destroyed; its finished signal also frees
    // the second device if that was moved.
    thread.quit();
    thread.wait();
}

void TestFunctionTables::baseReadinessTest()
{
    Forgetful device;
    for (int inputs : {0, 1, 2}) {
        QTest::ignoreMessage(QtDebugMsg, "Error: you should redefine virtual isDataReady function!");
        QVERIFY(!device.isDataReady(inputs));
    }
}

// Shows that the table also works for records whose functions return a vector or bytes instead of
// a number.
void TestFunctionTables::recordKinds()
{
    FunctionCollectionBase<VectorFunction> vectors;
    vectors.addFunction(1, VectorFunction(QStringLiteral("ramp"), [] { return DoubleVec{1, 2}; }, 1));
    QCOMPARE(vectors.functions.at(1)->function(), (DoubleVec{1, 2}));

    FunctionCollectionBase<BytearrayFunction> bytes;
    bytes.addFunction(1, BytearrayFunction(QStringLiteral("ab"), [] { return QByteArray("ab"); }, 2));
    QCOMPARE(bytes.functions.at(1)->function(), QByteArray("ab"));

}

QUARN_TEST_MAIN(TestFunctionTables)
#include "tst_functiontables.moc"

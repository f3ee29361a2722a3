/*
 * Checks DoubleVec and ComplexVec, two vector types that Qt's meta-object system knows by their
 * own names. A table of variants is turned into DoubleVec while the log is captured, since refused
 * input shows itself by a message and an empty vector. The other tests show that the names stand
 * for distinct types and that values sent under them reach another thread intact.
 */
#include "testenvironment.h"

#include "model/vectortype.h"

#include <QThread>

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry an object
// along.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages << message;
}

// Sends and receives the vector types by their names, as run-time
// connections between devices do.
class Endpoint : public QObject
{
    Q_OBJECT
signals:
    void realOut(DoubleVec values);
    void complexOut(ComplexVec values);

public slots:
    void input(DoubleVec values)
    {
        reals = values;
        receivedIn = QThread::currentThread();
    }
    // Stands beside input(DoubleVec) to show that the two signatures stay separate; its counter
    // must remain zero when a DoubleVec is sent.
    void input(QVector<double>) { plainCalls++; }
    void complexIn(ComplexVec values) { complexes = values; }

public:
    DoubleVec reals;
    ComplexVec complexes;
    QThread* receivedIn = nullptr;
    int plainCalls = 0;
};

} // namespace

class TestVectorType : public QObject
{
    Q_OBJECT

private slots:
    void fromVariant_data();
    void fromVariant();
    void namesAreDistinctTypes();
    void valuesCrossThreadsByName();
};

void TestVectorType::fromVariant_data()
{
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<DoubleVec>("expected");
    QTest::addColumn<QString>("messageStart");

    const QString notList = QStringLiteral("DoubleVec::fromVariant: It's not a list, it's ");
    // Unreadable elements are skipped without a message. The null QString in the last column means
    // that silence is expected.
    QTest::newRow("mixed variant list") << QVariant(QVariantList{1.5, QStringLiteral("2"), QStringLiteral("abc")})
                                        << DoubleVec{1.5, 2.0} << QString();
    QTest::newRow("numbers and bool") << QVariant(QVariantList{3, -4.25, true}) << DoubleVec{3.0, -4.25, 1.0}
                                      << QString();
    // "1,5" is neither split into two numbers nor read with a decimal comma; the entry is dropped
    // whole, which leaves 1.5 from the first.
    QTest::newRow("string list, comma is no separator")
        << QVariant(QStringList{"1.5", "1,5", "abc"}) << DoubleVec{1.5} << QString();
    QTest::newRow("string list with blanks and exponent")
        << QVariant(QStringList{" 2 ", "1e-3"}) << DoubleVec{2.0, 0.001} << QString();
    QTest::newRow("empty variant list") << QVariant(QVariantList()) << DoubleVec() << QString();
    QTest::newRow("empty string list") << QVariant(QStringList()) << DoubleVec() << QString();
    QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << DoubleVec() << notList + "QVariant::QVariantMap";
    QTest::newRow("number") << QVariant(2.5) << DoubleVec() << notList + "QVariant::double";
    QTest::newRow("text") << QVariant(QStringLiteral("1 2")) << DoubleVec() << notList + "QVariant::QString";
    QTest::newRow("invalid") << QVariant() << DoubleVec() << notList + "QVariant::Invalid";
    // Qt names a user type by whichever type was registered first, so only
    // the start of that message is fixed.
    QTest::newRow("vector of doubles") << QVariant::fromValue(QVector<double>{1.0}) << DoubleVec() << notList;
}

void TestVectorType::fromVariant()
{
    QFETCH(QVariant, input);
    QFETCH(DoubleVec, expected);
    QFETCH(QString, messageStart);

    capturedMessages.clear();
    // The handler is replaced for this one call and restored before any comparison, because a
    // failing QCOMPARE returns at once and would leave it installed.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const DoubleVec result = DoubleVec::fromVariant(input);
    qInstallMessageHandler(previous);

    QCOMPARE(result, expected);
    if (messageStart.isNull()) {
        QCOMPARE(capturedMessages, QStringList());
    } else {
        QCOMPARE(capturedMessages.size(), 1);
        QVERIFY2(capturedMessages.first().startsWith(messageStart), qPrintable(capturedMessages.first()));
    }
}

void TestVectorType::namesAreDistinctTypes()
{
    const int realId = QMetaType::type("DoubleVec");
    const int complexId = QMetaType::type("ComplexVec");
    QVERIFY(realId != QMetaType::UnknownType);
    QVERIFY(complexId != QMetaType::UnknownType);
    // With a mere alias for QVector<double>, both ids would be the same.
    QVERIFY(realId != qMetaTypeId<QVector<double>>());
    QVERIFY(complexId != realId);

    const QMetaObject& meta = Endpoint::staticMetaObject;
    const int byName = meta.indexOfSlot("input(DoubleVec)");
    const int plain = meta.indexOfSlot("input(QVector<double>)");
    QVERIFY(byName >= 0);
    QVERIFY(plain >= 0);
    QVERIFY(byName != plain);
}

void TestVectorType::valuesCrossThreadsByName()
{
    Endpoint sender;
    QThread worker;
    auto* receiver = new Endpoint;
    receiver->moveToThread(&worker);
    // The receiver belongs to the worker thread, so its deletion is tied to the end of that
    // thread.
    connect(&worker, &QThread::finished, receiver, &QObject::deleteLater);
    worker.start();

    // Qt refuses a queued connection whose argument types it does not know by name, so the check
    // also covers registration.
    QVERIFY(connect(&sender, SIGNAL(realOut(DoubleVec)), receiver, SLOT(input(DoubleVec)), Qt::QueuedConnection));
    QVERIFY(connect(&sender, SIGNAL(complexOut(ComplexVec)), receiver, SLOT(complexIn(ComplexVec)),
                    Qt::QueuedConnection));

    DoubleVec reals{1.0, 2.5};
    ComplexVec complexes{{1.0, -1.0}, {0.0, 2.0}};
    emit sender.realOut(reals);
    emit sender.complexOut(complexes);
    // Changed after the emission but possibly before delivery; the receiver must still see 1.0, as
    // the queued call holds its own value.
    reals[0] = 99.0;

    // This empty call is queued behind the two values, and the sender blocks until it has run.
    // Both slots are therefore done, and the receiver's fields can be read from here.
    QMetaObject::invokeMethod(receiver, [] {}, Qt::BlockingQueuedConnection);
    QCOMPARE(receiver->reals, (DoubleVec{1.0, 2.5}));
    QCOMPARE(receiver->complexes, complexes);
    QCOMPARE(receiver->receivedIn, &worker);
    QCOMPARE(receiver->plainCalls, 0);

    worker.quit();
    QVERIFY(worker.wait(10000));
}

QUARN_TEST_MAIN(TestVectorType)
#include "tst_vectortype.moc"

#include "devices/control/derivative.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <functional>

namespace {

constexpr int waitLimitMs = 10000;

// Calls run one after the other from the event loop, each a delay after the
// one before it has finished, with the times each started and ended on the
// test's clock.
struct TimedCall
{
    double before = 0;
    double after = 0;
};

class Script
{
public:
    using Call = std::function<void()>;

    explicit Script(const QVector<QPair<int, Call>>& steps)
        : m_steps(steps)
        , times(steps.size())
    {
        m_clock.start();
        scheduleNext();
    }
    bool done() const { return m_next == m_steps.size(); }

private:
    void scheduleNext()
    {
        if (done())
            return;
        QTimer::singleShot(m_steps.at(m_next).first, [this] {
            TimedCall& time = times[m_next];
            time.before = m_clock.nsecsElapsed() / 1.0e6;
            m_steps.at(m_next).second();
            time.after = m_clock.nsecsElapsed() / 1.0e6;
            ++m_next;
            scheduleNext();
        });
    }

    QElapsedTimer m_clock;
    QVector<QPair<int, Call>> m_steps;
    int m_next = 0;

public:
    QVector<TimedCall> times;
};

// The whole milliseconds the device divided by, from its output for a
// change of the input, checked against the interval the test saw.
void checkRate(double output, double change, const TimedCall& from, const TimedCall& to)
{
    const double quotient = change / output * 1000.0;
    QVERIFY2(std::fabs(quotient - std::round(quotient)) < 1e-6, qPrintable(QString::number(quotient)));
    // The quotient carries rounding errors on either side of the whole number.
    const double milliseconds = std::round(quotient);
    QVERIFY2(milliseconds >= std::floor(to.before - from.after) && milliseconds <= std::ceil(to.after - from.before),
             qPrintable(QStringLiteral("%1 ms, expected %2 to %3").arg(milliseconds).arg(to.before - from.after).arg(to.after - from.before)));
}

bool initialiseWith(Derivative& device, const QString& updateOn)
{
    device.setParam(QStringLiteral("update on"), updateOn);
    return device._initialise();
}

} // namespace

class TestDerivative : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void onInputChange_data();
    void onInputChange();
    void onUpdateSignal();
    void sameMillisecondIsSkipped();
    void unknownModeRefused();
};

void TestDerivative::declaration()
{
    Derivative device;
    const QList<const Param*> params = device.params();
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.at(0)->name(), QStringLiteral("update on"));
    QCOMPARE(params.at(0)->raw(), QStringLiteral("input change"));
    QCOMPARE(params.at(0)->options(), (QStringList{"input change", "update signal"}));
    QCOMPARE(params.at(0)->displayName(), QStringLiteral("Update on"));
    QCOMPARE(params.at(0)->description(),
             QStringLiteral("When to calculate derivative: on input change or on update signal"));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("dx/dT"));
}

void TestDerivative::onInputChange_data()
{
    QTest::addColumn<QString>("updateOn");
    QTest::newRow("input change") << "input change";
    // The mode test is case-sensitive: this passes the option check and
    // selects calculation on input.
    QTest::newRow("update signal in other letter case") << "Update Signal";
}

void TestDerivative::onInputChange()
{
    QFETCH(QString, updateOn);
    Derivative device;
    QVERIFY(initialiseWith(device, updateOn));
    QSignalSpy spy(&device, &Derivative::output);

    // The first input stores its value; the second emits the change per
    // second. A calculation within the millisecond of the initialisation
    // would be skipped, so the script waits a little first.
    Script script({{10, [&device] { device.input(1.0); }},
                   {60, [&device] { device.input(2.0); }},
                   {0, [&device] { device.update(); }}});
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), waitLimitMs);
    QCOMPARE(spy.count(), 1);
    checkRate(spy.at(0).at(0).toDouble(), 1.0, script.times.at(0), script.times.at(1));
}

void TestDerivative::onUpdateSignal()
{
    Derivative device;
    // The value is stored while the device is not initialised.
    device.input(5.0);
    QVERIFY(initialiseWith(device, QStringLiteral("update signal")));
    QSignalSpy spy(&device, &Derivative::output);

    Script script({{10, [&device] { device.update(); }},
                   {30, [&device] { device.update(); }},
                   {10,
                    [&device] {
                        device.input(6.0);
                        device.input(6.0);
                    }},
                   {30, [&device] { device.update(); }}});
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), waitLimitMs);
    // Repeated updates without new input give 0; inputs alone emit nothing.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toDouble(), 0.0);
    checkRate(spy.at(1).at(0).toDouble(), 1.0, script.times.at(1), script.times.at(3));
}

// Two calculations within one millisecond emit nothing and change nothing:
// the next calculation spans both intervals from the value before.
void TestDerivative::sameMillisecondIsSkipped()
{
    static QStringList debugMessages;
    struct Capture
    {
        QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtDebugMsg)
                    debugMessages << text;
            });
        ~Capture() { qInstallMessageHandler(previous); }
    } capture;

    bool skipped = false;
    // Two back-to-back calls share a millisecond nearly always; on a busy
    // machine the pair is tried again.
    for (int attempt = 0; attempt < 100 && !skipped; ++attempt) {
        Derivative device;
        QVERIFY(initialiseWith(device, QStringLiteral("update signal")));
        QSignalSpy spy(&device, &Derivative::output);
        QStringList messages;
        Script script({{5,
                        [&] {
                            device.input(1.0);
                            device.update();
                            device.input(3.0);
                            debugMessages.clear();
                            device.update();
                            messages = debugMessages;
                            skipped = spy.isEmpty();
                        }},
                       {20, [&device] { device.update(); }}});
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), waitLimitMs);
        if (!skipped)
            continue;
        QCOMPARE(messages, QStringList{QStringLiteral("Derivative error: dt=0")});
        QCOMPARE(spy.count(), 1);
        // The change of 2 counts from the first value, over at least the time
        // since the first update.
        const double rate = spy.at(0).at(0).toDouble();
        QVERIFY2(rate > 0 && 2.0 / rate * 1000.0 >= 20.0, qPrintable(QString::number(rate)));
    }
    QVERIFY(skipped);
}

void TestDerivative::unknownModeRefused()
{
    Derivative device;
    QVERIFY(!initialiseWith(device, QStringLiteral("sometimes")));
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY(device.getError().contains(QStringLiteral("\"Update on\"")));
}

QUARN_TEST_MAIN(TestDerivative)
#include "tst_derivative.moc"

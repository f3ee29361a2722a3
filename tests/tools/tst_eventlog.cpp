// The host program's log of the devices' reports, with devices that report
// from worker threads while the program's own thread is busy.

#include "eventlog.h"
#include "testenvironment.h"

#include <QThread>
#include <QtTest>

namespace {

/// Goes into Warning, reports, and moves on to another state, all in one
/// call, as a line that drops queries for a moment does.
class FlappingDevice : public BaseDevice
{
    Q_OBJECT
public:
    BaseDevice::DeviceState movesOnTo = Working;

public slots:
    void flap()
    {
        setState(Warning);
        error(QStringLiteral("Too many queries"));
        clearErrorText();
        setState(movesOnTo);
    }
};

/// The messages logged while it lives, with their types.
class CapturedMessages
{
public:
    CapturedMessages() { s_previous = qInstallMessageHandler(&CapturedMessages::capture); }
    ~CapturedMessages() { qInstallMessageHandler(s_previous); }

    static QList<QPair<QtMsgType, QString> > lines;

private:
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        lines.append(qMakePair(type, text));
        s_previous(type, context, text);
    }
    static QtMessageHandler s_previous;
};

QList<QPair<QtMsgType, QString> > CapturedMessages::lines;
QtMessageHandler CapturedMessages::s_previous = nullptr;

} // namespace

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void reportIsShownAtTheStateItWasMadeIn_data()
    {
        QTest::addColumn<int>("movesOnTo");

        QTest::newRow("back to Working") << int(BaseDevice::Working);
        QTest::newRow("on to Failed") << int(BaseDevice::Failed);
    }

    // The device's thread sets its state, reports and moves on before this
    // thread, blocked meanwhile, gets to the report: it is shown at the
    // state the device reported in, a warning, whatever the device's state
    // is by then.
    void reportIsShownAtTheStateItWasMadeIn()
    {
        QFETCH(int, movesOnTo);

        QThread worker;
        worker.start();
        auto* device = new FlappingDevice;
        device->setObjectName(QStringLiteral("line"));
        device->movesOnTo = BaseDevice::DeviceState(movesOnTo);
        device->moveToThread(&worker);
        connect(&worker, &QThread::finished, device, &QObject::deleteLater);

        CapturedMessages captured;
        {
            EventLog log;
            // As the host program has it: the manager's relay of the state
            // comes through this thread's event queue, and the state is read
            // from the device when none was noted.
            log.setStateOf([device](const QString&) { return device->getState(); });
            connect(device, &BaseDevice::deviceStateChanged, &log,
                    [&log, device](BaseDevice::DeviceState state) { log.noteState(device->objectName(), state); });

            QVERIFY(QMetaObject::invokeMethod(device, "flap", Qt::BlockingQueuedConnection));
            QCOMPARE(device->getState(), BaseDevice::DeviceState(movesOnTo));
            QTRY_VERIFY(!CapturedMessages::lines.isEmpty());
        }
        worker.quit();
        worker.wait();

        QList<QPair<QtMsgType, QString> > reports;
        for (const auto& line : qAsConst(CapturedMessages::lines)) {
            if (line.second.contains(QLatin1String("Too many queries")))
                reports.append(line);
        }
        CapturedMessages::lines.clear();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().first, QtWarningMsg);
        QCOMPARE(reports.first().second, QStringLiteral("Device \"line\": Too many queries"));
    }
};

QUARN_TEST_MAIN(TestEventLog)
#include "tst_eventlog.moc"

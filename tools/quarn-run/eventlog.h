#pragma once

#include "model/basedevice.h"
#include "model/zoevents.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

/// Shows the devices' events (a lost line, a failed device, a recovery) as
/// messages of their level, each naming its device, and counts every one.
/// A device's first report is shown at once; what it reports within the
/// next second is held back and then shown with its count, one line per
/// text, so that a device makes at most `linesPerSecond` lines a second
/// whatever it reports. An error of a device that is only in state Warning
/// (it goes on, as a line dropping queries does) is shown as a warning.
class EventLog : public ZoEventListener
{
    Q_OBJECT
    Q_DISABLE_COPY(EventLog)
public:
    /// Listens from its construction on, in the thread that makes it.
    explicit EventLog(QObject* parent = nullptr);
    /// Takes the events still on their way, shows what is held back, then
    /// stops listening.
    ~EventLog() override;

    /// Shows at once every report that is still held back.
    void flush();

    /// Tells a device's state by its name.
    using StateOf = std::function<BaseDevice::DeviceState(const QString& device)>;
    /// Where the states of the reporting devices are read; none (the
    /// default) shows each report at its own level.
    void setStateOf(StateOf stateOf) { m_stateOf = std::move(stateOf); }

    /// Whether the message is the device manager's line on a device that
    /// failed to initialise and its text is the last report of that device,
    /// which was shown already. Safe from any thread.
    bool repeatsAReport(const QString& message);

    /// How long a device's reports are held back after a line of it.
    static constexpr qint64 foldMs = 1000;
    /// The texts a device may have held back at once; its further texts are
    /// counted together on one line.
    static constexpr int heldTexts = 3;
    /// The most lines one device makes in a second.
    static constexpr int linesPerSecond = heldTexts + 1;

public slots:
    void onEventReceived(ZoEvent event) override;

private:
    /// The reports of one text held back, and how many there are.
    struct Held
    {
        QString text;
        ZoEvent::Level level = ZoEvent::Normal;
        int count = 0;
    };
    /// A device that was shown within the last second.
    struct Sender
    {
        /// When what is held back is shown.
        qint64 holdUntil = 0;
        QList<Held> held;
        /// The reports beyond `heldTexts` texts: their count, highest level
        /// and last text.
        int others = 0;
        ZoEvent::Level othersLevel = ZoEvent::Normal;
        QString lastOther;
    };

    /// The level a report of the device is shown at, by the device's state
    /// as it is now.
    ZoEvent::Level shownLevel(const QString& sender, ZoEvent::Level level) const;
    void show(const ZoEvent& event);
    void hold(Sender& state, const ZoEvent& event);
    /// Shows what the device held back; true when there was anything.
    bool showHeld(const QString& sender, Sender& state);
    /// The device holds back its reports from now on for a second.
    void startHolding(const QString& sender, Sender& state);
    void showDue();
    void arm();
    void noteReport(const ZoEvent& event);

    StateOf m_stateOf;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<QString, Sender> m_senders;
    // When each device shows what it holds back, earliest first; an entry
    // whose time no longer matches its device's is left over.
    QQueue<QPair<qint64, QString> > m_due;
    // The last text each device reported; read from every thread's messages.
    QMutex m_reportsLock;
    QHash<QString, QString> m_lastReport;
};

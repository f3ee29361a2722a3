#pragma once

#include "manager/devicemanager.h"
#include "model/basedevice.h"
#include "model/zoevents.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

/// Shows the devices' events (a lost line, a failed device, a recovery) as
/// messages of their level, each naming its device, and counts every one.
/// A device's first report is shown at once; what it reports within the
/// next second is held back and then shown with its count, one line per
/// text, so that a device makes at most `linesPerSecond` lines a second
/// whatever it reports. An error of a device that is only in state Warning
/// (it goes on, as a line dropping queries does) is shown as a warning. The
/// device manager's line on a device that failed to initialise counts as one
/// of that device's reports: dropped when it repeats one, else folded with
/// them.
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

    /// Shows the reports of the manager's devices by their states, as the
    /// manager relays their changes, or as the manager tells them when it
    /// relayed none; none (the default) shows each report at its own level.
    void follow(DeviceManager* manager);

    /// Takes the device manager's line on a device that failed to
    /// initialise, a message of type critical; false when the message is no
    /// such line and is shown as it is. Taken, it is shown in place of the
    /// message, if at all, as a report of the device: once, at the device's
    /// level, folded with its reports. A line to show at once is handed back
    /// in `shownNow`, its type in `shownType`: a message handler cannot
    /// log from inside itself. Safe from any thread.
    bool takeFailure(const QString& message, QtMsgType& shownType, QString& shownNow);

    /// How long a device's reports are held back after a line of it.
    static constexpr qint64 foldMs = 1000;
    /// The texts a device may have held back at once; its further texts are
    /// counted together on one line.
    static constexpr int heldTexts = 3;
    /// The most lines one device makes in a second.
    static constexpr int linesPerSecond = heldTexts + 1;
    /// How many of a device's latest texts are kept to tell the device
    /// manager's repeats of them.
    static constexpr int rememberedTexts = 8;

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

    /// A text the device reported, the level it was last shown at, and how
    /// many of those reports the device manager's line may still repeat.
    struct Reported
    {
        QString text;
        ZoEvent::Level level = ZoEvent::Normal;
        int unrepeated = 0;
    };

    /// The level a report of the device is shown at, by the device's state
    /// as last noted, or else as it is now.
    ZoEvent::Level shownLevel(const QString& sender, ZoEvent::Level level) const;
    /// Shows the report now or holds it back, as the device's last second
    /// asks.
    void fold(const ZoEvent& event);
    /// Whether the report is shown now, the device then holding back its
    /// next ones for a second; else it is held back with them. Shows
    /// nothing itself.
    bool admit(const ZoEvent& event);
    void show(const ZoEvent& event);
    void showLine(ZoEvent::Level level, const QString& line);
    void hold(Sender& state, const ZoEvent& event);
    /// Shows what the device held back; true when there was anything.
    bool showHeld(const QString& sender, Sender& state);
    /// The device holds back its reports from now on for a second.
    void startHolding(const QString& sender, Sender& state);
    void showDue();
    void arm();
    void noteReport(const ZoEvent& event);
    /// The report that the device manager's line on a failure stands for;
    /// false when the line repeats a report of the device.
    bool failureOf(const QString& message, ZoEvent& failure);
    void foldFailure(const QString& message);
    /// A device in another thread sets its state and then reports; both
    /// reach this thread in that order, so a report is shown at the state
    /// the device was in when it reported, not at the one it has moved on
    /// to by the time this thread gets to the report.
    void noteState(const QString& device, BaseDevice::DeviceState state);

    QPointer<DeviceManager> m_manager;
    QList<QMetaObject::Connection> m_following;
    // Each device's state as last relayed, under its name; a stopped
    // device's is NotInitialised, and a removed device's is forgotten.
    QHash<QString, BaseDevice::DeviceState> m_states;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<QString, Sender> m_senders;
    // When each device shows what it holds back, earliest first; an entry
    // whose time no longer matches its device's is left over.
    QQueue<QPair<qint64, QString> > m_due;
    // The texts each device reported last, the latest first.
    QHash<QString, QList<Reported> > m_reported;
    // While a line of this log is logged: a device's text may read like the
    // device manager's line.
    bool m_showing = false;
};

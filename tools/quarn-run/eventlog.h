#pragma once

#include "model/zoevents.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>
#include <QTimer>

/// Shows the devices' events (a lost line, a failed device, a recovery) as
/// messages of their level, each naming its device. Repeats of one text from
/// one device are folded: the first is shown at once, the others make at
/// most one line a second, with their count.
class EventLog : public ZoEventListener
{
    Q_OBJECT
    Q_DISABLE_COPY(EventLog)
public:
    /// Listens from its construction on, in the thread that makes it.
    explicit EventLog(QObject* parent = nullptr);
    /// Shows the repeats not shown yet, then stops listening.
    ~EventLog() override;

    /// Shows at once every repeat that is still held back.
    void flush();

public slots:
    void onEventReceived(ZoEvent event) override;

private:
    /// A text of one device that was shown within the last second.
    struct Shown
    {
        QString text;
        ZoEvent::Level level = ZoEvent::Normal;
        qint64 shownAt = 0;
        int repeats = 0;
    };
    /// When a shown text may be shown again.
    struct Due
    {
        QString sender;
        QString text;
        ZoEvent::Level level = ZoEvent::Normal;
        qint64 shownAt = 0;
    };

    void show(const ZoEvent& event);
    void showRepeats(const QString& sender, Shown& shown);
    void remember(const QString& sender, const Shown& shown);
    void showDue();
    void arm();

    QElapsedTimer m_clock;
    QTimer m_timer;
    QHash<QString, QList<Shown> > m_bySender;
    // In the order they were shown, so the earliest is always first.
    QQueue<Due> m_due;
};

#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QVector>

class ScheduledTimer;
class RouterChannel;

/// Lets several protocol devices share one request-response transport by
/// polling them strictly one at a time over virtual channels. A channel's
/// methods are reached through its number in front of the method name, e.g.
/// 'n2output(QByteArray)'.
///
/// Answers are matched to requests by the state alone: an answer that comes
/// after the time-out moved the cycle on is dropped, or, when the next
/// channel already waits for its own, handed to that channel. Protocol
/// devices that check the address of an answer recognise such a foreign one.
class QUARN_EXPORT RouterDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RouterDevice)
public:
    enum State : qint32 { Idle = 0, Delay = 1, Polling = 2, AwaitingResponse = 3 };

    RouterDevice();
    ~RouterDevice() override;

    QObject* getProvider(const QString& method, QString& methodOut) override;
    QObject* getReceiver(const QString& method, QString& methodOut) override;
    bool initialise() override;
    void deinitialise() override;
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo();

    /// The channel prefix "n<index + 1>" put in front of `name`; an index
    /// that names no channel leaves it unchanged.
    void prependIndexToMethod(int index, QString& name) const;
    /// The channel that a prefix at the start of `name` names, with the
    /// prefix removed from `name`; null, and `name` unchanged, when none.
    RouterChannel* extractChannelFromMethod(QString& name) const;

    int channelCount() const;

signals:
    void write(QByteArray data);

public slots:
    void inputResponse(QByteArray data);
    void processState();
    void processChannelRequest(QByteArray data, int channelIndex);

private:
    bool validateParameters();
    void releaseChannels(int keep);
    void switchToNextChannel();
    void startTimer(int interval);
    QObject* target(const QString& method, QString& methodOut, QMetaMethod::MethodType type);

    // The manager asks for methods and targets from its own thread while
    // the router may be changing its channels in its thread.
    mutable QMutex m_channelsLock;
    QList<RouterChannel*> m_channels;
    ScheduledTimer* m_stateTimer = nullptr;
    qint32 m_state = Idle;
    qint32 m_current = 0;
    qint32 m_devicesNumber = 0;
    qint32 m_timeout = 0;
    qint32 m_delay = 0;
    bool m_usePriority = false;
    QVector<qint32> m_priorities;
    QVector<qint32> m_counters;
};

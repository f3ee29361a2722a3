#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal in the main thread, so that the
/// shutdown runs in the event loop and not inside a signal handler.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    Q_DISABLE_COPY(SignalWatcher)

    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};

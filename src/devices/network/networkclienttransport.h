#pragma once

#include "devices/network/variabletext.h"
#include "devices/serial/requestresponsetransport.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// What the TCP and UDP client transports share: their output signals, the
/// named numbers read out of the variable text they receive and the poll
/// slot.
class QUARN_EXPORT NetworkClientTransport : public RequestResponseTransport
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkClientTransport)
public:
    NetworkClientTransport();
    ~NetworkClientTransport() override;

signals:
    void output(QByteArray data);
    void output(QByteArray data, QString id);
    void output(QString data);
    void outputVariable(QString name, double value);

public slots:
    /// One read with the device's timeout: polls for data that arrives
    /// without a request.
    void update();

protected:
    /// Network answers are read before the request is counted.
    bool readsBeforeCountingWrite() const override { return true; }
    /// Bytes, bytes with an empty id, the text up to the first zero byte as
    /// UTF-8, then the named numbers that text completes.
    void deliverToOutputs(const QByteArray& answer, QString* receive) override;

    // The server, as read from the parameters.
    QString m_address;
    qint32 m_port = 0;

private:
    VariableTextReader m_variables;
};

#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

#include <memory>

/// Posts each text it receives to an HTTP server, as UTF-8 text or as a JSON
/// document, and emits the body of every successful answer.
class QUARN_EXPORT HttpPost : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpPost)
public:
    enum RequestMode { Text = 0, Json = 1 };

    HttpPost();
    ~HttpPost() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryNetwork); }

signals:
    void output(QByteArray data);
    void output(QString data);

public slots:
    /// Posts the text.
    void input(QString data);
    /// Takes the answer of the reply that signalled; every reply the device
    /// makes is connected here.
    void finished();

private:
    QString m_server;
    RequestMode m_mode = Text;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

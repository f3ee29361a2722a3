#pragma once

#include "devices/network/peerallowlist.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QPair>
#include <QString>

/// What the TCP and UDP variable servers share: named numbers collected with
/// the time they arrived and published as variable text while younger than
/// the expiry time, the bind address and port, and the peers let in.
class QUARN_EXPORT VariableServerBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(VariableServerBase)
public:
    /// `protocol` ("TCP" or "UDP") names the server in the parameter texts.
    explicit VariableServerBase(const QString& protocol);
    ~VariableServerBase() override;

    static DeviceTypeInfo typeInfo()
    {
        DeviceTypeInfo info(categoryNetwork);
        info.threadingPolicy = DeviceTypeInfo::OwnThread;
        return info;
    }

signals:
    void output(QByteArray data);
    void output(QString data);

public slots:
    /// Stores a value with the time it arrived, in every state.
    void inputVariable(QString name, double value);

protected:
    /// Reads and checks the shared parameters; false after reporting the
    /// error.
    bool readSettings();
    /// The variable text of the values that have not expired; expired ones
    /// are forgotten.
    QByteArray takeVariableText();
    bool peerAllowed(const QHostAddress& address, quint16 port) const { return m_allowedPeers.allows(address, port); }

    QHostAddress m_address;
    quint16 m_port = 0;

private:
    struct Variable
    {
        double value = 0;
        double stamp = 0;
    };
    /// Ordered by the UTF-16 code units of the names.
    QMap<QString, Variable> m_variables;
    double m_expiry = 1.0;
    int m_precision = 6;
    PeerAllowList m_allowedPeers;
};

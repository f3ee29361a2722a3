#pragma once

#include "network/wifi/networkinformation.h"
#include "quarn_export.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

/// A connection profile as the network manager service stores it: settings
/// group, then key, then value.
using NetworkConnection = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(NetworkConnection)

/// Drives the system's network manager service over the D-Bus system bus:
/// finds the Wi-Fi device, scans, reports the current network and the radio,
/// switches the radio, checks internet access, connects and disconnects.
/// Lives in and is used from one thread.
class QUARN_EXPORT WirelessNetworkManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WirelessNetworkManager)
public:
    enum NetworkStatus {
        Connected = 0,
        NoProfile = 1,
        PasswordRequired = 2,
        ActivationError = 3,
        ActivationFailed = 4,
    };
    Q_ENUM(NetworkStatus)

    enum ModuleStatus {
        ModuleOn = 0,
        ModuleOff = 1,
        ModuleMissing = 2,
    };
    Q_ENUM(ModuleStatus)

    /// How long a connection attempt waits for the activation to end.
    static constexpr int defaultActivationTimeoutMs = 90000;
    /// Where the internet check sends its ping unless told otherwise.
    static const QString defaultInternetCheckAddress;

    WirelessNetworkManager();
    ~WirelessNetworkManager() override;

    void setActivationTimeout(int milliseconds);
    int activationTimeout() const { return m_activationTimeoutMs; }
    void setInternetCheckAddress(const QString& address);
    QString internetCheckAddress() const { return m_internetCheckAddress; }

signals:
    void scanComplete(WirelessNetworksInfo info);
    void connectComplete(WirelessNetworkManager::NetworkStatus status);
    void currentNetwork(NetworkInformation info);
    void connectionFailed();
    void connectionSuccess();
    void internetAccess(bool status);

public slots:
    NetworkStatus connectNetwork(NetworkInformation information);
    void disconnectNetwork(bool removeConfig);
    void disconnectNetwork();
    WirelessNetworksInfo scanNetwork();
    NetworkInformation currentNetwork();
    ModuleStatus checkWiFiModule();
    void changeStateModule(bool status);
    void checkInternetAccess();
    void checkConnectionStatus(QDBusMessage msg);
    void newNetworkConfig(QDBusObjectPath path);
    void removedNetworkConfig(QDBusObjectPath path);
    void internetAccessChecked(int status);

private:
    void updateConnectionsList();
    /// The SSID of a stored Wi-Fi profile; false for any other profile or
    /// when the profile cannot be read.
    bool readProfileSsid(const QString& path, QString& ssid) const;
    QString getSSIDFromConfig(const QString& path) const;
    bool getWirelessDevice(QString& devicePath) const;
    NetworkInformation fillNetworkInformation(const QString& accessPointPath) const;
    static QString parseAddress(const QDBusMessage& reply);

    QString createConnection(const QString& ssid, const QString& password);
    NetworkStatus activateNetwork(const QString& profilePath, const QString& ssid, bool deleteOnFailure);
    void deleteConnection(const QString& profilePath);
    QString currentConnectionConfig() const;
    /// Ends the wait with the outcome of a final activation state; other
    /// states change nothing.
    void handleActivationState(uint state);

    QMap<QString, QString> savedConnections;
    NetworkStatus connectStatus = ActivationFailed;
    bool deleteOnFailure = false;
    QString pendingConnection;

    bool m_waiting = false;
    bool m_waitEnded = false;
    QString m_pendingActiveConnection;
    int m_activationTimeoutMs = defaultActivationTimeoutMs;
    QString m_internetCheckAddress;
    QString m_nmcliProgram;
    QString m_pingProgram;
};

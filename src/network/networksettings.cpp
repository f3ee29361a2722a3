#include "network/networksettings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

QString userName()
{
    // USER is read as bytes up to the first zero byte, as some shells leave
    // padding behind; USERNAME is the Windows spelling.
    const QByteArray user = qgetenv("USER");
    const QString fromUser = QString::fromUtf8(user.constData());
    return fromUser.isEmpty() ? QString::fromUtf8(qgetenv("USERNAME")) : fromUser;
}

QStringList listOf(const QVariant& value)
{
    // QSettings reads "a, b" as a list and "a" as a text.
    QStringList items = value.toStringList();
    for (QString& item : items)
        item = item.trimmed();
    items.removeAll(QString());
    return items;
}

} // namespace

NetworkSettings NetworkSettings::read(const QString& nameArgument)
{
    NetworkSettings settings;
    QSettings file(QString::fromLatin1(fileName), QSettings::IniFormat);

    settings.name = nameArgument;
    if (settings.name.isEmpty())
        settings.name = file.value(QStringLiteral("name")).toString().toLower();
    if (settings.name.isEmpty()) {
        settings.name = userName();
        qDebug("Using username as DM name: %s", qUtf8Printable(settings.name));
        file.setValue(QStringLiteral("name"), settings.name);
    }

    settings.cellName = file.value(QStringLiteral("cellName"), settings.cellName).toString();
    settings.useUdp = file.value(QStringLiteral("useUdp"), settings.useUdp).toBool();
    settings.useMulticast = file.value(QStringLiteral("useMulticast"), settings.useMulticast).toBool();
    settings.useBoth = file.value(QStringLiteral("useBoth"), settings.useBoth).toBool();
    if (settings.useBoth)
        settings.useMulticast = true;
    settings.usePeriodicDiscovery =
        file.value(QStringLiteral("usePeriodicDiscovery"), settings.usePeriodicDiscovery).toBool();
    settings.discoveryMethod = file.value(QStringLiteral("discoveryMethod"), settings.discoveryMethod).toString();
    settings.serverAddress = file.value(QStringLiteral("serverAddress"), settings.serverAddress).toString();
    settings.cellKey = file.value(QStringLiteral("cellKey")).toString().toUtf8();
    settings.grantedPeers = listOf(file.value(QStringLiteral("grantedPeers")));

    const QFileInfo info(QString::fromLatin1(fileName));
    if (info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        qWarning("\"%s\" can be read by group or others; it may hold the cell key", fileName);
    return settings;
}

bool NetworkSettings::isGranted(const QString& peer) const
{
    return grantedPeers.contains(QStringLiteral("*")) || grantedPeers.contains(peer);
}

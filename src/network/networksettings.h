#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// The settings of a network device manager, read from "network.ini" in the
/// process's current directory.
struct QUARN_EXPORT NetworkSettings
{
    static constexpr const char* fileName = "network.ini";

    QString name;
    QString cellName = QStringLiteral("alpha");
    bool useUdp = false;
    bool useMulticast = true;
    bool useBoth = true;
    bool usePeriodicDiscovery = false;
    QString discoveryMethod = QStringLiteral("broadcast");
    QString serverAddress = QStringLiteral("broadcast");
    /// The cell key that links authenticate with; empty switches it off.
    QByteArray cellKey;
    /// Peers that may change this manager's devices; "*" grants every peer.
    QStringList grantedPeers;

    /// Reads the file and settles the name: the argument when not empty, else
    /// the file's "name" in lower case, else the user's login name, which is
    /// then stored in the file. Warns when the file may be read by others,
    /// since it can hold the cell key.
    static NetworkSettings read(const QString& nameArgument);

    bool isGranted(const QString& peer) const;
};

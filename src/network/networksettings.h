#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// The settings of a network device manager, read from "network.ini" in the
/// process's current directory.
///
/// Each line is read as the user wrote it: "key=value", the value taken up
/// to the end of the line with its surrounding blanks removed, so commas,
/// semicolons, equals signs and any UTF-8 text belong to the value. A value
/// wholly enclosed in double quotes is the text between them (the way to
/// keep blanks at its ends). Lines starting with ";" or "#" are comments,
/// "[General]" is the section of these keys; CR, LF and CR LF end lines.
/// Files written through QSettings' INI format read as that format wrote
/// them: "\\", "\"", "\x" with a hexadecimal UTF-16 unit and a leading "@@"
/// are replaced; a list of quoted texts is no single text.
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
    /// Why the manager must not start: the file is there but cannot be read
    /// as UTF-8 lines, "name" or "cellKey" cannot be read as written, or a
    /// cell key is written under another section or letter case. Empty when
    /// the settings can be used.
    QString error;

    /// Reads the file and settles the name: the argument when not empty, else
    /// the file's "name" in lower case, else the user's login name, which is
    /// then stored in the file. Warns when the file may be read by others,
    /// since it can hold the cell key, and names every key it does not know
    /// or whose value it cannot use.
    static NetworkSettings read(const QString& nameArgument);

    bool isGranted(const QString& peer) const;
};

#pragma once

#include <QSignalSpy>
#include <QStringList>

// The names a discovery method reported, in order, from a spy on its
// newRemoteFound signal.
inline QStringList reportedNames(const QSignalSpy& spy)
{
    QStringList names;
    for (const QList<QVariant>& report : spy)
        names << report.at(0).toString();
    return names;
}

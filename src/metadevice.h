/*
 * Keeps the data of one meta-device in public containers, with helpers that add and remove
 * connection records by peer, signal and slot. Each call touches one direction of this object
 * only, so the peer's side of a link has to be recorded separately. Nothing here locks, so use
 * from several threads needs a lock outside.
 */
#pragma once

#include "caseinsensetivedictionary.h"
#include "connection.h"
#include "deviceinfo.h"
#include "quarn_export.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class DeviceProxy;

/// The record behind a meta-device template and each of its instances:
/// member entries, exported methods and parameters, member proxies and the
/// instance's own connection records.
class QUARN_EXPORT MetaDevice
{
public:
    MetaDevice() = default;
    MetaDevice(const MetaDevice&) = default;
    MetaDevice& operator=(const MetaDevice&) = default;
    virtual ~MetaDevice() = default;

    QList<Connection> getIncomingConnections() const { return incomingConnections; }
    QList<Connection> getOutgoingConnections() const { return outgoingConnections; }
    void addIncomingConnection(const QString& peer, const QString& signal, const QString& slot)
    {
        addRecord(incomingConnections, Connection(peer, signal, slot));
    }
    void addOutgoingConnection(const QString& peer, const QString& signal, const QString& slot)
    {
        addRecord(outgoingConnections, Connection(peer, signal, slot));
    }
    void removeIncomingConnection(const QString& peer, const QString& signal, const QString& slot)
    {
        // Drops every equal record, even duplicates written straight into the public list; an
        // absent one changes nothing.
        incomingConnections.removeAll(Connection(peer, signal, slot));
    }
    void removeOutgoingConnection(const QString& peer, const QString& signal, const QString& slot)
    {
        outgoingConnections.removeAll(Connection(peer, signal, slot));
    }

    CaseInsensetiveDictionary<DeviceInfo> members;
    CaseInsensetiveDictionary<QString> exportedSignals;
    CaseInsensetiveDictionary<QString> exportedSlots;
    CaseInsensetiveDictionary<QString> exportedParams;
    // Copying a MetaDevice copies these pointers, so both records share the same proxies.
    CaseInsensetiveDictionary<QSharedPointer<DeviceProxy> > memberProxies;
    QList<Connection> incomingConnections;
    QList<Connection> outgoingConnections;
    QString name;
    QString type;
    QString path;
    QStringList connectionStrings;

private:
    static void addRecord(QList<Connection>& list, const Connection& record)
    {
        // Adding the same peer, signal and slot twice leaves one record, in its first position.
        if (!list.contains(record))
            list.append(record);
    }
};

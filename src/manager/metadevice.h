#pragma once

#include "model/caseinsensetivedictionary.h"
#include "model/connection.h"
#include "model/deviceinfo.h"
#include "model/param.h"
#include "quarn_export.h"

#include <QList>
#include <QMetaMethod>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class DeviceProxy;
class QObject;

/// The record behind a meta-device template and each of its instances:
/// member entries, exported methods and parameters, member proxies and the
/// instance's own connection records.
///
/// Exported names map to targets written as the member's name, "." and the
/// member's own method or parameter name.
class QUARN_EXPORT MetaDevice
{
public:
    MetaDevice() = default;
    MetaDevice(const MetaDevice&) = default;
    MetaDevice& operator=(const MetaDevice&) = default;
    virtual ~MetaDevice() = default;

    QList<Connection> getIncomingConnections() const { return incomingConnections; }
    QList<Connection> getOutgoingConnections() const { return outgoingConnections; }
    /// Records a connection once; records equal without regard to letter
    /// case are the same connection. A connection out of a member's own
    /// signal (sensor::output(double)) is no part of the instance's
    /// interface: to a device outside the instance it is kept in
    /// `memberSignalConnections`, and between members it is the template's
    /// and not recorded.
    void addIncomingConnection(const QString& peer, const QString& signal, const QString& slot);
    void addOutgoingConnection(const QString& peer, const QString& signal, const QString& slot);
    void removeIncomingConnection(const QString& peer, const QString& signal, const QString& slot);
    /// Removes the record from whichever list holds it.
    void removeOutgoingConnection(const QString& peer, const QString& signal, const QString& slot);
    /// Whether a peer is the instance itself or one of its members.
    bool isInner(const QString& peer) const;

    /// The exported signal (for `QMetaMethod::Signal`) or slot names equal
    /// to `name` or to `name` followed by an argument list; all of them
    /// for an empty name.
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type) const;
    /// The members' error texts, joined without a separator.
    QString error() const;
    /// True when every member is initialised, and for an instance without
    /// members.
    bool isInitialised() const;
    /// Sets an exported parameter on every member it targets, newest target
    /// first.
    void setParam(const QString& name, const QString& value, bool sync);
    /// The object that emits an exported signal; the argument becomes the
    /// member's own signature. Null for a name that is not exported or whose
    /// member does not exist.
    QObject* getProvider(QString& signal);
    QObject* getReceiver(QString& slot);
    /// One parameter per exported name, copied from the newest target and
    /// named as exported.
    QList<Param> params() const;

    /// Adds a target to an exported parameter; the targets of one name are
    /// kept newest first under the letter case the name was first stored in.
    void addExportedParam(const QString& name, const QString& target);
    /// The member a text names before its method: the longest member name
    /// followed by "::" or "." ahead of the argument list, matched whole, as
    /// names may hold blanks and ".". `method` gets the rest. Null for a
    /// text without an argument list.
    QSharedPointer<DeviceProxy> memberOf(const QString& text, QString* method) const;
    /// Says, once per export, which exported signal, slot or parameter
    /// reaches nothing: its target is malformed, names no member, or names
    /// a method or parameter its member does not have.
    void reportUnreachableExports(const QString& templateName) const;

    CaseInsensetiveDictionary<DeviceInfo> members;
    CaseInsensetiveDictionary<QString> exportedSignals;
    CaseInsensetiveDictionary<QString> exportedSlots;
    CaseInsensetiveDictionary<QString> exportedParams;
    CaseInsensetiveDictionary<QSharedPointer<DeviceProxy> > memberProxies;
    QList<Connection> incomingConnections;
    QList<Connection> outgoingConnections;
    /// Connections out of members' own signals to devices outside the
    /// instance, addressed through it (pump1.sensor::output(double)). Their
    /// texts name the instance, so renaming or removing it must reach their
    /// receivers, and a second connection of the same text must not be made.
    QList<Connection> memberSignalConnections;
    /// Values given to exported parameters that no member took: the
    /// configuration writes them back rather than losing them.
    CaseInsensetiveDictionary<QString> heldParams;
    QString name;
    QString type;
    QString path;
    QStringList connectionStrings;

private:
    /// The proxy of the member a target names, or null; `method` gets the
    /// member's own name of the method or parameter. `wellFormed` tells a
    /// target that names no member from one that is not "member.name".
    QSharedPointer<DeviceProxy> resolve(const QString& target, QString* method, bool* wellFormed = nullptr) const;
    /// The member whose name, matched whole, starts `text` and is followed
    /// by "." or, when `qualified`, "::"; the longest such name wins.
    QSharedPointer<DeviceProxy> matchMember(const QString& text, bool qualified, QString* method) const;
    QObject* routeExported(const CaseInsensetiveDictionary<QString>& table, QString& method, bool signal);
};

#pragma once

#include "quarn_export.h"

#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QObject;
class QQmlEngine;
class QQmlError;
class QQuickItem;
class QmlSignalWrapper;
class QmlSlotWrapper;

/// Loads one QML document, creates its root item and offers what the
/// document declares as wrapper objects with ordinary signatures: each
/// property as a setter slot "set<Name>(T)", each slot and signal with at
/// most one parameter as itself. The wrappers outlive a reload for as long as
/// the document keeps declaring their member, so connections to them stay.
class QUARN_EXPORT QmlDeviceImpl
{
public:
    /// Takes over the engine, which may be null (one is made on first use).
    explicit QmlDeviceImpl(QQmlEngine* engine = nullptr);
    /// Deletes the root item, the wrappers and the engine; runs in the thread
    /// they live in.
    ~QmlDeviceImpl();
    Q_DISABLE_COPY(QmlDeviceImpl)

    QQmlEngine* getEngine();
    QQuickItem* getItem() const;
    bool isInitialised() const;

    /// Loads and wires the document; empty on success, else the error text.
    /// `changed` tells whether the set of wrappers changed.
    QString init(QObject* parent, const QString& sourceData, const QString& sourceCode, const QString& sourceType,
                 bool& changed);
    /// Deletes the root item; the wrappers stay.
    void deinit();

    QStringList grabMethods(const QString& filter, QMetaMethod::MethodType type, bool includeBase) const;
    /// The wrapper of the slot `key`, with `signature` rewritten to its
    /// input(...) form; null and `signature` unchanged when there is none.
    QObject* getSlotWrapper(QString key, QString& signature) const;
    /// The same for signals and output(...).
    QObject* getSignalWrapper(QString key, QString& signature) const;

    static QString formatQmlErrors(const QList<QQmlError>& errors, const QString& source);

private:
    void discoverMembers(QMap<QString, QString>& slotNames, QStringList& signalList) const;
    void reconcileSlots(const QMap<QString, QString>& slotNames, bool& changed);
    void reconcileSignals(QObject* parent, const QStringList& signalList, bool& changed);

    QQmlEngine* m_engine = nullptr;
    QQuickItem* m_item = nullptr;
    QMap<QString, QSharedPointer<QmlSlotWrapper> > m_slotWrappers;
    QMap<QString, QSharedPointer<QmlSignalWrapper> > m_signalWrappers;
    bool m_initialised = false;
    // The manager lists members and looks wrappers up from its own thread
    // while a reload may be reconciling them in the device's.
    mutable QMutex m_lock;
};

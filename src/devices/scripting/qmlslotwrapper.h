#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QQuickItem;

/// Carries one input of a QML document: an ordinary slot `input(T)` that the
/// device manager can connect to, which sets a property of the document's
/// root item or calls one of its functions by name. Does nothing while the
/// item is gone.
class QUARN_EXPORT QmlSlotWrapper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QmlSlotWrapper)
public:
    QmlSlotWrapper(QQuickItem* item, const QString& member);
    ~QmlSlotWrapper() override;

    void setItem(QQuickItem* item);
    QQuickItem* item() const;
    const QString& member() const { return m_member; }

protected:
    void setItemProperty(const QVariant& value);

    QPointer<QQuickItem> m_item;
    QString m_member;
};

/// Sets a double property.
class QUARN_EXPORT QmlSlotDoubleWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    using QmlSlotWrapper::QmlSlotWrapper;
public slots:
    void input(double value);
};

/// Sets an int property.
class QUARN_EXPORT QmlSlotIntWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    using QmlSlotWrapper::QmlSlotWrapper;
public slots:
    void input(int value);
};

/// Sets a text property.
class QUARN_EXPORT QmlSlotStringWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    using QmlSlotWrapper::QmlSlotWrapper;
public slots:
    void input(QString value);
};

/// Sets a bool property.
class QUARN_EXPORT QmlSlotBoolWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    using QmlSlotWrapper::QmlSlotWrapper;
public slots:
    void input(bool value);
};

/// Calls a function of the document without an argument.
class QUARN_EXPORT QmlSlotEventWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    QmlSlotEventWrapper(QQuickItem* item, const QString& method);
public slots:
    void input();

private:
    QString m_method;
};

/// Calls a function of the document with one argument.
class QUARN_EXPORT QmlSlotVariantWrapper : public QmlSlotWrapper
{
    Q_OBJECT
public:
    QmlSlotVariantWrapper(QQuickItem* item, const QString& method);
public slots:
    void input(QVariant value);

private:
    QString m_method;
};

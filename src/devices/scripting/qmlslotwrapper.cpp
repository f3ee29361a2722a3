/*
 * Passes incoming values on to a QML root item, by writing a property or calling a function by
 * name; the item is held weakly, so input that arrives while there is none is dropped.
 */
#include "devices/scripting/qmlslotwrapper.h"

#include <QQuickItem>

QmlSlotWrapper::QmlSlotWrapper(QQuickItem* item, const QString& member) : m_item(item), m_member(member)
{
}

QmlSlotWrapper::~QmlSlotWrapper() = default;

void QmlSlotWrapper::setItem(QQuickItem* item)
{
    m_item = item;
}

QQuickItem* QmlSlotWrapper::item() const
{
    return m_item.data();
}

void QmlSlotWrapper::setItemProperty(const QVariant& value)
{
    if (m_item)
        m_item->setProperty(m_member.toUtf8().constData(), value);
}

void QmlSlotDoubleWrapper::input(double value)
{
    setItemProperty(value);
}

void QmlSlotIntWrapper::input(int value)
{
    setItemProperty(value);
}

void QmlSlotStringWrapper::input(QString value)
{
    setItemProperty(value);
}

void QmlSlotBoolWrapper::input(bool value)
{
    setItemProperty(value);
}

QmlSlotEventWrapper::QmlSlotEventWrapper(QQuickItem* item, const QString& method)
    : QmlSlotWrapper(item, method)
    , m_method(method)
{
}

void QmlSlotEventWrapper::input()
{
    // Runs at once when the item lives in the calling thread, else the call is queued to the
    // item's thread.
    if (m_item)
        QMetaObject::invokeMethod(m_item.data(), m_method.toUtf8().constData(), Qt::AutoConnection);
}

QmlSlotVariantWrapper::QmlSlotVariantWrapper(QQuickItem* item, const QString& method)
    : QmlSlotWrapper(item, method)
    , m_method(method)
{
}

void QmlSlotVariantWrapper::input(QVariant value)
{
    // Untyped parameters of a QML function are QVariant to the meta-object, and invokeMethod()
    // matches argument types by name, so the value goes as a QVariant whatever it holds.
    if (m_item)
        QMetaObject::invokeMethod(m_item.data(), m_method.toUtf8().constData(), Qt::AutoConnection,
                                  Q_ARG(QVariant, value));
}

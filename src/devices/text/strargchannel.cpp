/*
 * Keeps the last text of one placeholder and finds which of its slots answers a device slot name;
 * input() stores before it signals, so a listener of output() already reads the new text.
 */
#include "devices/text/strargchannel.h"

#include <QMetaMethod>
#include <QRegularExpression>

StrArgChannel::StrArgChannel(QObject* parent) : QObject(parent) {}

StrArgChannel::~StrArgChannel() = default;

void StrArgChannel::input(QString value)
{
    m_value = value;
    emit output();
}

QString StrArgChannel::getValue()
{
    return m_value;
}

QString StrArgChannel::gelSlot(QString slotSignature)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const QString wanted = slotSignature.remove(digits);
    const QMetaObject* meta = metaObject();
    // Starting past QObject's own methods leaves out inherited slots such as deleteLater().
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot)
            continue;
        const QString signature = QString::fromLatin1(method.methodSignature());
        if (signature == wanted)
            return signature;
    }
    return QString();
}

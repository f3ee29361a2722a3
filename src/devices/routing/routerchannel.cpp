/*
 * Relays bytes between a protocol device and the router: write() re-emits what it gets as
 * channelWritten(), which the router listens to, while the router itself emits update() and
 * output().
 */
#include "devices/routing/routerchannel.h"

RouterChannel::RouterChannel(QObject* parent) : QObject(parent) {}

RouterChannel::~RouterChannel() = default;

QStringList RouterChannel::grabMethods(QMetaMethod::MethodType type, bool) const
{
    static const QString hidden = QStringLiteral("channelWritten(QByteArray)");
    QStringList result;
    // Starting at methodOffset() leaves out what QObject declares, such as destroyed(), whatever
    // the flag says.
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != type)
            continue;
        const QString signature = QString::fromLatin1(method.methodSignature());
        if (signature != hidden && !result.contains(signature))
            result.append(signature);
    }
    return result;
}

void RouterChannel::write(QByteArray data)
{
    emit channelWritten(data);
}

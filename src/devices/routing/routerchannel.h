#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

/// One virtual channel of a `RouterDevice`: the end its protocol device is
/// wired to.
class QUARN_EXPORT RouterChannel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RouterChannel)
public:
    explicit RouterChannel(QObject* parent = nullptr);
    ~RouterChannel() override;

    /// The channel's own signals or slots, without the internal
    /// `channelWritten(QByteArray)`.
    QStringList grabMethods(QMetaMethod::MethodType type, bool includeBase) const;

signals:
    void update();
    void output(QByteArray data);
    void channelWritten(QByteArray data);

public slots:
    void write(QByteArray data);
};

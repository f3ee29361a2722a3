#pragma once

#include "bases/sizelimits.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QMap>
#include <QMutex>
#include <QString>

class StrArgChannel;

/// Fills the numbered placeholders ("%1", "%2", ...) of a template with texts
/// received on slots 'input<N>(QString)' that exist only after initialisation,
/// one per distinct placeholder, each served by a `StrArgChannel`.
class QUARN_EXPORT StrArg : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(StrArg)
public:
    /// The longest text the device builds; a result that would be longer is
    /// refused, since values that hold further placeholders multiply its size.
    static constexpr int maxResultLength = maxElementCount;

    StrArg();
    ~StrArg() override;

    bool initialise() override;
    QObject* getReceiver(const QString& method, QString& methodOut) override;
    QStringList grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const override;

    static DeviceTypeInfo typeInfo();

signals:
    void output(QString text);

public slots:
    /// Reached only through the channels' `output()`; hidden from connections.
    void input();
    void reset();

private:
    void updateChannels();
    /// Builds the filled-in template into `text`; false when the result would
    /// grow beyond `maxResultLength`.
    bool substitute(QString& text) const;

    QString m_template;
    bool m_waitAll = false;
    QMap<QString, QString> m_values;
    // The manager reads the channels from its own thread when it connects.
    mutable QMutex m_channelsLock;
    QMap<QString, StrArgChannel*> m_channels;
};

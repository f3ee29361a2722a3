#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"
#include "model/vectortype.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

/// A device that wraps typed values into variants and unwraps variants into
/// the output of their exact stored type, for hosts and scripts that pass
/// values as variants.
class QUARN_EXPORT VariantConverter : public BaseDevice
{
    Q_OBJECT
public:
    VariantConverter() = default;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryConverters); }

signals:
    void output(double v);
    void output(int v);
    void output(bool v);
    void output(const QString& v);
    void output(const QByteArray& v);
    void output(const DoubleVec& v);
    void output(const QVariant& v);

public slots:
    void input(double v);
    void input(int v);
    void input(bool v);
    void input(const QString& v);
    void input(const QByteArray& v);
    void input(const DoubleVec& v);
    /// Emits nothing for stored types it has no output for, even those Qt
    /// could convert.
    void input(const QVariant& v);

private:
    Q_DISABLE_COPY(VariantConverter)
};

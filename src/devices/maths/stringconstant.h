/*
 * Declares a constant source that takes its text from a parameter in initialise() and sends it
 * from fireOutput(); before the first initialise() the text is a null QString.
 */
#pragma once

#include "bases/constantdevicebase.h"
#include "quarn_export.h"

#include <QString>

/// Emits one configured text.
class QUARN_EXPORT StringConstant : public ConstantDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(StringConstant)
public:
    StringConstant();
    ~StringConstant() override;

    bool initialise() override;
    void fireOutput() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryString, categoryConstant}); }

signals:
    void output(QString str);

private:
    QString m_text;
};

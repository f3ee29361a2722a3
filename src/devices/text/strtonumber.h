#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QString>

/// Parses each text as a decimal or hexadecimal integer or as a floating-point
/// number and emits the number when the whole text parses.
class QUARN_EXPORT StrToNumber : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(StrToNumber)
public:
    StrToNumber();
    ~StrToNumber() override;

    /// Checks the parsing type; the type itself is read at every input.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryString); }

public slots:
    void input(QString text);

signals:
    void output(int value);
    void output(double value);
};

#pragma once

#include "quarn_export.h"
#include "bases/twoinputdevicebase.h"
#include <QByteArray>

/// Two byte-array operands.
class QUARN_EXPORT TwoBytearrayInputDeviceBase : public TwoInputDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoBytearrayInputDeviceBase)
public:
    TwoBytearrayInputDeviceBase();
    ~TwoBytearrayInputDeviceBase() override;

public slots:
    void inputA(QByteArray value);
    void inputB(QByteArray value);
    /// A text stands for its Latin-1 bytes.
    void inputA(QString value);
    void inputB(QString value);
    void reset() override;

protected:
    /// Computes when the operands it needs are set; called after every input.
    virtual void onBytearrayInputChanged() = 0;

    bool aIsSet = false;
    QByteArray valueA;
    bool bIsSet = false;
    QByteArray valueB;
};

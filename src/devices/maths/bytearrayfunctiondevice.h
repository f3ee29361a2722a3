#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twobytearrayinputdevicebase.h"

/// Applies one named function of its table to the byte arrays A and B and
/// emits the result as bytes and as text.
class QUARN_EXPORT BytearrayFunctionDevice : public TwoBytearrayInputDeviceBase,
                                             public FunctionDeviceBase<BytearrayFunction>
{
    Q_OBJECT
    Q_DISABLE_COPY(BytearrayFunctionDevice)
public:
    BytearrayFunctionDevice();
    ~BytearrayFunctionDevice() override;

    bool initialise() override;
    bool isDataReady(int inputs) override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryArray, categoryString}); }

public slots:
    // The inputs remember whether the operand came as text, stored as its
    // Latin-1 bytes, or as bytes, taken to be UTF-8, so that the text output
    // reads each part back the way it was written.
    void inputA(QByteArray value);
    void inputB(QByteArray value);
    void inputA(QString value);
    void inputB(QString value);

signals:
    void output(QByteArray value);
    void output(QString value);

protected:
    void onBytearrayInputChanged() override;

private:
    QByteArray unionFunction();

    /// The text of A followed by B, up to the first zero byte.
    QString unionText() const;

    bool m_aIsText = false;
    bool m_bIsText = false;
};

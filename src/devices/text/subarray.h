#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>

/// Cuts a slice out of a byte array or a vector; its start and length come
/// from parameters or, each on its own, from two input slots.
class QUARN_EXPORT SubArray : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SubArray)
public:
    SubArray();
    ~SubArray() override;

    bool initialise() override;
    void updateDesctiption();

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    /// Slices whether or not the device is initialised.
    void input(QByteArray bytes);
    void input(DoubleVec values);
    /// Take effect only in "input" mode, once an initialisation has chosen
    /// it; the argument is truncated toward zero, not-a-number is ignored.
    void setStartIndex(double index);
    void setLength(double length);

signals:
    void output(QByteArray bytes);
    void output(DoubleVec values);
    void output(double value);

private:
    int m_startIndex = 0;
    int m_length = 0;
    bool m_startKnown = false;
    bool m_lengthKnown = false;
    bool m_modesRead = false;
    bool m_startFromParams = false;
    bool m_lengthFromParams = false;
};

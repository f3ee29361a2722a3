#pragma once

#include "quarn_export.h"
#include "bases/datatypedevicebase.h"

/// A gate for values of every kind: holds the last value of each kind and
/// passes the held values on while the condition holds.
class QUARN_EXPORT ConditionDevice : public DataTypeDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(ConditionDevice)
public:
    ConditionDevice();
    ~ConditionDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

public slots:
    /// Opens the gate on true (on false when inverted); an opening passes
    /// what is held at once.
    void condition(bool condition);

protected:
    void inputChanged() override;

private:
    // Closed until the first condition arrives: nothing passes unasked.
    bool m_open = false;
    bool m_invert = false;
};

#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// The base of devices that emit a configured value: at post-initialisation,
/// on update() and on a condition, each occasion switched by a parameter. The
/// subclass decides what goes out in fireOutput().
class QUARN_EXPORT ConstantDeviceBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ConstantDeviceBase)
public:
    ConstantDeviceBase();
    ~ConstantDeviceBase() override;

    /// Reads the four switches; a subclass calls it at the start of its own.
    bool initialise() override;
    /// Emits once when switched on and the device initialised successfully.
    void postInitialisation() override;

    /// Emits the constant; every subclass overrides it.
    virtual void fireOutput();

public slots:
    void update();
    void updateCondition(bool condition);

protected:
    // The parameters' defaults until the first initialise().
    bool onInitialisation = true;
    bool onUpdate = true;
    bool onConditionTrue = false;
    bool onConditionFalse = false;
};

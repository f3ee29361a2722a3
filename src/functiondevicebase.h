#pragma once

#include "functioncollectionbase.h"

#include <QDebug>

/// A function table with the readiness test a device answers before a
/// function of its table is called. A device derives from its input base
/// first and from this second.
template <typename F>
class FunctionDeviceBase : public FunctionCollectionBase<F>
{
public:
    /// Whether the device's inputs hold what a function reading `inputs`
    /// inputs needs. Every device overrides it; this fallback reports the
    /// omission and answers false.
    virtual bool isDataReady(int inputs)
    {
        Q_UNUSED(inputs)
        qDebug("Error: you should redefine virtual isDataReady function!");
        return false;
    }

protected:
    // Not polymorphic in its destruction: a device is never deleted through
    // this base.
    ~FunctionDeviceBase() = default;
};

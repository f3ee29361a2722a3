#pragma once

#include "bases/functioncollectionbase.h"

#include <QDebug>

#include <optional>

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

    /// The step of the device's initialise() once it has read its
    /// parameters: makes `name` current, then answers whether `device` may
    /// run. A name of no row fails, also one that differs from a row only in
    /// letter case and so passes the option check: such a device would never
    /// emit. A name that is no option at all is reported by the option check
    /// alone, so the user reads one message, not two run together.
    template <typename Device>
    bool initialiseFunction(Device& device, const QString& name)
    {
        if (this->selectFunction(name))
            return device.paramsOk();
        if (!device.paramsOk())
            return false;
        return device.error(this->unknownFunctionText(name));
    }

    /// The current function's result for the inputs just received, when
    /// `device` is initialised and isDataReady() accepts the function's
    /// number of inputs; nothing otherwise.
    template <typename Device>
    std::optional<typename FunctionTable<F>::Result> readyResult(const Device& device)
    {
        const int id = this->currentFunctionId;
        if (!device.isInitialised() || !this->hasFunction(id) || !isDataReady(this->functionInputs(id)))
            return std::nullopt;
        return this->callFunction(id);
    }
};

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// The steps the logic devices share: the parameter "Function", the
/// initialisation and the computing of an outcome. They read a device's
/// operands and strict flag, so each logic device befriends this class; the
/// device keeps its own signals and emits the outcome on them.
class LogicDeviceCommon
{
public:
    LogicDeviceCommon() = delete;

    /// Declares "Function" with the names of the device's table, in id
    /// order, as its strict options, the first being the default. Called
    /// once the table is filled.
    template <typename Device>
    static void addFunctionParam(Device& device)
    {
        const QStringList names = device.functionNames();
        device.addParam(functionKey(), names.first(), names, true);
    }

    /// Reads "Strict two values" and "Function", shows the function as the
    /// description and makes it current; then lets the device compute with
    /// the operands it already holds by calling its `inputChanged`. False,
    /// with the device's error set, when the name fits no row or a parameter
    /// is bad.
    template <typename Device>
    static bool initialise(Device& device, void (Device::*inputChanged)())
    {
        device.strict = *device.getParam(device.strictParamName);
        const QString name = *device.getParam(functionKey());
        device.setDescription(name);
        if (!device.initialiseFunction(device, name))
            return false;
        (device.*inputChanged)();
        return true;
    }

    /// True when A is set and, for a function of two inputs, B as well.
    template <typename Device>
    static bool isDataReady(const Device& device, int inputs)
    {
        return device.aIsSet && (inputs != 2 || device.bIsSet);
    }

    /// Once the device is initialised and holds the operands the current
    /// function reads, computes it, hands the outcome to `emitOutcome` and,
    /// with "Strict two values", forgets the operands.
    template <typename Device, typename Emit>
    static void evaluate(Device& device, Emit emitOutcome)
    {
        const std::optional<bool> result = device.readyResult(device);
        if (!result)
            return;
        emitOutcome(*result);
        if (device.strict)
            device.reset();
    }

private:
    static QString functionKey() { return QStringLiteral("Function"); }
};

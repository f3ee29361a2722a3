#pragma once

#include "bases/functioncollectionbase.h"

#include <QDebug>

#include <initializer_list>
#include <utility>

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

    /// A row of a device's table: the name, UTF-8, the member function of
    /// `Device` the record is bound to, and how many inputs it reads.
    template <typename Device>
    struct MemberRow
    {
        const char* name;
        decltype(std::declval<F>().function()) (Device::*member)();
        int inputs;
    };

    /// Fills the table from `rows`, with ids counting up from 1, each record
    /// bound to its member function of `device`.
    template <typename Device>
    void addMemberRows(Device* device, std::initializer_list<MemberRow<Device>> rows)
    {
        int id = 1;
        for (const MemberRow<Device>& row : rows) {
            const auto member = row.member;
            this->addFunction(id++, F(QString::fromUtf8(row.name), [device, member] { return (device->*member)(); },
                                      row.inputs));
        }
    }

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

    /// The record to call for the inputs just received: the current
    /// function's, when `device` is initialised and isDataReady() accepts the
    /// function's number of inputs; null otherwise.
    template <typename Device>
    const F* readyFunction(const Device& device)
    {
        if (!device.isInitialised())
            return nullptr;
        const auto row = this->functions.find(this->currentFunctionId);
        if (row == this->functions.end() || !isDataReady(row->second->inputs))
            return nullptr;
        return row->second.get();
    }
};

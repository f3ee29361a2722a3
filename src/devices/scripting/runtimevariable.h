#pragma once

#include "bases/multitypesdevice.h"
#include "quarn_export.h"

#include <QWeakPointer>

class VariableConnections;

/// Shares values by name instead of by wired connections: in the role "SET"
/// it passes what reaches its inputs to every other device of its variable,
/// in the role "GET" it gives out what the others pass, "SET+GET" does both.
class QUARN_EXPORT RuntimeVariable : public MultiTypesDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RuntimeVariable)
public:
    RuntimeVariable();
    ~RuntimeVariable() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryGeneral, categoryMaths}); }

public slots:
    void input(double value) override;
    void input(bool value) override;
    void input(QString value) override;
    void input(QVariant value) override;
    void input(int value) override;
    void input() override;

private:
    template <typename... Value>
    void send(const Value&... value);

    QWeakPointer<VariableConnections> m_receiveLink;
    QWeakPointer<VariableConnections> m_sendLink;
};

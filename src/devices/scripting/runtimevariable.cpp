/*
 * Turns a variable name and a role into at most two weak links to connection lists that
 * VariableStorage gives out: one for receiving, one for sending. The input overloads all end in
 * send(), which hands the value to the sending list together with this device as its source.
 * initialise() has to run before values can pass, and deinitialise() takes the device off the
 * receiving list and clears the sending link, after which inputs have no effect.
 */
#include "devices/scripting/runtimevariable.h"

#include "devices/scripting/variableconnections.h"
#include "devices/scripting/variablestorage.h"

namespace {

const QString nameKey = QStringLiteral("name");
const QString directionKey = QStringLiteral("direction");
const QString setRole = QStringLiteral("SET");
const QString getRole = QStringLiteral("GET");
const QString bothRoles = QStringLiteral("SET+GET");

} // namespace

RuntimeVariable::RuntimeVariable()
{
    Param* param = addParam(nameKey, QStringLiteral("var1"), QStringList(), true);
    param->setDisplayName(tr("Variable name"));
    param->setDescription(tr("Name of the runtime variable to set or get"));

    param = addParam(directionKey, bothRoles, QStringList{setRole, getRole, bothRoles}, true);
    param->setDisplayName(tr("Direction"));
    param->setDescription(tr("SET: write value to variable, GET: read value from variable, SET+GET: do both"));
}

RuntimeVariable::~RuntimeVariable()
{
    // A device destroyed while still registered would stay on its list and
    // be called after it is gone.
    VariableStorage::forgetDevice(this);
}

bool RuntimeVariable::initialise()
{
    const QString name = *getParam(nameKey);
    const QString direction = *getParam(directionKey);
    if (!paramsOk())
        return false;
    if (name.isEmpty())
        return error(tr("Variable name cannot be empty!"));
    // The option check ignores letter case, the roles do not: "get" would
    // pass it and then neither send nor receive.
    const bool receives = direction == getRole || direction == bothRoles;
    const bool sends = direction == setRole || direction == bothRoles;
    if (!receives && !sends)
        return error(tr("Unknown direction \"%1\": use one of %2")
                         .arg(direction, QStringList{setRole, getRole, bothRoles}.join(QStringLiteral(", "))));

    setDescription(name);
    // "SET+GET" takes both branches. With "GET" alone no sending link is made here, and with "SET"
    // alone the device is not put on the list of receivers.
    if (receives)
        m_receiveLink = VariableStorage::registerInput(name, this);
    if (sends)
        m_sendLink = VariableStorage::registerOutput(name);
    return true;
}

void RuntimeVariable::deinitialise()
{
    if (const QSharedPointer<VariableConnections> list = m_receiveLink.toStrongRef())
        list->removeConnection(this);
    m_sendLink.clear();
}

// The empty pack serves input() without a value, where the call becomes emitValue(this). The
// strong reference keeps the list alive until emitValue() returns; a link that is null or whose
// list is gone drops the value silently.
template <typename... Value>
void RuntimeVariable::send(const Value&... value)
{
    if (const QSharedPointer<VariableConnections> list = m_sendLink.toStrongRef())
        list->emitValue(value..., this);
}

void RuntimeVariable::input(double value)
{
    send(value);
}

void RuntimeVariable::input(bool value)
{
    send(value);
}

void RuntimeVariable::input(QString value)
{
    send(value);
}

void RuntimeVariable::input(QVariant value)
{
    send(value);
}

void RuntimeVariable::input(int value)
{
    send(value);
}

void RuntimeVariable::input()
{
    send();
}

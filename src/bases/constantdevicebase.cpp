/*
 * Gates a single output action, fireOutput(), behind three occasions: the end of initialisation,
 * an update and a condition. The constructor registers one boolean parameter per switch,
 * initialise() copies them into flags, and the handlers test only those flags. None of the
 * handlers fires before the device counts as initialised.
 */
#include "bases/constantdevicebase.h"

#include <QDebug>

namespace {

// The first key lacks the second "i" of "initialization"; configurations use
// it as written.
const QString emitOnInitialisationKey = QStringLiteral("emitOnInitalization");
const QString emitOnUpdateKey = QStringLiteral("emitOnUpdate");
const QString emitOnConditionTrueKey = QStringLiteral("emitOnConditionTrue");
const QString emitOnConditionFalseKey = QStringLiteral("emitOnConditionFalse");

} // namespace

ConstantDeviceBase::ConstantDeviceBase()
{
    // The name constants serve here and in initialise(), so both sides use the same spelling,
    // including the odd one.
    Param* param = addParam(emitOnInitialisationKey, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Emit on initialization"));
    param->setDescription(tr("Emit constant value immediately after device initialization"));

    param = addParam(emitOnUpdateKey, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Emit on update"));
    param->setDescription(tr("Emit constant value when update signal is received"));

    param = addParam(emitOnConditionTrueKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Emit on condition true"));
    param->setDescription(tr("Emit constant value when condition input becomes true"));

    param = addParam(emitOnConditionFalseKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Emit on condition false"));
    param->setDescription(tr("Emit constant value when condition input becomes false"));
}

ConstantDeviceBase::~ConstantDeviceBase() = default;

bool ConstantDeviceBase::initialise()
{
    // The switches are copied once, so a parameter changed later has no effect here until the next
    // initialise().
    onInitialisation = *getParam(emitOnInitialisationKey);
    onUpdate = *getParam(emitOnUpdateKey);
    onConditionTrue = *getParam(emitOnConditionTrueKey);
    onConditionFalse = *getParam(emitOnConditionFalseKey);
    return true;
}

void ConstantDeviceBase::postInitialisation()
{
    // The manager runs this on failed devices too; a device that did not
    // initialise has nothing valid to emit.
    if (isInitialised() && onInitialisation)
        fireOutput();
}

void ConstantDeviceBase::fireOutput()
{
    // Reached only when a subclass does not override this: the device logs its object name and
    // emits nothing.
    qCritical("%s", qUtf8Printable(objectName() + QStringLiteral(": you should define fireOutput() in derived class")));
}

void ConstantDeviceBase::update()
{
    if (isInitialised() && onUpdate)
        fireOutput();
}

void ConstantDeviceBase::updateCondition(bool condition)
{
    if (!isInitialised())
        return;
    // No earlier condition is remembered: with onConditionTrue set, two calls with true in a row
    // fire twice.
    if ((condition && onConditionTrue) || (!condition && onConditionFalse))
        fireOutput();
}

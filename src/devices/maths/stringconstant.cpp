/*
 * Registers one text parameter, copies its value into the device at initialisation and emits that
 * copy whenever fireOutput() runs, so a parameter changed later shows only after another
 * initialise().
 */
#include "devices/maths/stringconstant.h"

namespace {

const QString constantKey = QStringLiteral("Constant");

} // namespace

StringConstant::StringConstant()
{
    Param* param = addParam(constantKey, QStringLiteral("Abc"), QStringList(), true);
    param->setDisplayName(tr("Constant"));
    param->setDescription(tr("Constant string value to output"));
}

StringConstant::~StringConstant() = default;

bool StringConstant::initialise()
{
    ConstantDeviceBase::initialise();
    m_text = static_cast<QString>(*getParam(constantKey));
    setDescription(m_text);
    return true;
}

void StringConstant::fireOutput()
{
    emit output(m_text);
}

/*
 * Fills the device manager with sixteen types for constants, functions, logic, conversion,
 * conditions, timing and debugging. Each call ties a class, given as the template argument, to the
 * text it is registered under. A new type needs its header included here and a call in the body; a
 * misspelt class fails to compile, while a misspelt text does not.
 */
#include "devicemanager.h"

#include "devices/booleanfunctiondevice.h"
#include "devices/bytearrayfunctiondevice.h"
#include "devices/conditiondevice.h"
#include "devices/constantdevice.h"
#include "devices/converttodoubledevice.h"
#include "devices/converttoint.h"
#include "devices/debugdevice.h"
#include "devices/functiondevice.h"
#include "devices/logicdevicechar.h"
#include "devices/logicdevicedouble.h"
#include "devices/simplefunctiondevice.h"
#include "devices/stringconstant.h"
#include "devices/timerdevice.h"
#include "devices/vectorconstant.h"
#include "devices/vectorfunctiondevice.h"
#include "variantconverter.h"

// The built-in catalogue: one registration per device type, in the order the
// types are listed to hosts.
void DeviceManager::registerBuiltInTypes()
{
    registerDeviceType<TimerDevice>(QStringLiteral("timer"));
    registerDeviceType<DebugDevice>(QStringLiteral("debug"));
    registerDeviceType<ConstantDevice>(QStringLiteral("constant"));
    registerDeviceType<StringConstant>(QStringLiteral("string_constant"));
    registerDeviceType<FunctionDevice>(QStringLiteral("function"));
    registerDeviceType<BooleanFunctionDevice>(QStringLiteral("boolean_function"));
    // This text and the next differ only in their suffix. Swapping them would still compile and
    // would register each class under the other's name.
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    // The text is independent of the class name: ConvertToDoubleDevice is registered as
    // "ConvertToDouble", without its suffix.
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
}

#include "manager/devicemanager.h"

#include "devices/control/accumulatingdevice.h"
#include "devices/control/bandpassfilter.h"
#include "devices/control/counterdevice.h"
#include "devices/control/derivative.h"
#include "devices/control/hysteresisfunction.h"
#include "devices/control/interpolationdevice.h"
#include "devices/control/invertordevice.h"
#include "devices/control/pidcontrollerdevice.h"
#include "devices/control/schmitttrigger.h"
#include "devices/control/shiftregister.h"
#include "devices/control/smoothingdevice.h"
#include "devices/control/statisticsdevice.h"
#include "devices/control/valuevalidatordevice.h"
#include "devices/maths/booleanfunctiondevice.h"
#include "devices/maths/bytearrayfunctiondevice.h"
#include "devices/maths/conditiondevice.h"
#include "devices/maths/constantdevice.h"
#include "devices/maths/converttodoubledevice.h"
#include "devices/maths/converttoint.h"
#include "devices/general/debugdevice.h"
#include "devices/maths/functiondevice.h"
#include "devices/maths/logicdevicechar.h"
#include "devices/maths/logicdevicedouble.h"
#include "devices/maths/simplefunctiondevice.h"
#include "devices/maths/stringconstant.h"
#include "devices/general/timerdevice.h"
#include "devices/maths/vectorconstant.h"
#include "devices/maths/vectorfunctiondevice.h"
#include "model/variantconverter.h"

// The built-in catalogue: one registration per device type, in the order the
// types are listed to hosts.
void DeviceManager::registerBuiltInTypes()
{
    registerDeviceType<TimerDevice>(QStringLiteral("timer"));
    registerDeviceType<DebugDevice>(QStringLiteral("debug"));
    registerDeviceType<InterpolationDevice>(QStringLiteral("interpolation"));
    registerDeviceType<SmoothingDevice>(QStringLiteral("smoothing"));
    registerDeviceType<AccumulatingDevice>(QStringLiteral("accumulating"));
    registerDeviceType<InvertorDevice>(QStringLiteral("invertor"));
    registerDeviceType<ConstantDevice>(QStringLiteral("constant"));
    registerDeviceType<StringConstant>(QStringLiteral("string_constant"));
    registerDeviceType<FunctionDevice>(QStringLiteral("function"));
    registerDeviceType<BooleanFunctionDevice>(QStringLiteral("boolean_function"));
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    registerDeviceType<PidControllerDevice>(QStringLiteral("PID_controller"));
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<BandPassFilter>(QStringLiteral("bandpass_filter"));
    registerDeviceType<Derivative>(QStringLiteral("derivative"));
    registerDeviceType<StatisticsDevice>(QStringLiteral("statistics"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<CounterDevice>(QStringLiteral("Counter"));
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<ShiftRegister>(QStringLiteral("ShiftRegister"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
    registerDeviceType<SchmittTrigger>(QStringLiteral("SchmittTrigger"));
    registerDeviceType<HysteresisFunction>(QStringLiteral("Hysteresis"));
    registerDeviceType<ValueValidatorDevice>(QStringLiteral("ValueValidator"));
}

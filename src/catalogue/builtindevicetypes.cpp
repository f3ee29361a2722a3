#include "manager/devicemanager.h"

#include "devices/maths/booleanfunctiondevice.h"
#include "devices/maths/bytearrayfunctiondevice.h"
#include "devices/maths/conditiondevice.h"
#include "devices/maths/constantdevice.h"
#include "devices/maths/converttodoubledevice.h"
#include "devices/maths/converttoint.h"
#include "devices/general/datetime.h"
#include "devices/general/defaultvalue.h"
#include "devices/general/gotdatadevice.h"
#include "devices/general/logreaderdevice.h"
#include "devices/general/outtabledevice.h"
#include "devices/general/pulsegenerator.h"
#include "devices/general/randomdevice.h"
#include "devices/general/singenerator.h"
#include "devices/general/singleshottimer.h"
#include "devices/general/tablecolumndevice.h"
#include "devices/general/timelinedevice.h"
#include "devices/general/timeperioddevice.h"
#include "devices/general/triggerdevice.h"
#include "devices/general/vectorsingenerator.h"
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
    registerDeviceType<SingleShotTimer>(QStringLiteral("singleShotTimer"));
    registerDeviceType<DebugDevice>(QStringLiteral("debug"));
    registerDeviceType<LogReaderDevice>(QStringLiteral("logreader"));
    registerDeviceType<ConstantDevice>(QStringLiteral("constant"));
    registerDeviceType<StringConstant>(QStringLiteral("string_constant"));
    registerDeviceType<FunctionDevice>(QStringLiteral("function"));
    registerDeviceType<BooleanFunctionDevice>(QStringLiteral("boolean_function"));
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<OutTableDevice>(QStringLiteral("out_table"));
    registerDeviceType<TableColumnDevice>(QStringLiteral("table_column"));
    registerDeviceType<SinGenerator>(QStringLiteral("sin_generator"));
    registerDeviceType<TimelineDevice>(QStringLiteral("timeline"));
    registerDeviceType<TimePeriodDevice>(QStringLiteral("time_period"));
    registerDeviceType<PulseGenerator>(QStringLiteral("pulse_generator"));
    registerDeviceType<DateTime>(QStringLiteral("datetime"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    registerDeviceType<TriggerDevice>(QStringLiteral("EmitOnEvent"));
    registerDeviceType<GotDataDevice>(QStringLiteral("ConvertToEvent"));
    registerDeviceType<DefaultValue>(QStringLiteral("default_value"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<VectorSinGenerator>(QStringLiteral("VectorSinGenerator"));
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
    registerDeviceType<RandomDevice>(QStringLiteral("Random"));
}

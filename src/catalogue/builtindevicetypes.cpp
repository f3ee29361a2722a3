#include "manager/devicemanager.h"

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
#include "devices/modbus/modbusregister.h"
#include "devices/serial/modemdevice.h"
#include "devices/serial/serialdevice.h"
#include "devices/serial/serialdevicenative.h"
#include "devices/maths/vectorconstant.h"
#include "devices/maths/vectorfunctiondevice.h"
#include "devices/text/arraychunksize.h"
#include "devices/text/arraytovector.h"
#include "devices/text/fillvalues.h"
#include "devices/text/findinstr.h"
#include "devices/text/removestr.h"
#include "devices/text/strarg.h"
#include "devices/text/strsplit.h"
#include "devices/text/strtonumber.h"
#include "devices/text/subarray.h"
#include "devices/text/tobytearray.h"
#include "model/variantconverter.h"

// The built-in catalogue: one registration per device type, in the order the
// types are listed to hosts.
void DeviceManager::registerBuiltInTypes()
{
    registerDeviceType<TimerDevice>(QStringLiteral("timer"));
    registerDeviceType<DebugDevice>(QStringLiteral("debug"));
    registerDeviceType<SerialDevice>(QStringLiteral("serial"));
    registerDeviceType<ConstantDevice>(QStringLiteral("constant"));
    registerDeviceType<StringConstant>(QStringLiteral("string_constant"));
    registerDeviceType<FunctionDevice>(QStringLiteral("function"));
    registerDeviceType<BooleanFunctionDevice>(QStringLiteral("boolean_function"));
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    registerDeviceType<ToByteArray>(QStringLiteral("ConvertToByteArray"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    registerDeviceType<ArrayToVector>(QStringLiteral("ByteArrayToVector"));
    registerDeviceType<ArrayChunkSize>(QStringLiteral("array_chunk_size"));
    registerDeviceType<SubArray>(QStringLiteral("sub_array"));
    registerDeviceType<FillValues>(QStringLiteral("fill_values"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
    registerDeviceType<StrToNumber>(QStringLiteral("StrToNumber"));
    registerDeviceType<FindInStr>(QStringLiteral("FindInStr"));
    registerDeviceType<StrSplit>(QStringLiteral("StrSplit"));
    registerDeviceType<StrArg>(QStringLiteral("StrArg"));
    registerDeviceType<RemoveStr>(QStringLiteral("RemoveStr"));
    registerDeviceType<ModbusRegister>(QStringLiteral("ModbusRegister"));
    registerDeviceType<ModemDevice>(QStringLiteral("ModemDevice"));
    registerDeviceType<SerialDeviceNative>(QStringLiteral("serial_native"));
}

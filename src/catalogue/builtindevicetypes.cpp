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
#include "devices/maths/vectorconstant.h"
#include "devices/maths/vectorfunctiondevice.h"
#include "devices/spectral/complexcompose.h"
#include "devices/spectral/complexdecompose.h"
#include "devices/spectral/detectfrequency.h"
#include "devices/spectral/fftdevice.h"
#include "devices/spectral/fftfilter.h"
#include "devices/spectral/ifftdevice.h"
#include "devices/spectral/shiftfrequency.h"
#include "devices/vectors/centerofgravity.h"
#include "devices/vectors/derivativedevice.h"
#include "devices/vectors/downsampling.h"
#include "devices/vectors/edgedetector.h"
#include "devices/vectors/leastsquaremethod.h"
#include "devices/vectors/peakdetector.h"
#include "devices/vectors/pulsewidth.h"
#include "devices/vectors/rangepassfilter.h"
#include "devices/vectors/zerocrossingcount.h"
#include "model/variantconverter.h"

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
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<RangePassFilter>(QStringLiteral("RangePass"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    registerDeviceType<FFTDevice>(QStringLiteral("fft"));
    registerDeviceType<IFFTDevice>(QStringLiteral("ifft"));
    registerDeviceType<FFTFilter>(QStringLiteral("FftFilter"));
    registerDeviceType<ComplexDecompose>(QStringLiteral("complex_decompose"));
    registerDeviceType<DerivativeDevice>(QStringLiteral("dx_di"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<CenterOfGravity>(QStringLiteral("CenterOfGravity"));
    registerDeviceType<PeakDetector>(QStringLiteral("PeakDetector"));
    registerDeviceType<PulseWidth>(QStringLiteral("PulseWidth"));
    registerDeviceType<ZeroCrossingCount>(QStringLiteral("ZeroCrossingCount"));
    registerDeviceType<ShiftFrequency>(QStringLiteral("ShiftFreqency"));
    registerDeviceType<DetectFrequency>(QStringLiteral("DetectFreqency"));
    registerDeviceType<LeastSquareMethod>(QStringLiteral("LeastSquareMethod"));
    registerDeviceType<ComplexCompose>(QStringLiteral("ComplexCompose"));
    registerDeviceType<DownSampling>(QStringLiteral("DownSampling"));
    registerDeviceType<EdgeDetector>(QStringLiteral("EdgeDetector"));
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
}

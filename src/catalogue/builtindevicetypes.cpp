/*
 * Fills the device manager with a wide set of types: sources, filters, maths, text and vector
 * processing, buses, networking, scripting and host access. The body is one straight run of 119
 * calls with no condition, so what is registered does not depend on platform or settings here.
 * Each call joins a class, which the compiler checks, to a text, which it does not. No class and
 * no text occurs twice in the run, and a new entry should keep it so. Adding a type takes an
 * include here and one call, whose place in the run sets its place in the list.
 */
#include "manager/devicemanager.h"

#include "devices/can/candevice.h"
#include "devices/can/canemgdevice.h"
#include "devices/can/canfilter.h"
#include "devices/can/caninterface.h"
#include "devices/can/canmessage.h"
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
#include "devices/filters/averagefilter.h"
#include "devices/filters/exponentialfilterdevice.h"
#include "devices/filters/medianfilterdevice.h"
#include "devices/filters/picewisetransformationdevice.h"
#include "devices/filters/polynomedevice.h"
#include "devices/filters/scalingdevice.h"
#include "devices/filters/splinedevice.h"
#include "devices/general/datetime.h"
#include "devices/general/debugdevice.h"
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
#include "devices/general/timerdevice.h"
#include "devices/general/triggerdevice.h"
#include "devices/general/vectorsingenerator.h"
#include "devices/host/keyboardkey.h"
#include "devices/host/runprocess.h"
#include "devices/host/systemmemory.h"
#include "devices/instruments/audioinput.h"
#include "devices/instruments/bucketlinkage.h"
#include "devices/instruments/densimeterdevice.h"
#include "devices/instruments/rotaxdevice.h"
#include "devices/instruments/slurrydevice.h"
#include "devices/instruments/tachometer.h"
#include "devices/lineprotocols/adcdevice.h"
#include "devices/lineprotocols/binarymessage.h"
#include "devices/lineprotocols/canbusinputmessage.h"
#include "devices/lineprotocols/canbusoutputmessage.h"
#include "devices/lineprotocols/i7065device.h"
#include "devices/lineprotocols/lir916.h"
#include "devices/maths/booleanfunctiondevice.h"
#include "devices/maths/bytearrayfunctiondevice.h"
#include "devices/maths/conditiondevice.h"
#include "devices/maths/constantdevice.h"
#include "devices/maths/converttodoubledevice.h"
#include "devices/maths/converttoint.h"
#include "devices/maths/functiondevice.h"
#include "devices/maths/logicdevicechar.h"
#include "devices/maths/logicdevicedouble.h"
#include "devices/maths/simplefunctiondevice.h"
#include "devices/maths/stringconstant.h"
#include "devices/maths/vectorconstant.h"
#include "devices/maths/vectorfunctiondevice.h"
#include "devices/modbus/modbusdevice.h"
#include "devices/modbus/modbusfilterdevice.h"
#include "devices/modbus/modbusregister.h"
#include "devices/navigation/aisdevice.h"
#include "devices/navigation/gpsdevice.h"
#include "devices/navigation/nmeagenerator.h"
#include "devices/network/httppost.h"
#include "devices/network/tcpclientdevice.h"
#include "devices/network/tcpserverdevice.h"
#include "devices/network/udpclientdevice.h"
#include "devices/network/udpserverdevice.h"
#include "devices/routing/channeldevice.h"
#include "devices/routing/namedchanneldevice.h"
#include "devices/routing/routerdevice.h"
#include "devices/scripting/qmldevice.h"
#include "devices/scripting/runtimevariable.h"
#include "devices/scripting/storedvariable.h"
#include "devices/serial/modemdevice.h"
#include "devices/serial/serialdevice.h"
#include "devices/serial/serialdevicenative.h"
#include "devices/frequency/complexcompose.h"
#include "devices/frequency/complexdecompose.h"
#include "devices/frequency/detectfrequency.h"
#include "devices/frequency/fftdevice.h"
#include "devices/frequency/fftfilter.h"
#include "devices/frequency/ifftdevice.h"
#include "devices/frequency/shiftfrequency.h"
#include "devices/system/runconfig.h"
#include "devices/system/setparamdevice.h"
#include "devices/system/systemdevice.h"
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
    // Being first in the run, "system" heads the list; inserting a call above it would move every
    // other type down by one.
    registerDeviceType<SystemDevice>(QStringLiteral("system"));
    registerDeviceType<SystemMemory>(QStringLiteral("system_memory"));
    // The other variable type, "stored_variable", is a class of its own and comes fifty calls
    // later, so related types are not always neighbours.
    registerDeviceType<RuntimeVariable>(QStringLiteral("runtime_variable"));
    // The first of the sixteen types that src/builtindevicetypes.cpp registers too, with the same
    // class names and texts and in the same relative order. Both files define this same method, so
    // one program can link only one of them.
    registerDeviceType<TimerDevice>(QStringLiteral("timer"));
    // This is the one text that starts with a small letter and has capitals inside; the others are
    // snake_case, a single word, or start with a capital.
    registerDeviceType<SingleShotTimer>(QStringLiteral("singleShotTimer"));
    registerDeviceType<DebugDevice>(QStringLiteral("debug"));
    registerDeviceType<ScalingDevice>(QStringLiteral("scaling"));
    // SerialDevice and SerialDeviceNative are separate classes, registered as "serial" and
    // "serial_native"; both are present at once, and neither stands in for the other.
    registerDeviceType<SerialDevice>(QStringLiteral("serial"));
    registerDeviceType<AdcDevice>(QStringLiteral("adc"));
    registerDeviceType<KeyboardKey>(QStringLiteral("keyboard_key"));
    // NamedChannelDevice has its own entry, "NamedChannel", further down, so a change to this line
    // does not touch it.
    registerDeviceType<ChannelDevice>(QStringLiteral("channel"));
    registerDeviceType<GpsDevice>(QStringLiteral("gps"));
    registerDeviceType<AISDevice>(QStringLiteral("ais"));
    registerDeviceType<InterpolationDevice>(QStringLiteral("interpolation"));
    registerDeviceType<SmoothingDevice>(QStringLiteral("smoothing"));
    // The class name itself starts with a small letter, and the template argument must match that
    // case exactly.
    registerDeviceType<i7065device>(QStringLiteral("i7065"));
    registerDeviceType<TachometerDevice>(QStringLiteral("tachometer"));
    registerDeviceType<SlurryDevice>(QStringLiteral("slurry"));
    registerDeviceType<ModbusDevice>(QStringLiteral("modbus"));
    // Written as one word, like "logreader", "medianfilter" and "exponentialfilter", whereas
    // "average_filter" and "bandpass_filter" have an underscore. The form of one text does not
    // predict another.
    registerDeviceType<ModbusFilterDevice>(QStringLiteral("modbusfilter"));
    registerDeviceType<Lir916>(QStringLiteral("lir916"));
    registerDeviceType<LogReaderDevice>(QStringLiteral("logreader"));
    registerDeviceType<MedianFilterDevice>(QStringLiteral("medianfilter"));
    registerDeviceType<AccumulatingDevice>(QStringLiteral("accumulating"));
    registerDeviceType<DensimeterDevice>(QStringLiteral("densimeter"));
    // The two "canbus_msg" types come from the line protocol headers; the types near the end whose
    // texts start with "Can" come from the CAN headers and are different classes.
    registerDeviceType<CanbusInputMessage>(QStringLiteral("canbus_msg_in"));
    registerDeviceType<CanbusOutputMessage>(QStringLiteral("canbus_msg_out"));
    registerDeviceType<BinaryMessage>(QStringLiteral("binary_message"));
    registerDeviceType<InvertorDevice>(QStringLiteral("invertor"));
    registerDeviceType<ConstantDevice>(QStringLiteral("constant"));
    registerDeviceType<StringConstant>(QStringLiteral("string_constant"));
    registerDeviceType<FunctionDevice>(QStringLiteral("function"));
    registerDeviceType<BooleanFunctionDevice>(QStringLiteral("boolean_function"));
    // The operand type shows only in the suffix of this text and the next. Exchanging the suffixes
    // would compile and register each class under the other's name.
    registerDeviceType<LogicDeviceDouble>(QStringLiteral("logic_function_double"));
    registerDeviceType<LogicDeviceChar>(QStringLiteral("logic_function_char"));
    registerDeviceType<PidControllerDevice>(QStringLiteral("PID_controller"));
    registerDeviceType<PolynomeDevice>(QStringLiteral("Polynome"));
    registerDeviceType<ConvertToInt>(QStringLiteral("ConvertToInt"));
    registerDeviceType<ConvertToDoubleDevice>(QStringLiteral("ConvertToDouble"));
    // Class and text differ by more than a suffix here: ToByteArray is registered as
    // "ConvertToByteArray", in line with "ConvertToInt" and "ConvertToDouble". A search for one
    // does not find the other.
    registerDeviceType<ToByteArray>(QStringLiteral("ConvertToByteArray"));
    registerDeviceType<PicewiseTransformationDevice>(QStringLiteral("picewise_transformation"));
    registerDeviceType<ExponentialFilterDevice>(QStringLiteral("exponentialfilter"));
    // The client types use snake_case, while their counterparts further down are "TcpServer" and
    // "UdpServer".
    registerDeviceType<TcpClientDevice>(QStringLiteral("tcp_client"));
    registerDeviceType<UdpClientDevice>(QStringLiteral("udp_client"));
    registerDeviceType<HttpPost>(QStringLiteral("http_post"));
    registerDeviceType<ConditionDevice>(QStringLiteral("condition"));
    registerDeviceType<OutTableDevice>(QStringLiteral("out_table"));
    registerDeviceType<TableColumnDevice>(QStringLiteral("table_column"));
    registerDeviceType<AverageFilter>(QStringLiteral("average_filter"));
    // Not to be confused with "RangePass", which registers RangePassFilter from the vector
    // headers; this class comes from the control headers.
    registerDeviceType<BandPassFilter>(QStringLiteral("bandpass_filter"));
    // Derivative and DerivativeDevice are two classes. This one takes the text "derivative", and
    // the other is registered as "dx_di", so the similar class names must not be exchanged.
    registerDeviceType<Derivative>(QStringLiteral("derivative"));
    // VectorSinGenerator is a separate type with its own text, "VectorSinGenerator", later in the
    // run.
    registerDeviceType<SinGenerator>(QStringLiteral("sin_generator"));
    registerDeviceType<StoredVariable>(QStringLiteral("stored_variable"));
    registerDeviceType<RotaxDevice>(QStringLiteral("rotax"));
    registerDeviceType<TimelineDevice>(QStringLiteral("timeline"));
    registerDeviceType<TimePeriodDevice>(QStringLiteral("time_period"));
    registerDeviceType<StatisticsDevice>(QStringLiteral("statistics"));
    registerDeviceType<RangePassFilter>(QStringLiteral("RangePass"));
    registerDeviceType<RunProcess>(QStringLiteral("run_process"));
    registerDeviceType<PulseGenerator>(QStringLiteral("pulse_generator"));
    registerDeviceType<DateTime>(QStringLiteral("datetime"));
    registerDeviceType<VectorConstant>(QStringLiteral("vector_constant"));
    // The text says more than the class name: ArrayToVector is registered as "ByteArrayToVector".
    registerDeviceType<ArrayToVector>(QStringLiteral("ByteArrayToVector"));
    // The text shares no word with the class: TriggerDevice becomes "EmitOnEvent", and
    // GotDataDevice on the next line becomes "ConvertToEvent". Renaming either class would leave
    // its text as it is.
    registerDeviceType<TriggerDevice>(QStringLiteral("EmitOnEvent"));
    registerDeviceType<GotDataDevice>(QStringLiteral("ConvertToEvent"));
    registerDeviceType<DefaultValue>(QStringLiteral("default_value"));
    registerDeviceType<AudioInput>(QStringLiteral("audio_input"));
    registerDeviceType<ArrayChunkSize>(QStringLiteral("array_chunk_size"));
    registerDeviceType<RunConfig>(QStringLiteral("run_config"));
    registerDeviceType<SplineDevice>(QStringLiteral("spline"));
    registerDeviceType<SetParamDevice>(QStringLiteral("set_param"));
    registerDeviceType<FFTDevice>(QStringLiteral("fft"));
    registerDeviceType<IFFTDevice>(QStringLiteral("ifft"));
    // The class has "FFT" in capitals but the text has "Fft", while the two transforms just before
    // it are registered in small letters.
    registerDeviceType<FFTFilter>(QStringLiteral("FftFilter"));
    registerDeviceType<SubArray>(QStringLiteral("sub_array"));
    registerDeviceType<FillValues>(QStringLiteral("fill_values"));
    // Its counterpart ComplexCompose is registered some lines later, under "ComplexCompose" rather
    // than in snake_case.
    registerDeviceType<ComplexDecompose>(QStringLiteral("complex_decompose"));
    registerDeviceType<DerivativeDevice>(QStringLiteral("dx_di"));
    registerDeviceType<VectorFunctionDevice>(QStringLiteral("vector_function"));
    registerDeviceType<CenterOfGravity>(QStringLiteral("CenterOfGravity"));
    registerDeviceType<PeakDetector>(QStringLiteral("PeakDetector"));
    registerDeviceType<PulseWidth>(QStringLiteral("PulseWidth"));
    registerDeviceType<ZeroCrossingCount>(QStringLiteral("ZeroCrossingCount"));
    registerDeviceType<ShiftFrequency>(QStringLiteral("ShiftFreqency"));
    registerDeviceType<DetectFrequency>(QStringLiteral("DetectFreqency"));
    registerDeviceType<CounterDevice>(QStringLiteral("Counter"));
    registerDeviceType<LeastSquareMethod>(QStringLiteral("LeastSquareMethod"));
    registerDeviceType<ComplexCompose>(QStringLiteral("ComplexCompose"));
    registerDeviceType<DownSampling>(QStringLiteral("DownSampling"));
    registerDeviceType<VectorSinGenerator>(QStringLiteral("VectorSinGenerator"));
    registerDeviceType<EdgeDetector>(QStringLiteral("EdgeDetector"));
    registerDeviceType<NmeaGenerator>(QStringLiteral("NmeaGenerator"));
    registerDeviceType<QmlDevice>(QStringLiteral("QmlDevice"));
    // The one device class here whose header is included from the model folder instead of a
    // devices folder.
    registerDeviceType<VariantConverter>(QStringLiteral("VariantConverter"));
    // "Bytearray" has a small "a" here, unlike "ConvertToByteArray" and "ByteArrayToVector"; the
    // class name is spelt the same way.
    registerDeviceType<BytearrayFunctionDevice>(QStringLiteral("BytearrayFunction"));
    registerDeviceType<ShiftRegister>(QStringLiteral("ShiftRegister"));
    registerDeviceType<SimpleFunctionDevice>(QStringLiteral("SimpleFunction"));
    registerDeviceType<NamedChannelDevice>(QStringLiteral("NamedChannel"));
    registerDeviceType<TcpServerDevice>(QStringLiteral("TcpServer"));
    registerDeviceType<UdpServerDevice>(QStringLiteral("UdpServer"));
    // A different class from TriggerDevice, which is registered as "EmitOnEvent".
    registerDeviceType<SchmittTrigger>(QStringLiteral("SchmittTrigger"));
    registerDeviceType<RandomDevice>(QStringLiteral("Random"));
    registerDeviceType<StrToNumber>(QStringLiteral("StrToNumber"));
    registerDeviceType<FindInStr>(QStringLiteral("FindInStr"));
    registerDeviceType<StrSplit>(QStringLiteral("StrSplit"));
    registerDeviceType<BucketLinkage>(QStringLiteral("BucketLinkage"));
    registerDeviceType<StrArg>(QStringLiteral("StrArg"));
    registerDeviceType<RemoveStr>(QStringLiteral("RemoveStr"));
    // The third Modbus type, far from "modbus" and "modbusfilter" and in another letter style.
    registerDeviceType<ModbusRegister>(QStringLiteral("ModbusRegister"));
    // The suffix "Device" stays in this text, as in "QmlDevice" and "CanDevice", but is dropped in
    // "Router" and "ValueValidator" just below. Copy the text itself instead of deriving it from
    // the class.
    registerDeviceType<ModemDevice>(QStringLiteral("ModemDevice"));
    registerDeviceType<RouterDevice>(QStringLiteral("Router"));
    registerDeviceType<HysteresisFunction>(QStringLiteral("Hysteresis"));
    registerDeviceType<ValueValidatorDevice>(QStringLiteral("ValueValidator"));
    registerDeviceType<SerialDeviceNative>(QStringLiteral("serial_native"));
    // The last five calls register the types from the CAN headers, and each text equals its class
    // name.
    registerDeviceType<CanInterface>(QStringLiteral("CanInterface"));
    registerDeviceType<CanFilter>(QStringLiteral("CanFilter"));
    registerDeviceType<CanDevice>(QStringLiteral("CanDevice"));
    registerDeviceType<CanMessage>(QStringLiteral("CanMessage"));
    // A call added after this one leaves the order of the existing types unchanged.
    registerDeviceType<CanEmgDevice>(QStringLiteral("CanEmgDevice"));
}

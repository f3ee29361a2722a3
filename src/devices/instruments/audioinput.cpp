/*
 * Opens the audio input whose name is configured and passes its captured bytes on as a signal.
 * initialise() looks the name up among the host's inputs, settles a format and starts a
 * QAudioInput that writes into an Audio::AudioData sink; the sink calls inputData(), which emits
 * output(). Failures at the start are returned as errors, later ones arrive through
 * onCaptureStateChanged(). release() undoes the set-up before a new start, on deinitialise() and
 * on destruction.
 */
#include "devices/instruments/audioinput.h"

#include <QAudioInput>
#include <QDebug>

namespace {

const QString inputKey = QStringLiteral("input");

QString describe(const QAudioFormat& format)
{
    const QString type = format.sampleType() == QAudioFormat::SignedInt ? QStringLiteral("signed")
                         : format.sampleType() == QAudioFormat::UnSignedInt ? QStringLiteral("unsigned")
                         : format.sampleType() == QAudioFormat::Float ? QStringLiteral("float")
                                                                      : QStringLiteral("unknown");
    const QString order = format.byteOrder() == QAudioFormat::LittleEndian ? QStringLiteral("little-endian")
                                                                           : QStringLiteral("big-endian");
    return QStringLiteral("%1 Hz, %2 channel(s), %3-bit %4 %5, %6")
        .arg(format.sampleRate())
        .arg(format.channelCount())
        .arg(format.sampleSize())
        .arg(type, order, format.codec());
}

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("no error");
    case QAudio::OpenError:
        return QStringLiteral("the input could not be opened");
    case QAudio::IOError:
        return QStringLiteral("reading from the input failed");
    case QAudio::UnderrunError:
        return QStringLiteral("the data did not come fast enough");
    case QAudio::FatalError:
        return QStringLiteral("the audio system failed");
    }
    // Reached for a value outside the enumerators, as the switch has no default.
    return QStringLiteral("unknown error");
}

} // namespace

AudioInput::AudioInput()
{
    addParam(inputKey, QString(), availableInputDevices().keys(), true);
}

AudioInput::~AudioInput()
{
    // Members are destroyed before QObject deletes its children, so without this call the sink
    // would be gone while the capture that writes into it still existed.
    release();
}

QAudioFormat AudioInput::requestedFormat()
{
    // With these values one second of sound is 3000 * 1 * 2 = 6000 bytes.
    QAudioFormat format;
    format.setSampleRate(3000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}

QMap<QString, QAudioDeviceInfo> AudioInput::availableInputDevices()
{
    QMap<QString, QAudioDeviceInfo> devices;
    for (const QAudioDeviceInfo& info : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        // Without a sound server the audio system lists a nameless
        // placeholder that no configuration can name.
        if (info.isNull() || info.deviceName().isEmpty())
            continue;
        devices.insert(info.deviceName(), info);
    }
    return devices;
}

bool AudioInput::initialise()
{
    // A repeated initialise() must not leave the former capture running beside the new one.
    release();
    // Read afresh, so that an input that appeared after construction passes
    // the option check and can be chosen.
    const QMap<QString, QAudioDeviceInfo> devices = availableInputDevices();
    Param* input = getParam(inputKey);
    input->setOptions(devices.keys());
    m_inputName = QString(*input);

    const auto found = devices.constFind(m_inputName);
    if (found == devices.cend())
        return error(tr("Can't find input %0").arg(m_inputName));
    const QAudioDeviceInfo& info = found.value();

    QAudioFormat format = requestedFormat();
    if (!info.isFormatSupported(format)) {
        qWarning("AudioInput: Default format not supported - trying to use nearest");
        // The capture goes ahead with the nearest format; the comparison after the start reports
        // the difference.
        format = info.nearestFormat(format);
        qWarning().noquote() << QStringLiteral("            sample rate= %1").arg(format.sampleRate());
    }

    m_sink = std::make_unique<Audio::AudioData>([this](const char* data, qint64 len) { return inputData(data, len); });
    // QIODevice::write() refuses a device that is not open for writing, so the sink is opened
    // before the capture starts.
    m_sink->open(QIODevice::WriteOnly);
    m_capture = new QAudioInput(info, format, this);
    m_capture->start(m_sink.get());
    // This overload of start() returns nothing, so a failure shows in error(). The reason is read
    // before release() clears m_capture.
    if (m_capture->error() != QAudio::NoError) {
        const QString reason = describe(m_capture->error());
        release();
        return error(tr("Audio input %0 cannot capture: %1").arg(m_inputName, reason));
    }
    // Connected only now: a failed start is reported above, once.
    connect(m_capture, &QAudioInput::stateChanged, this, &AudioInput::onCaptureStateChanged);

    // Receivers must learn that the bytes are not in the format they expect.
    if (format != requestedFormat())
        return alert(tr("Audio input %0 does not offer the requested format and captures %1 instead")
                         .arg(m_inputName, describe(format)));
    return true;
}

void AudioInput::deinitialise()
{
    release();
}

qint64 AudioInput::inputData(const char* data, qint64 len)
{
    // QByteArray copies the bytes, so a receiver on a queued connection still has them after the
    // buffer behind data is reused.
    emit output(QByteArray(data, int(len)));
    return len;
}

void AudioInput::onCaptureStateChanged(QAudio::State state)
{
    // Idle, suspended and active states pass silently, and so does a stop without an error.
    if (state != QAudio::StoppedState || !m_capture || m_capture->error() == QAudio::NoError)
        return;
    alert(tr("Audio input %0 stopped: %1").arg(m_inputName, describe(m_capture->error())));
    // Capture and sink stay allocated here, because m_capture is the sender of the signal being
    // handled; the next release() frees them.
    if (isInitialised() && getState() != Warning)
        setState(Warning);
}

void AudioInput::release()
{
    // The pointer is cleared after deletion, so a second call, or one before any start, finds
    // nothing to do.
    if (m_capture) {
        // A stop of our own is no failure to report.
        disconnect(m_capture, nullptr, this, nullptr);
        m_capture->stop();
        delete m_capture;
        m_capture = nullptr;
    }
    m_sink.reset();
}

#pragma once

#include "devices/instruments/audiodata.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QMap>

#include <memory>

class QAudioInput;

/// Captures sound from one of the host's audio inputs, chosen by name, and
/// emits the raw PCM bytes chunk by chunk as the audio system delivers them.
class QUARN_EXPORT AudioInput : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AudioInput)
public:
    AudioInput();
    ~AudioInput() override;

    bool initialise() override;
    void deinitialise() override;

    /// What every input is asked for: 16-bit signed little-endian mono PCM at 3000 Hz.
    static QAudioFormat requestedFormat();
    /// The host's named audio inputs by name; of two with one name the later listed.
    static QMap<QString, QAudioDeviceInfo> availableInputDevices();

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAudio); }

signals:
    void output(QByteArray output);

private:
    /// The sink's callback: every chunk goes out as it came in.
    qint64 inputData(const char* data, qint64 len);
    void onCaptureStateChanged(QAudio::State state);
    /// Stops the capture and releases it, then the sink.
    void release();

    QString m_inputName;
    std::unique_ptr<Audio::AudioData> m_sink;
    // A child of the device as well; released before the sink it writes into.
    QAudioInput* m_capture = nullptr;
};

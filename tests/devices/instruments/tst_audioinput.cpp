#include "devices/instruments/audioinput.h"
#include "model/zoevents.h"
#include "pulseaudioserver.h"
#include "testenvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

/// How long a capture may take to deliver what a test waits for on a loaded machine.
constexpr int captureWaitMs = 30000;
constexpr int bytesPerSecond = 3000 * 2;

const QString sineSource = QStringLiteral("sine440");

class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    EventLog() { ZoEvents::registerEventListener(this); }
    ~EventLog() override { ZoEvents::removeEventListener(this); }
    /// The texts of the events of one level, in order.
    QStringList texts(ZoEvent::Level level) const { return m_texts.value(level); }

public slots:
    void onEventReceived(ZoEvent event) override { m_texts[event.level] << event.text; }

private:
    QMap<ZoEvent::Level, QStringList> m_texts;
};

/// Everything a device emits, joined.
class Recorder
{
public:
    explicit Recorder(AudioInput& device)
    {
        QObject::connect(&device, &AudioInput::output, &m_context,
                         [this](const QByteArray& chunk) { m_data += chunk; });
    }

    const QByteArray& data() const { return m_data; }

private:
    QObject m_context;
    QByteArray m_data;
};

/// The frequency of the 16-bit little-endian mono samples from their rising
/// zero crossings, placed between samples by linear interpolation.
double frequencyOf(const QByteArray& bytes, int sampleRate)
{
    const int count = bytes.size() / 2;
    const auto sample = [&](int i) { return double(qFromLittleEndian<qint16>(bytes.constData() + 2 * i)); };
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (int i = 1; i < count; ++i) {
        const double before = sample(i - 1);
        const double after = sample(i);
        if (before >= 0 || after < 0)
            continue;
        const double at = (i - 1) + (-before) / (after - before);
        if (crossings == 0)
            first = at;
        last = at;
        ++crossings;
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) / ((last - first) / sampleRate);
}

} // namespace

class TestAudioInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void inputsAreListedByName();
    void capturesMonoSixteenBitAt3000Hz();
    void reinitialisingCapturesAgain();
    void missingInputFails_data();
    void missingInputFails();
    void inputAddedAfterConstructionCanBeChosen();
    void inputThatCannotCaptureFails();
    void failureWhileCapturingIsReported();

private:
    void startCapture(AudioInput& device, const QString& input = sineSource);

    QuarnTest::PulseAudioServer m_server;
    QTemporaryDir m_alsaDir;
};

void TestAudioInput::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // ALSA lists one input of its own, on a sound card that is not there,
    // instead of the machine's configuration.
    const QString alsaConfig = m_alsaDir.filePath(QStringLiteral("asound.conf"));
    QFile file(alsaConfig);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("pcm.nocard {\n"
               "    type hw\n"
               "    card 99\n"
               "    hint { show on description \"an input on a missing sound card\" }\n"
               "}\n");
    file.close();
    // Both for this process only, and before the audio system is first asked.
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsaConfig));
    qputenv("PULSE_SERVER", m_server.address().toUtf8());
}

void TestAudioInput::startCapture(AudioInput& device, const QString& input)
{
    device.setObjectName(QStringLiteral("audio"));
    device.setParam(QStringLiteral("input"), input);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QCOMPARE(device.getState(), BaseDevice::Working);
}

void TestAudioInput::inputsAreListedByName()
{
    AudioInput device;
    const QStringList options = device.getParam(QStringLiteral("input"))->options();
    QVERIFY2(options.contains(sineSource), qPrintable(options.join(QLatin1Char(' '))));
    QVERIFY(options.contains(QStringLiteral("nullsink.monitor")));
    QVERIFY(!options.contains(QString()));
    QStringList sorted = options;
    sorted.sort();
    QCOMPARE(options, sorted);
}

// The format shows in the samples themselves: read as 16-bit mono at 3000 Hz
// they carry the source's 440 Hz only when that is what was captured (two
// channels would halve it, another rate scale it). How fast the bytes come is
// no measure: the sound server hands over seconds of sound at once, and on a
// loaded machine it may hand a block over late or lose it.
void TestAudioInput::capturesMonoSixteenBitAt3000Hz()
{
    AudioInput device;
    Recorder recorder(device);
    startCapture(device);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.data().size() >= 4 * bytesPerSecond, captureWaitMs);

    QCOMPARE(recorder.data().size() % 2, 0);
    const double frequency = frequencyOf(recorder.data(), 3000);
    QVERIFY2(std::abs(frequency - 440) <= 2, qPrintable(QStringLiteral("%1 Hz").arg(frequency)));
}

void TestAudioInput::reinitialisingCapturesAgain()
{
    AudioInput device;
    QSignalSpy spy(&device, &AudioInput::output);
    startCapture(device);
    QVERIFY(spy.wait(captureWaitMs));

    device._deinitialise();
    QCoreApplication::processEvents();
    spy.clear();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);

    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 2, captureWaitMs);
}

void TestAudioInput::missingInputFails_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty default") << QString();
    QTest::newRow("unknown name") << QStringLiteral("sine441");
    // The option check ignores letter case; the lookup does not.
    QTest::newRow("letter case differs") << QStringLiteral("SINE440");
}

void TestAudioInput::missingInputFails()
{
    QFETCH(QString, input);
    EventLog events;
    AudioInput device;
    QSignalSpy spy(&device, &AudioInput::output);
    device.setObjectName(QStringLiteral("audio"));
    device.setParam(QStringLiteral("input"), input);

    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QTRY_COMPARE_WITH_TIMEOUT(events.texts(ZoEvent::Error).value(0), QStringLiteral("Can't find input ") + input,
                              captureWaitMs);
    QCOMPARE(spy.count(), 0);
}

void TestAudioInput::inputAddedAfterConstructionCanBeChosen()
{
    AudioInput device;
    QVERIFY2(m_server.loadSineSource(QStringLiteral("late"), 220), qPrintable(m_server.errorString()));
    // The audio system learns of the new source by a notice from the server.
    QTRY_VERIFY_WITH_TIMEOUT(AudioInput::availableInputDevices().contains(QStringLiteral("late")), captureWaitMs);

    QSignalSpy spy(&device, &AudioInput::output);
    startCapture(device, QStringLiteral("late"));
    QVERIFY(spy.wait(captureWaitMs));
}

// An input that cannot be opened offers no format either: the nearest one is
// tried, and the initialisation fails instead of capturing nothing.
void TestAudioInput::inputThatCannotCaptureFails()
{
    AudioInput device;
    QSignalSpy spy(&device, &AudioInput::output);
    device.setObjectName(QStringLiteral("audio"));
    device.setParam(QStringLiteral("input"), QStringLiteral("nocard"));
    QTest::ignoreMessage(QtWarningMsg, "AudioInput: Default format not supported - trying to use nearest");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^            sample rate= [0-9]+$")));

    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QCOMPARE(device.getError(), QStringLiteral("Audio input nocard cannot capture: the input could not be opened"));
    QCOMPARE(spy.count(), 0);
}

// Kills the server: keep this the last test.
void TestAudioInput::failureWhileCapturingIsReported()
{
    EventLog events;
    AudioInput device;
    QSignalSpy spy(&device, &AudioInput::output);
    startCapture(device);
    QVERIFY(spy.wait(captureWaitMs));

    m_server.kill();
    QTRY_COMPARE_WITH_TIMEOUT(device.getState(), BaseDevice::Warning, captureWaitMs);
    QVERIFY2(device.getError().startsWith(QStringLiteral("Audio input sine440 stopped: ")),
             qPrintable(device.getError()));
    QTRY_VERIFY_WITH_TIMEOUT(events.texts(ZoEvent::Alert).contains(device.getError()), captureWaitMs);
}

QUARN_TEST_MAIN(TestAudioInput)
#include "tst_audioinput.moc"

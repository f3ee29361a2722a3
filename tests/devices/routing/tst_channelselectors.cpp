// The numbered and the named channel selectors, driven directly.

#include "devices/routing/channeldevice.h"
#include "devices/routing/namedchanneldevice.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

/// One call of a selector's slot, described by its argument types.
struct Call
{
    // Null and empty differ here: a null channel means an input without a channel argument, while
    // "" is a channel whose name is empty.
    QString channel;
    // The stored type picks the overload to call, and an invalid value stands for input() without
    // arguments.
    QVariant value;
};
// Needed for QList<Call> to serve as a test data column, which Qt stores by metatype.
Q_DECLARE_METATYPE(Call)

namespace {

// NaN is unequal even to itself, so results holding it are compared as the text "nan" and never as
// numbers.
const double notNumber = std::numeric_limits<double>::quiet_NaN();


/// Emissions of every signal of a device, as "<signal>:<arguments>".
class Recorder : public QObject
{
public:
    // Attaches one spy to each signal the device's own class declares; counting from
    // methodOffset() leaves the inherited signals out. Emissions from before the construction are
    // not seen, so the tests create it after initialising.
    explicit Recorder(QObject* device)
    {
        const QMetaObject* meta = device->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            // The signature gets the prefix "2" below because that is the form the SIGNAL() macro
            // produces and QSignalSpy expects. The spies sit behind shared pointers since a
            // QObject cannot be copied into a list.
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.append({QString::fromLatin1(method.methodSignature()),
                                std::make_shared<QSignalSpy>(device, ("2" + method.methodSignature()).constData())});
        }
    }

    /// Everything emitted, signal by signal in declaration order.
    QStringList events() const
    {
        // The order in time between different signals is lost here; only the emissions of one
        // signal keep their sequence. Expected lists must therefore follow the declaration order
        // of the signals.
        QStringList result;
        for (const auto& entry : m_spies) {
            for (const QList<QVariant>& arguments : *entry.second) {
                QStringList texts;
                for (const QVariant& argument : arguments) {
                    if (argument.userType() == QMetaType::Double && std::isnan(argument.toDouble()))
                        texts << QStringLiteral("nan");
                    else
                        texts << argument.toString();
                }
                // An emission of output(QString,bool) with "T1" and true becomes
                // "output(QString,bool):T1,true".
                result << entry.first + QLatin1Char(':') + texts.join(QLatin1Char(','));
            }
        }
        return result;
    }

private:
    QList<QPair<QString, std::shared_ptr<QSignalSpy>>> m_spies;
};

} // namespace

class TestChannelSelectors : public QObject
{
    Q_OBJECT
private slots:
    void numbered_data();
    void numbered();
    void named_data();
    void named();
    void typesAndParameters();
};

void TestChannelSelectors::numbered_data()
{
    QTest::addColumn<QString>("parameter"); // empty: never initialised
    // Compared only for rows that initialise; the others leave it empty.
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("initialises");
    QTest::addColumn<QStringList>("expected");

    // Every row sends input(1, 5.0), input(2, 7.5), input(2, true),
    // input(16, 1.0), input(0, NaN), input(0, false).
    QTest::newRow("channel 2") << "2" << "Channel #2" << true
                               << QStringList{"output(double):7.5", "output(bool):true"};
    // 0x10 is 16, so of the six calls only input(16, 1.0) passes, and the double 1.0 reads "1" as
    // text. The next row writes the same number with a trailing h.
    QTest::newRow("hexadecimal 0x10") << "0x10" << "Channel #16" << true << QStringList{"output(double):1"};
    QTest::newRow("hexadecimal 10h") << "10h" << "Channel #16" << true << QStringList{"output(double):1"};
    QTest::newRow("channel 0 passes NaN") << "0" << "Channel #0" << true
                                          << QStringList{"output(double):nan", "output(bool):false"};
    // A negative number is a valid parameter, so initialisation succeeds, yet no call uses that
    // channel and nothing passes.
    QTest::newRow("negative channel") << "-1" << "Channel #-1" << true << QStringList{};
    // After a failed initialisation not even the calls for channel 0 pass, although "0" is the
    // parameter's default.
    QTest::newRow("not a number selects nothing") << "two" << "" << false << QStringList{};
    QTest::newRow("before initialisation") << "" << "" << false << QStringList{};
}

void TestChannelSelectors::numbered()
{
    QFETCH(QString, parameter);
    QFETCH(QString, description);
    QFETCH(bool, initialises);
    QFETCH(QStringList, expected);

    ChannelDevice device;
    // An empty parameter skips initialisation altogether, which covers a device that has never
    // read its channel.
    if (!parameter.isEmpty()) {
        device.setParam(QStringLiteral("channel"), parameter);
        QCOMPARE(device._initialise(), initialises);
        if (initialises)
            QCOMPARE(device.description(), description);
        else
            QVERIFY(device.getError().contains(QStringLiteral("\"Channel\"")));
    }
    Recorder recorder(&device);
    device.input(1, 5.0);
    device.input(2, 7.5);
    device.input(2, true);
    device.input(16, 1.0);
    device.input(0, notNumber);
    device.input(0, false);
    QCOMPARE(recorder.events(), expected);

    // Deinitialised, it keeps selecting with what it last read.
    if (initialises) {
        device._deinitialise();
        // A fresh recorder starts empty, so the same expected list fits; the earlier one goes on
        // collecting but is no longer read.
        Recorder again(&device);
        device.input(1, 5.0);
        device.input(2, 7.5);
        device.input(2, true);
        device.input(16, 1.0);
        device.input(0, notNumber);
        device.input(0, false);
        QCOMPARE(again.events(), expected);
    }
}

void TestChannelSelectors::named_data()
{
    // The marker is "-" because an empty name is a case of its own, with its own row.
    QTest::addColumn<QString>("name"); // "-": never initialised
    QTest::addColumn<QList<Call>>("calls");
    QTest::addColumn<QStringList>("expected");

    // For the name "T1" the match is exact: "t1" and "T1 " are dropped, so the integer 3 comes out
    // once and not three times. The NaN leaves through nan(int) instead of output(double), and it
    // is listed last although it is sent first, because the recorder groups by signal.
    const QList<Call> selecting{{"T1", notNumber},
                                {"T1", 2.5},
                                {"T1", 3},
                                {"t1", 3},
                                {"T1 ", 3},
                                {"T1", QStringLiteral("text")},
                                {"T1", QByteArray("bytes")},
                                {"T1", true},
                                {"", 4}};
    QTest::newRow("selecting T1") << "T1" << selecting
                                  << QStringList{"output(double):2.5", "output(int):3", "output(QString):text",
                                                 "output(QByteArray):bytes", "output(bool):true", "nan(int):1"};
    QTest::newRow("selecting, empty name") << "" << selecting << QStringList{"output(int):4"};
    // Before initialisation the selector behaves as if its name were empty, not as if it were the
    // default "channel1": only the call with the channel "" passes.
    QTest::newRow("selecting before initialisation") << "-" << selecting << QStringList{"output(int):4"};

    // A null channel stands for the one-argument labelling inputs.
    const QList<Call> labelling{{QString(), QVariant()}, {QString(), false}, {QString(), notNumber}, {QString(), 1.25}};
    // An input without a value goes out as true, and here NaN stays an ordinary double with its
    // label instead of going to nan(int).
    QTest::newRow("labelling T1") << "T1" << labelling
                                  << QStringList{"output(QString,bool):T1,true", "output(QString,bool):T1,false",
                                                 "output(QString,double):T1,nan", "output(QString,double):T1,1.25"};
    // The label is empty before initialisation, so the text has nothing between the colon and the
    // comma.
    QTest::newRow("labelling before initialisation")
        << "-" << labelling
        << QStringList{"output(QString,bool):,true", "output(QString,bool):,false", "output(QString,double):,nan",
                       "output(QString,double):,1.25"};
}

void TestChannelSelectors::named()
{
    QFETCH(QString, name);
    QFETCH(QList<Call>, calls);
    QFETCH(QStringList, expected);

    NamedChannelDevice device;
    if (name != QLatin1String("-")) {
        device.setParam(QStringLiteral("channelName"), name);
        QVERIFY(device._initialise());
        QCOMPARE(device.description(), name);
    }
    Recorder recorder(&device);
    for (const Call& call : calls) {
        // The test is for null, not for empty, so the call with the channel "" still reaches the
        // switch below.
        if (call.channel.isNull()) {
            if (!call.value.isValid())
                device.input();
            else if (call.value.userType() == QMetaType::Bool)
                device.input(call.value.toBool());
            else
                device.input(call.value.toDouble());
            continue;
        }
        switch (call.value.userType()) {
        case QMetaType::Double:
            device.input(call.channel, call.value.toDouble());
            break;
        case QMetaType::Int:
            device.input(call.channel, call.value.toInt());
            break;
        case QMetaType::QString:
            device.input(call.channel, call.value.toString());
            break;
        case QMetaType::QByteArray:
            device.input(call.channel, call.value.toByteArray());
            break;
        // The remaining type in the rows is bool; a row with a new type needs its own case, or it
        // would be sent as a bool.
        default:
            device.input(call.channel, call.value.toBool());
            break;
        }
    }
    QCOMPARE(recorder.events(), expected);
}

void TestChannelSelectors::typesAndParameters()
{
    ChannelDevice channel;
    // Type information and parameters are available without initialisation. The display name
    // "Channel" is also what the error for an unreadable number quotes.
    QCOMPARE(ChannelDevice::typeInfo().categories, (QStringList{"General", "sensors"}));
    QCOMPARE(channel.getParam(QStringLiteral("channel"))->defaultValue(), QStringLiteral("0"));
    QCOMPARE(channel.getParam(QStringLiteral("channel"))->displayName(), QStringLiteral("Channel"));

    NamedChannelDevice named;
    QCOMPARE(NamedChannelDevice::typeInfo().categories, QStringList{"General"});
    QCOMPARE(named.getParam(QStringLiteral("channelName"))->defaultValue(), QStringLiteral("channel1"));
    // This is the order in which the recorder groups emissions, so a change here also reorders the
    // expected lists above.
    QCOMPARE(named.getSignals(),
             (QStringList{"output(double)", "output(int)", "output(QString)", "output(QByteArray)", "output(bool)",
                          "nan(int)", "output(QString,bool)", "output(QString,double)"}));
}

QUARN_TEST_MAIN(TestChannelSelectors)
#include "tst_channelselectors.moc"

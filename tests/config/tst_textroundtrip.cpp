// Texts of every kind of character go through the manager into the
// configuration file and come back from it: device names, text parameters,
// connection texts, stored values and pasted entries.

#include "configfixture.h"
#include "devices/scripting/storedvaluecodec.h"
#include "manager/devicemanager.h"
#include "model/param.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using QuarnTest::fromCodePoints;

/// The stored text of a device's parameter, or a null text.
QString paramOf(const DeviceInfo& info, const QString& name)
{
    for (const Param& param : info.params) {
        if (param.name() == name)
            return param.raw();
    }
    return QString();
}

/// Keeps the messages logged while it lives. A name may hold a lone
/// surrogate, which no regular expression of an ignored message matches.
class LoggedMessages
{
public:
    LoggedMessages() { m_previous = qInstallMessageHandler(&LoggedMessages::keep); }
    ~LoggedMessages()
    {
        qInstallMessageHandler(m_previous);
        kept().clear();
    }
    static QStringList& kept()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext&, const QString& message) { kept().append(message); }
    QtMessageHandler m_previous = nullptr;
};

bool isFedBy(const DeviceInfo& info, const QString& sender)
{
    for (const Connection& connection : info.incomingConnections) {
        if (connection.deviceName == sender)
            return true;
    }
    return false;
}

} // namespace

class TestTextRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void textsComeBackFromTheFile_data();
    void textsComeBackFromTheFile();
    void pastedTextsComeBack();
    void refusedEntryWithControlsLoadsAgain();
};

void TestTextRoundTrip::textsComeBackFromTheFile_data()
{
    QTest::addColumn<QString>("text");
    // Empty when a device may be named with the text, else what the name
    // rule says against it.
    QTest::addColumn<QString>("nameRefusal");
    // The text a parameter holds after the file is read again.
    QTest::addColumn<QString>("savedText");
    // Whether each name and value starts with the text instead of holding
    // it between two letters.
    QTest::addColumn<bool>("leading");

    const QString whiteSpace = QStringLiteral("white space other than a blank");
    const QString notUnicode = QStringLiteral("it is not valid Unicode text");
    const auto row = [](const char* name, const QString& value, const QString& refusal = QString()) {
        QTest::newRow(name) << value << refusal << value << false;
    };
    row("C0 controls", fromCodePoints({0x01, 0x02, 0x1F}));
    row("escape", fromCodePoints({0x1B, '[', '1', 'm'}));
    row("tab", fromCodePoints({0x09}), whiteSpace);
    row("line feed", fromCodePoints({0x0A}), whiteSpace);
    row("carriage return", fromCodePoints({0x0D}), whiteSpace);
    row("DEL", fromCodePoints({'e', 'n', 'd', 0x7F, 'm', 'a', 'r', 'k'}));
    row("C1 controls", fromCodePoints({0x80, 0x84, 0x86, 0x9F}));
    row("NEL", fromCodePoints({0x85}), whiteSpace);
    row("no-break space", fromCodePoints({0xA0}), whiteSpace);
    row("byte order mark", fromCodePoints({0xFEFF}));
    // A reader that takes a leading one for the mark of the text's encoding
    // drops it.
    QTest::newRow("byte order mark first") << fromCodePoints({0xFEFF}) << QString() << fromCodePoints({0xFEFF})
                                           << true;
    row("line separator", fromCodePoints({0x2028}), whiteSpace);
    row("paragraph separator", fromCodePoints({0x2029}), whiteSpace);
    row("U+FDD0", fromCodePoints({0xFDD0}));
    row("U+FFFE", fromCodePoints({0xFFFE}));
    row("U+FFFF", fromCodePoints({0xFFFF}));
    row("U+10FFFF", fromCodePoints({0x10FFFF}));
    row("astral", fromCodePoints({0x1F600}));
    // Short texts whose escapes make a key too long to stand on its line.
    row("many C0 controls", QString(300, QChar(0x01)));
    row("many DELs", QString(300, QChar(0x7F)));
    row("ordinary non-ASCII", QStringLiteral("Gr\u00fc\u00dfe \u00b0C"));
    row("all that a name may hold", fromCodePoints({0x01, 0x7F, 0x80, 0x9F, 0xFEFF, 0xFDD0, 0xFFFE, 0xFFFF, 0x1F600, 0xE4}));
    // A lone surrogate half has no UTF-8 form: Qt writes "?" for it.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << notUnicode << QStringLiteral("?") << false;
    QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) << notUnicode << QStringLiteral("?") << false;
}

/// Made and set through the manager, saved, and read by a second manager
/// from the file: the same devices, texts and connections, and the second
/// manager saves the same file again.
void TestTextRoundTrip::textsComeBackFromTheFile()
{
    QFETCH(QString, text);
    QFETCH(QString, nameRefusal);
    QFETCH(QString, savedText);
    QFETCH(bool, leading);

    const auto holding = [leading](const char* before, const QString& inner, const char* after) {
        return (leading ? QString() : QString::fromLatin1(before)) + inner + QString::fromLatin1(after);
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("texts.yml"));
    const QString wanted = holding("pump", text, "1");
    const QString name = nameRefusal.isEmpty() ? wanted : QStringLiteral("pump1");
    const QString stored = holding("s", text, "t");
    // Parameter values are trimmed when set: the text stands between two,
    // or first where it is no white space.
    const QString prefix = holding("p", text, "q");
    {
        DeviceManager first(false);
        QuarnTest::writeAndLoad(first, path);
        if (!nameRefusal.isEmpty()) {
            LoggedMessages logged;
            QVERIFY(!first.createDevice(QStringLiteral("string_constant"), wanted, false));
            const QString said = QStringLiteral("Device name \"") + wanted + QStringLiteral("\" is not valid (");
            QVERIFY2(LoggedMessages::kept().size() == 1 && LoggedMessages::kept().first().startsWith(said)
                         && LoggedMessages::kept().first().contains(nameRefusal),
                     qPrintable(LoggedMessages::kept().join(QLatin1Char('\n'))));
        }
        QVERIFY(first.createDevice(QStringLiteral("string_constant"), name, false));
        first.setDeviceParameter(name, QStringLiteral("Constant"), holding("a", text, "b"));
        QVERIFY(first.createDevice(QStringLiteral("debug"), QStringLiteral("show"), false));
        first.setDeviceParameter(QStringLiteral("show"), QStringLiteral("prefix"), prefix);
        first.connectDevices(name, QStringLiteral("show"), QStringLiteral("output(QString)"),
                             QStringLiteral("input(QString)"));
        QVERIFY(first.createDevice(QStringLiteral("stored_variable"), QStringLiteral("store"), false));
        first.setDeviceParameter(QStringLiteral("store"), QStringLiteral("save on"), QStringLiteral("input change"));
        first.initialiseDevice(QStringLiteral("store"));
        QTRY_VERIFY_WITH_TIMEOUT(first.isDeviceInitialised(QStringLiteral("store")), QuarnTest::configWaitMs);
        // A value that arrives, as from a serial line, is kept for the next
        // start in the configuration.
        QVERIFY(QMetaObject::invokeMethod(first.getDevice(QStringLiteral("store")), "input", Qt::DirectConnection,
                                          Q_ARG(QString, stored)));
        first.saveYamlConfig();
        first.flushPendingSave();
    }
    const QByteArray saved = QuarnTest::readFile(path);
    QVERIFY2(saved.contains("\nstore:\n"), saved.constData());

    DeviceManager second(false);
    QVERIFY2(QuarnTest::loadAndWait(second, path), saved.constData());
    const DeviceInfo constant = second.getDeviceInfo(name);
    QCOMPARE(constant.name, name);
    QCOMPARE(paramOf(constant, QStringLiteral("Constant")), holding("a", savedText, "b"));
    const DeviceInfo show = second.getDeviceInfo(QStringLiteral("show"));
    QCOMPARE(paramOf(show, QStringLiteral("prefix")), holding("p", savedText, "q"));
    QVERIFY2(isFedBy(show, name), saved.constData());
    const QString value = paramOf(second.getDeviceInfo(QStringLiteral("store")), QStringLiteral("value"));
    QCOMPARE(StoredValueCodec::decode(value).toString(), stored);

    second.saveYamlConfig();
    second.flushPendingSave();
    QCOMPARE(QuarnTest::readFile(path), saved);
}

/// A fragment whose texts are written with escapes is pasted, saved and
/// read again.
void TestTextRoundTrip::pastedTextsComeBack()
{
    const QString constant = fromCodePoints({'a', 0x7F, 0x85, 0x2028, 0xFFFE, 0xFFFF, 0xFDD0, 0x1F600, 0x0D, 'b'});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pasted.yml"));
    const QString name = fromCodePoints({'p', 0x7F, 0xFFFF});
    {
        DeviceManager first(false);
        QuarnTest::writeAndLoad(first, path);
        const QStringList pasted = first.pasteDevicesFromString(QStringLiteral(
            "\"p\\x7f\\uffff\":\n  type: string_constant\n  params:\n"
            "    Constant: \"a\\x7f\\N\\L\\ufffe\\uFFFF\\uFDD0\\U0001F600\\rb\"\n"));
        QCOMPARE(pasted, QStringList{name});
        first.saveYamlConfig();
        first.flushPendingSave();
    }
    DeviceManager second(false);
    QVERIFY2(QuarnTest::loadAndWait(second, path), QuarnTest::readFile(path).constData());
    QCOMPARE(paramOf(second.getDeviceInfo(name), QStringLiteral("Constant")), constant);
}

/// An entry that is not loaded (its name holds "<") is kept in the file;
/// the texts it holds must not make the file unloadable.
void TestTextRoundTrip::refusedEntryWithControlsLoadsAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.yml"));
    QuarnTest::writeFile(path, QuarnTest::currentConfig("\"a<b\\x7f\":\n  type: string_constant\n  params:\n"
                                                        "    Constant: \"end\\x7fmark\\u2028\\uffff\"\n"
                                                        "clock:\n  type: timer\n"));
    {
        DeviceManager first(false);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Device name \"a<b.*\" is not valid")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Device \"a<b.*\" is not loaded")));
        QVERIFY(QuarnTest::loadAndWait(first, path));
        first.setDeviceParameter(QStringLiteral("clock"), QStringLiteral("period"), QStringLiteral("250"));
        first.saveYamlConfig();
        first.flushPendingSave();
    }
    const QByteArray saved = QuarnTest::readFile(path);
    QVERIFY2(saved.contains("period: 250"), saved.constData());
    QVERIFY2(!saved.contains('\x7f'), saved.constData());
    DeviceManager second(false);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Device name \"a<b.*\" is not valid")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Device \"a<b.*\" is not loaded")));
    QVERIFY2(QuarnTest::loadAndWait(second, path), saved.constData());
}

QUARN_TEST_MAIN(TestTextRoundTrip)
#include "tst_textroundtrip.moc"

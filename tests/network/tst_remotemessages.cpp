/*
 * Pins down the text that peers exchange: queries of words joined by "/", responses of a key, a
 * colon and a payload, and connection data framed by an identifier. A slot ending in _data fills a
 * table, and the slot of the same name then runs once per row, fetching the columns by name.
 * Several tests go both ways, building and splitting the same text, so that the two directions
 * cannot drift apart. The rows share no state, so each can be run alone.
 */
#include "network/remotemessages.h"
#include "testenvironment.h"

#include <QtTest>

// addColumn and QFETCH carry the enum through Qt's meta-type system. The declaration has to stand
// at global scope, ahead of the first use of the type in a table.
Q_DECLARE_METATYPE(RemoteQuery::Operation)

class tst_RemoteMessages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots through the meta-object and pairs each table with its test by name
    // alone. Renaming one of a pair without the other leaves the test with no columns to fetch.
    void connectionIdentifier();
    void parseQuery_data();
    void parseQuery();
    void queryFieldRefusal_data();
    void queryFieldRefusal();
    void buildQuery_data();
    void buildQuery();
    void splitResponse_data();
    void splitResponse();
    void buildResponse_data();
    void buildResponse();
    void payloadFields_data();
    void payloadFields();
    void connectionData_data();
    void connectionData();
};

void tst_RemoteMessages::connectionIdentifier()
{
    // The fixed digest holds the hash, the "/" between names and their order in place. Comparing
    // two calls with each other would not notice a change that affects both.
    const QByteArray id = connectionId("gen@alpha1", "log@beta", "output(double)", "input(double)");
    // md5("gen@alpha1/log@beta/output(double)/input(double)")
    QCOMPARE(id.toHex(), QByteArray("a80a19450fdcd9c65f05af20865742fd"));
    // The same four names must give the same identifier on each call, so nothing random or counted
    // may enter the hash.
    QCOMPARE(connectionId("gen@alpha1", "log@beta", "output(double)", "input(double)"), id);
    QVERIFY(connectionId("Gen@alpha1", "log@beta", "output(double)", "input(double)") != id);
    // The whole signature counts, parameter types included: input(double) and input(int) are
    // different ends.
    QVERIFY(connectionId("gen@alpha1", "log@beta", "output(double)", "input(int)") != id);
    // Names outside Latin-1 do not collapse into one identifier.
    QVERIFY(connectionId(QString::fromUtf8("\u0416"), "b", "c", "d") != connectionId(QString::fromUtf8("\u03a9"), "b", "c", "d"));
}

// A query that is too short or too long for a known operation still reports that operation, but is
// not complete and gives no fields at all, not even the ones that could be read.
void tst_RemoteMessages::parseQuery_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<RemoteQuery::Operation>("operation");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("createconnection") << QByteArray("createconnection/gen@alpha1/log@beta/output(double)/input(double)")
                                      << RemoteQuery::CreateConnection << true
                                      << QStringList{"gen@alpha1", "log@beta", "output(double)", "input(double)"};
    QTest::newRow("createobjectconnection") << QByteArray("createobjectconnection/a/b/c/d")
                                            << RemoteQuery::CreateObjectConnection << true
                                            << QStringList{"a", "b", "c", "d"};
    QTest::newRow("removeconnection") << QByteArray("removeconnection/a/b/c/d") << RemoteQuery::RemoveConnection
                                      << true << QStringList{"a", "b", "c", "d"};
    QTest::newRow("removeobjectconnection") << QByteArray("removeobjectconnection/a/b/c/d")
                                            << RemoteQuery::RemoveObjectConnection << true
                                            << QStringList{"a", "b", "c", "d"};
    QTest::newRow("createconnection short") << QByteArray("createconnection/a/b/c") << RemoteQuery::CreateConnection
                                            << false << QStringList{};
    // A type path contains "/", which also separates words, so it travels with backslashes.
    // Parsing turns B\maths\function back into the single field B/maths/function.
    QTest::newRow("createdevice path") << QByteArray("createdevice/B\\maths\\function") << RemoteQuery::CreateDevice
                                       << true << QStringList{"B/maths/function"};
    QTest::newRow("removedevice") << QByteArray("removedevice/Pump") << RemoteQuery::RemoveDevice << true
                                  << QStringList{"Pump"};
    // Completeness depends on the number of words, not on their content: the trailing "/" starts a
    // field that is empty but present. Without the slash, as in the next row, the field is
    // missing.
    QTest::newRow("removedevice empty name") << QByteArray("removedevice/") << RemoteQuery::RemoveDevice << true
                                             << QStringList{""};
    QTest::newRow("removedevice without field") << QByteArray("removedevice") << RemoteQuery::RemoveDevice << false
                                                << QStringList{};
    QTest::newRow("renamedevice") << QByteArray("renamedevice/Pump/Valve") << RemoteQuery::RenameDevice << true
                                  << QStringList{"Pump", "Valve"};
    QTest::newRow("renamedevice short") << QByteArray("renamedevice/Pump") << RemoteQuery::RenameDevice << false
                                        << QStringList{};
    QTest::newRow("deviceparam") << QByteArray("deviceparam/Pump/speed/5") << RemoteQuery::DeviceParam << true
                                 << QStringList{"Pump", "speed", "5"};
    // The value is the last field and takes all that remains. After "file", the first slash of the
    // pair is the separator and the second already belongs to the value, giving /tmp/a/b.csv.
    QTest::newRow("deviceparam value with slashes") << QByteArray("deviceparam/Log/file//tmp/a/b.csv")
                                                    << RemoteQuery::DeviceParam << true
                                                    << QStringList{"Log", "file", "/tmp/a/b.csv"};
    QTest::newRow("deviceparam empty value") << QByteArray("deviceparam/Pump/speed/") << RemoteQuery::DeviceParam
                                             << true << QStringList{"Pump", "speed", ""};
    QTest::newRow("deviceparam short") << QByteArray("deviceparam/Pump/speed") << RemoteQuery::DeviceParam << false
                                       << QStringList{};
    // The literal is split before C because C is a hex digit and would otherwise be read as part
    // of the escape \xb0.
    QTest::newRow("deviceparam UTF-8") << QByteArray("deviceparam/Pumpe/Einheit/\xc2\xb0" "C")
                                       << RemoteQuery::DeviceParam << true
                                       << QStringList{"Pumpe", "Einheit", QString::fromUtf8("\u00b0C")};
    QTest::newRow("initdevice") << QByteArray("initdevice/1/pump") << RemoteQuery::InitDevice << true
                                << QStringList{"1", "pump"};
    QTest::newRow("initdevice short") << QByteArray("initdevice/1") << RemoteQuery::InitDevice << false
                                      << QStringList{};
    QTest::newRow("initdevice alone") << QByteArray("initdevice") << RemoteQuery::InitDevice << false
                                      << QStringList{};
    // The length is given because a QByteArray made from a plain literal would stop at the zero
    // itself. The 22 bytes are 17 up to the end of "Pump", the zero and four more, which parsing
    // has to ignore.
    QTest::newRow("text ends at a zero byte") << QByteArray("removedevice/Pump\0junk", 22)
                                              << RemoteQuery::RemoveDevice << true << QStringList{"Pump"};
    // Words beyond the form: cut there, the fields would name other things.
    QTest::newRow("removedevice extra word") << QByteArray("removedevice/clock/zzz@alpha") << RemoteQuery::RemoveDevice
                                             << false << QStringList{};
    QTest::newRow("renamedevice extra word") << QByteArray("renamedevice/gen@alpha/g/x@alpha")
                                             << RemoteQuery::RenameDevice << false << QStringList{};
    // Only backslashes keep a path in one word. With a plain slash, "alpha" and "debug" count as
    // two words where the form has one.
    QTest::newRow("createdevice extra word, path not escaped") << QByteArray("createdevice/alpha/debug") << RemoteQuery::CreateDevice
                                            << false << QStringList{};
    QTest::newRow("createconnection extra word") << QByteArray("createconnection/a/b/c/d/e")
                                                 << RemoteQuery::CreateConnection << false << QStringList{};
    QTest::newRow("unknown operation") << QByteArray("reboot/now") << RemoteQuery::Unknown << false << QStringList{};
    QTest::newRow("empty") << QByteArray() << RemoteQuery::Unknown << false << QStringList{};
}

void tst_RemoteMessages::parseQuery()
{
    QFETCH(QByteArray, query);
    QFETCH(RemoteQuery::Operation, operation);
    QFETCH(bool, complete);
    QFETCH(QStringList, fields);

    const RemoteQuery parsed = RemoteQuery::parse(query);
    QCOMPARE(parsed.operation(), operation);
    QCOMPARE(parsed.isComplete(), complete);
    QCOMPARE(parsed.fields(), fields);
    // The expected value comes from the row's name: a row whose name contains "extra word" must
    // report extra fields, and the others must not. Take care when naming or renaming rows, since
    // the wording decides the outcome.
    QCOMPARE(parsed.hasExtraFields(), QByteArray(QTest::currentDataTag()).contains("extra word"));
}

// An empty refusal means that the fields are accepted. Otherwise the column holds only the
// beginning of the expected message.
void tst_RemoteMessages::queryFieldRefusal_data()
{
    QTest::addColumn<RemoteQuery::Operation>("operation");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("refusal");

    const QString zero = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    QTest::newRow("plain") << RemoteQuery::RenameDevice << QStringList{"gen@alpha", "g@alpha"} << QString();
    QTest::newRow("new name holding /") << RemoteQuery::RenameDevice << QStringList{"gen@alpha", "g/x@alpha"}
                                        << "\"g/x@alpha\" holds \"/\"";
    QTest::newRow("name holding /") << RemoteQuery::RemoveDevice << QStringList{"clock/zzz@alpha"}
                                    << "\"clock/zzz@alpha\" holds \"/\"";
    // Only the last field may hold "/". Sent as deviceparam/gen/Function/x/(A), this would read
    // back as parameter "Function" with the value "x/(A)".
    QTest::newRow("parameter name holding /") << RemoteQuery::DeviceParam << QStringList{"gen", "Function/x", "(A)"}
                                              << "\"Function/x\" holds \"/\"";
    QTest::newRow("value holding /") << RemoteQuery::DeviceParam << QStringList{"gen", "file", "/tmp/x"} << QString();
    // Parsing ends at a zero byte, so the value would arrive as "ab". The message shows the zero
    // as a backslash and a 0.
    QTest::newRow("value holding a zero byte") << RemoteQuery::DeviceParam << QStringList{"gen", "prefix", zero}
                                               << "\"ab\\0cd\" holds a zero byte";
    QTest::newRow("type path") << RemoteQuery::CreateDevice << QStringList{"alpha/maths/function"} << QString();
    // Backslashes stand for slashes on the way, so alpha/a\b would come back as alpha/a/b.
    QTest::newRow("type path holding \\") << RemoteQuery::CreateDevice << QStringList{"alpha/a\\b"}
                                           << "\"alpha/a\\b\" holds \"\\\"";
    QTest::newRow("slot holding /") << RemoteQuery::CreateConnection << QStringList{"a", "b", "c()", "d/e()"}
                                    << "\"d/e()\" holds \"/\"";
}

// Every field the check lets through arrives as it was given.
void tst_RemoteMessages::queryFieldRefusal()
{
    QFETCH(RemoteQuery::Operation, operation);
    QFETCH(QStringList, fields);
    QFETCH(QString, refusal);

    const QString given = RemoteQuery::refusalOf(operation, fields);
    // The empty case is tested apart because startsWith with an empty string is true for any text,
    // which would let an unexpected refusal pass.
    QVERIFY2(refusal.isEmpty() ? given.isEmpty() : given.startsWith(refusal), qPrintable(given));
    // The query is built even from refused fields, to show that the refusal is needed: the
    // comparison below demands that fields survive the trip exactly when they were accepted.
    const RemoteQuery parsed = RemoteQuery::parse(RemoteQuery::build(operation, fields));
    QCOMPARE(parsed.fields() == fields, refusal.isEmpty());
}

void tst_RemoteMessages::buildQuery_data()
{
    QTest::addColumn<RemoteQuery::Operation>("operation");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("query");

    QTest::newRow("deviceparam") << RemoteQuery::DeviceParam << QStringList{"Pump", "speed", "5"}
                                 << QByteArray("deviceparam/Pump/speed/5");
    QTest::newRow("deviceparam with slashes") << RemoteQuery::DeviceParam << QStringList{"Log", "file", "/tmp/x"}
                                              << QByteArray("deviceparam/Log/file//tmp/x");
    QTest::newRow("initdevice") << RemoteQuery::InitDevice << QStringList{"0", "Pump"}
                                << QByteArray("initdevice/0/Pump");
    QTest::newRow("createdevice") << RemoteQuery::CreateDevice << QStringList{"B/maths/function"}
                                  << QByteArray("createdevice/B\\maths\\function");
    QTest::newRow("non-ASCII as UTF-8") << RemoteQuery::RenameDevice
                                        << QStringList{QString::fromUtf8("W\u00e4rme"), QString::fromUtf8("\u263a")}
                                        << QByteArray("renamedevice/W\xc3\xa4rme/\xe2\x98\xba");
}

void tst_RemoteMessages::buildQuery()
{
    QFETCH(RemoteQuery::Operation, operation);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, query);

    QCOMPARE(RemoteQuery::build(operation, fields), query);
    // Parses the expected bytes from the table rather than the output of build, so each direction
    // is held to the same written form.
    const RemoteQuery parsed = RemoteQuery::parse(query);
    QCOMPARE(parsed.operation(), operation);
    QCOMPARE(parsed.fields(), fields);
}

void tst_RemoteMessages::splitResponse_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("name") << QByteArray("name:beta") << true << QByteArray("name") << QByteArray("beta");
    // Only the first colon separates. Those after it belong to the payload, even at its end.
    QTest::newRow("colons in the payload") << QByteArray("devicechanged:a:b::") << true << QByteArray("devicechanged")
                                           << QByteArray("a:b::");
    QTest::newRow("empty payload") << QByteArray("status:") << true << QByteArray("status") << QByteArray();
    QTest::newRow("empty key") << QByteArray(":x") << true << QByteArray() << QByteArray("x");
    // The 11 bytes have a zero inside the key. The key stops there and "x" is dropped, yet the
    // payload still starts after the colon.
    QTest::newRow("key ends at a zero byte") << QByteArray("name\0x:beta", 11) << true << QByteArray("name")
                                             << QByteArray("beta");
    QTest::newRow("no colon") << QByteArray("status") << false << QByteArray() << QByteArray();
}

void tst_RemoteMessages::splitResponse()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, ok);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, payload);

    QByteArray readKey;
    QByteArray readPayload;
    QCOMPARE(RemoteResponse::split(response, readKey, readPayload), ok);
    QCOMPARE(readKey, key);
    QCOMPARE(readPayload, payload);
    // What follows a zero in the key is lost on splitting, so such a response cannot be rebuilt
    // byte for byte. The others must be.
    if (ok && !response.contains('\0'))
        QCOMPARE(RemoteResponse::build(QString::fromLatin1(key), payload), response);
}

void tst_RemoteMessages::buildResponse_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("notice") << "devicestatechanged" << QByteArray("Pump/3");
    QTest::newRow("empty payload") << "status" << QByteArray();
    QTest::newRow("empty key") << "" << QByteArray("x");
    QTest::newRow("binary payload") << "devicechanged" << QByteArray("\0\1:\xff", 4);
    QTest::newRow("Latin-1 key") << QString::fromUtf8("caf\u00e9") << QByteArray("1");
    // Latin-1 has no place for these characters. The test encodes the key with toLatin1 itself, so
    // it requires the same substitution without naming it.
    QTest::newRow("key beyond Latin-1") << QString::fromUtf8("\u0416ey\u20ac") << QByteArray("1");
}

void tst_RemoteMessages::buildResponse()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, payload);
    // Byte for byte what peers have always received.
    QCOMPARE(RemoteResponse::build(key, payload), key.toLatin1() + ':' + payload);
    const QString field = QString::fromLatin1(payload);
    // With two arguments, text joins them by "/", as in devicestatechanged/Pump/3. With three, the
    // first becomes the key, followed by a colon, and only the other two are joined by "/".
    QCOMPARE(RemoteResponse::text(key, field), (key + QLatin1Char('/') + field).toLatin1());
    // A notice made by a link is what the manager's thread made before.
    QCOMPARE(RemoteResponse::text(key, field, key), RemoteResponse::build(key, RemoteResponse::text(field, key)));
}

// Too few words give an empty list, while an empty word counts as present. Surplus words are
// dropped, unlike in queries, unless restInLast keeps them in the last field.
void tst_RemoteMessages::payloadFields_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("restInLast");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("two words") << QByteArray("Pump/1") << 2 << false << QStringList{"Pump", "1"};
    QTest::newRow("one word short") << QByteArray("Pump") << 2 << false << QStringList{};
    QTest::newRow("empty second word") << QByteArray("Pump/") << 2 << false << QStringList{"Pump", ""};
    QTest::newRow("extra words dropped") << QByteArray("Pump/1/x") << 2 << false << QStringList{"Pump", "1"};
    QTest::newRow("rest kept whole") << QByteArray("Pump/flow a/b: 3") << 2 << true
                                     << QStringList{"Pump", "flow a/b: 3"};
    // Payload text is read as Latin-1, so the byte e4 alone is one letter, whereas queries use
    // UTF-8. The zero ends the text even when the last field takes the rest, leaving "3".
    QTest::newRow("Latin-1 up to a zero byte") << QByteArray("W\xe4rme/3\0/x", 10) << 2 << true
                                               << QStringList{QString::fromUtf8("W\u00e4rme"), "3"};
}

void tst_RemoteMessages::payloadFields()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, count);
    QFETCH(bool, restInLast);
    QFETCH(QStringList, fields);

    QCOMPARE(RemoteResponse::fields(payload, count, restInLast), fields);
}

void tst_RemoteMessages::connectionData_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("block");

    const QByteArray id("0123456789abcdef");
    // Also 16 bytes long, but its last three are colons. A search for the first five colons would
    // cut the identifier after "abc" and leave ":::B" as the block, so the split has to go by the
    // fixed length.
    const QByteArray colonId("0123456789abc:::");
    QTest::newRow("identifier and block") << id + ":::::" + "BLOCK" << true << id << QByteArray("BLOCK");
    QTest::newRow("identifier ending in colons") << colonId + ":::::" + "B" << true << colonId << QByteArray("B");
    QTest::newRow("empty block") << id + ":::::" << true << id << QByteArray();
    // At 24 bytes this is long enough for an identifier and a separator, so it must fail because
    // no colons follow the first 16 bytes, not because it is short.
    QTest::newRow("empty identifier") << QByteArray(":::::BLOCK-AFTER-NOTHING") << false << QByteArray()
                                      << QByteArray();
    QTest::newRow("separator cut") << id + "::::" << false << QByteArray() << QByteArray();
    QTest::newRow("no separator") << id + "xxxxxBLOCK" << false << QByteArray() << QByteArray();
}

void tst_RemoteMessages::connectionData()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, block);

    // Both start empty, and the failing rows expect them empty afterwards: a refused payload must
    // not leave half a result behind.
    QByteArray readId;
    QByteArray readBlock;
    QCOMPARE(RemoteResponse::splitConnectionData(payload, readId, readBlock), ok);
    QCOMPARE(readId, id);
    QCOMPARE(readBlock, block);
    if (ok)
        QCOMPARE(RemoteResponse::connectionData(id, block), payload);
}

QUARN_TEST_MAIN(tst_RemoteMessages)

#include "tst_remotemessages.moc"

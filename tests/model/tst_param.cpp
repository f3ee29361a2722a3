/*
 * Checks how a Param, a setting held as text, is read as other types, matched against options, and
 * written to or rebuilt from bytes. The conversion tests follow one path: set up a Param, store a
 * text, read it, then look at what the read leaves behind in isOk(), error(), typeString() and
 * raw(). isOk() and typeString() speak of the latest read, so a test has to convert before it
 * checks them. Error texts and byte layouts are compared whole, so a change of wording or layout
 * in Param shows up here.
 */
#include "testenvironment.h"

#include "model/param.h"

#include <QBuffer>

namespace {

// Lets a table row choose a read. The conversion operators cannot stand in a column themselves, as
// the compiler picks each one by its target type.
enum class Conversion { String, Int, HexInt, Double, Bool, Date, CurrentIndex };

// Packs differently typed results into one QVariant, so that a single expected column serves them
// all. The parameter comes by non-const reference because a read leaves marks on it: type name, ok
// flag, error text and, with the hex flag, a rewritten value.
QVariant convert(Param& param, Conversion conversion)
{
    switch (conversion) {
    case Conversion::String:
        return QString(param);
    case Conversion::Int:
        return int(param);
    // HexInt has rules of its own: "1Fh" gives 31 as int but fails here. The outer int() only
    // unwraps the number for the QVariant.
    case Conversion::HexInt:
        return int(HexInt(param));
    case Conversion::Double:
        return double(param);
    case Conversion::Bool:
        return bool(param);
    case Conversion::Date:
        return QDate(param);
    case Conversion::CurrentIndex:
        return param.getCurrentIndex();
    }
    return QVariant();
}

// Compared with the whole of Param::error(), punctuation included. The text does not say which
// parameter failed.
const QString notInteger = QStringLiteral("cannot be parsed as integer!");
const QString notDouble = QStringLiteral("cannot be parsed as double!");
const QString notBoolean = QStringLiteral("cannot be parsed as boolean!");
const QString noDefault = QStringLiteral("has no default value!");

} // namespace

// Lets test columns carry the enum. The macro specialises a Qt template, so it has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Conversion)

class TestParam : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests and first calls the slot with the same name plus _data
    // to fill the table. A renamed slot needs its _data partner renamed too, or its QFETCH lines
    // find no data.
    void conversions_data();
    void conversions();
    void defaultIsReadUntilValueSet();
    void mandatoryWithoutValueFailsEveryConversion_data();
    void mandatoryWithoutValueFailsEveryConversion();
    void options_data();
    void options();
    void optionsHoldingBlanksAreTold_data();
    void optionsHoldingBlanksAreTold();
    void errorTextOutlivesLaterSuccess();
    void typeNames_data();
    void typeNames();
    void binaryFormIsExact_data();
    void binaryFormIsExact();
    void malformedBinaryFormIsRejected_data();
    void malformedBinaryFormIsRejected();
};

void TestParam::conversions_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("storedAfter");

    // A null error means the read should succeed, and a null storedAfter means the text should
    // stay as set, so a row gives just what departs from that. The cells must be streamed in the
    // order of the columns above.
    const auto row = [](const char* name, const QString& value, bool hex, Conversion conversion,
                        const QVariant& expected, const QString& error = QString(),
                        const QString& storedAfter = QString()) {
        QTest::newRow(name) << value << hex << conversion << expected << error
                            << (storedAfter.isNull() ? value : storedAfter);
    };

    row("int decimal", "42", false, Conversion::Int, 42);
    row("int negative", "-17", false, Conversion::Int, -17);
    row("int largest", "2147483647", false, Conversion::Int, 2147483647);
    // One more than the largest 32-bit int has to fail and give 0, not wrap round to a negative
    // number.
    row("int overflow", "2147483648", false, Conversion::Int, 0, notInteger);
    // Blanks around a number are dropped, but one inside it is an error. The 0x prefix and h
    // suffix count only in lower case, while the digits may be in either: 0x1F is 1 * 16 + 15 =
    // 31, yet 0X1F fails.
    row("int 0x with blanks around", " 0x1F ", false, Conversion::Int, 31);
    row("int h suffix", "1Fh", false, Conversion::Int, 31);
    row("int upper-case 0X", "0X1F", false, Conversion::Int, 0, notInteger);
    row("int upper-case H", "1FH", false, Conversion::Int, 0, notInteger);
    row("int inner blank", "1 2", false, Conversion::Int, 0, notInteger);
    row("int empty", "", false, Conversion::Int, 0, notInteger);
    // With the hex flag, a successful int read rewrites decimal text: 255 = 15 * 16 + 15 becomes
    // 0xFF. Text already in hexadecimal keeps its spelling. A minus sign lands after the prefix,
    // as in 0x-FF, and the parser has to accept that form, because conversions() reads the value
    // twice.
    row("int hex flag rewrites decimal", "255", true, Conversion::Int, 255, QString(), "0xFF");
    row("int hex flag keeps hex text", "0x1f", true, Conversion::Int, 31);
    row("int hex flag keeps h suffix", "10h", true, Conversion::Int, 16);
    row("int hex flag negative value", "-255", true, Conversion::Int, -255, QString(), "0x-FF");
    // The expected number is spelled -2147483647 - 1 because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    row("int hex flag smallest value", "-2147483648", true, Conversion::Int, int(-2147483647 - 1), QString(),
        "0x-80000000");
    row("int hex flag unparsable", "zz", true, Conversion::Int, 0, notInteger);
    // A number that travelled as a double is written with a zero fraction.
    row("int zero fraction", "250.0000000000", false, Conversion::Int, 250);
    row("int negative zero fraction", "-3.0", false, Conversion::Int, -3);
    row("int point without fraction digits", "7.", false, Conversion::Int, 7);
    row("int zero fraction with blanks around", " 12.00 ", false, Conversion::Int, 12);
    // A fraction is dropped only if all its digits are zero, and a digit must stand before the
    // point: "7." gives 7 but ".0" fails. What remains must still be a decimal number within int
    // range.
    row("int real fraction", "250.5", false, Conversion::Int, 0, notInteger);
    row("int fraction in the last digit", "1.0000000001", false, Conversion::Int, 0, notInteger);
    row("int zero fraction out of range", "2147483648.0", false, Conversion::Int, 0, notInteger);
    row("int fraction alone", ".0", false, Conversion::Int, 0, notInteger);
    row("int sign and fraction alone", "-.0", false, Conversion::Int, 0, notInteger);
    row("int exponent", "1e3", false, Conversion::Int, 0, notInteger);
    row("int two points", "1.0.0", false, Conversion::Int, 0, notInteger);
    row("int hex digits with a zero fraction", "1F.0", false, Conversion::Int, 0, notInteger);
    row("int not a number", "nan", false, Conversion::Int, 0, notInteger);
    row("int hex flag rewrites zero fraction", "255.0000000000", true, Conversion::Int, 255, QString(), "0xFF");
    row("hexInt zero fraction", "12.0000000000", false, Conversion::HexInt, 12);
    row("hexInt real fraction", "12.5", false, Conversion::HexInt, 0, notInteger);
    row("hexInt 0x", "0x1F", false, Conversion::HexInt, 31);
    row("hexInt decimal", " 12 ", false, Conversion::HexInt, 12);
    // The h suffix is refused here though int takes it, and the hex flag in the next row leaves
    // the text 255 as it is.
    row("hexInt h suffix", "1Fh", false, Conversion::HexInt, 0, notInteger);
    row("hexInt hex flag does not rewrite", "255", true, Conversion::HexInt, 255);
    row("double exponent", "1e3", false, Conversion::Double, 1000.0);
    row("double negative fraction", "-0.25", false, Conversion::Double, -0.25);
    row("double comma", "1,5", false, Conversion::Double, 0.0, notDouble);
    // Words match in any letter case, but a blank before one is an error, unlike with numbers. A
    // failed read gives false as well, so only isOk() tells "1" from "no".
    row("bool Yes", "Yes", false, Conversion::Bool, true);
    row("bool TRUE", "TRUE", false, Conversion::Bool, true);
    row("bool yea", "yea", false, Conversion::Bool, true);
    row("bool NAH", "NAH", false, Conversion::Bool, false);
    row("bool no", "no", false, Conversion::Bool, false);
    row("bool False", "False", false, Conversion::Bool, false);
    row("bool 1", "1", false, Conversion::Bool, false, notBoolean);
    row("bool on", "on", false, Conversion::Bool, false, notBoolean);
    row("bool blank before true", " true", false, Conversion::Bool, false, notBoolean);
    row("date iso", "2024-02-29", false, Conversion::Date, QDate(2024, 2, 29));
    row("date text form", QDate(2023, 7, 4).toString(Qt::TextDate), false, Conversion::Date, QDate(2023, 7, 4));
    // Unparsable text gives an invalid QDate while isOk() stays true, so a caller has to test the
    // date itself.
    row("date unparsable is no error", "tomorrow", false, Conversion::Date, QDate());
    row("string unchanged", " any text ", false, Conversion::String, QStringLiteral(" any text "));
}

void TestParam::conversions()
{
    QFETCH(QString, value);
    QFETCH(bool, hex);
    QFETCH(Conversion, conversion);
    QFETCH(QVariant, expected);
    QFETCH(QString, error);
    QFETCH(QString, storedAfter);

    Param param(QStringLiteral("p"));
    param.setIsHexNumber(hex);
    param.setValue(value);

    // The read has to come first, as it produces the state checked below. With the hex flag, "255"
    // gives 255 and leaves "0xFF" in raw(), which the second round must again read as 255.
    QCOMPARE(convert(param, conversion), expected);
    QCOMPARE(param.isOk(), error.isNull());
    QCOMPARE(param.error(), error);
    QCOMPARE(param.raw(), storedAfter);

    // A rewritten value must read back as the same number.
    QCOMPARE(convert(param, conversion), expected);
    QCOMPARE(param.isOk(), error.isNull());
    QCOMPARE(param.raw(), storedAfter);
}

// raw() answers the default while no value is set, yet isValueSet() stays false. A set value wins
// even over a default given later, so 7 remains when the default becomes 9.
void TestParam::defaultIsReadUntilValueSet()
{
    Param param(QStringLiteral("count"));
    param.setDefaultValue(QStringLiteral("5"));
    QCOMPARE(int(param), 5);
    QVERIFY(param.isOk());
    QCOMPARE(param.raw(), QStringLiteral("5"));
    QVERIFY(!param.isValueSet());

    param.setValue(QStringLiteral("7"));
    param.setDefaultValue(QStringLiteral("9"));
    QCOMPARE(int(param), 7);
    QCOMPARE(param.raw(), QStringLiteral("7"));
}

void TestParam::mandatoryWithoutValueFailsEveryConversion_data()
{
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("validValue");

    QTest::newRow("int") << Conversion::Int << QVariant(0) << "int" << "1";
    QTest::newRow("hexInt") << Conversion::HexInt << QVariant(0) << "hexInt" << "0x1";
    QTest::newRow("double") << Conversion::Double << QVariant(0.0) << "double" << "1.5";
    QTest::newRow("bool") << Conversion::Bool << QVariant(false) << "bool" << "yes";
    QTest::newRow("date") << Conversion::Date << QVariant(QDate()) << "date" << "2024-01-01";
    // An empty text counts as a value: what matters is that it was set, not that it holds
    // anything.
    QTest::newRow("string") << Conversion::String << QVariant(QStringLiteral("")) << "string" << "";
}

void TestParam::mandatoryWithoutValueFailsEveryConversion()
{
    QFETCH(Conversion, conversion);
    QFETCH(QVariant, expected);
    QFETCH(QString, typeName);
    QFETCH(QString, validValue);

    // The second argument makes the parameter mandatory. With neither default nor value, raw() is
    // null and each read fails with the zero, empty or invalid value of its type, but still
    // records its type name.
    Param param(QStringLiteral("address"), true);
    QCOMPARE(convert(param, conversion), expected);
    QVERIFY(!param.isOk());
    QCOMPARE(param.error(), noDefault);
    QCOMPARE(param.typeString(), typeName);
    QVERIFY(param.raw().isNull());

    // The same object is read again, to show that a failure lasts only until a read succeeds.
    param.setValue(validValue);
    convert(param, conversion);
    QVERIFY(param.isOk());
}

void TestParam::options_data()
{
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("index");

    const QString noMatch = QStringLiteral("doesn't match any available option: \"Low\", \"High\"");
    // The strict check ignores letter case but getCurrentIndex() does not: "high" passes with
    // index -1, while "High" gives 1, counting from 0. If a value neither parses nor matches, the
    // parse error is the one reported.
    QTest::newRow("strict, other letter case passes") << true << "high" << Conversion::String << QString() << -1;
    QTest::newRow("strict, other letter case as bool") << true << "high" << Conversion::Bool << notBoolean << -1;
    QTest::newRow("strict, exact option") << true << "High" << Conversion::String << QString() << 1;
    QTest::newRow("strict, no option") << true << "Mid" << Conversion::String << noMatch << -1;
    QTest::newRow("strict, no option, parse failure wins") << true << "Mid" << Conversion::Int << notInteger << -1;
    QTest::newRow("not strict, no option") << false << "Mid" << Conversion::String << QString() << -1;
}

void TestParam::options()
{
    QFETCH(bool, strict);
    QFETCH(QString, value);
    QFETCH(Conversion, conversion);
    QFETCH(QString, error);
    QFETCH(int, index);

    Param param(QStringLiteral("level"));
    param.setOptions({QStringLiteral("Low"), QStringLiteral("High")});
    param.setStrictOptions(strict);
    param.setValue(value);

    const QVariant result = convert(param, conversion);
    // The text comes back as it was set, "high" and not the option's own spelling "High".
    if (conversion == Conversion::String)
        QCOMPARE(result.toString(), value);
    QCOMPARE(param.error(), error);
    QCOMPARE(param.isOk(), error.isNull());

    // Kept after the checks on error() and isOk(), because getCurrentIndex() is itself a read as
    // string. It changes the type name to string even where the row converted to bool or int.
    QCOMPARE(param.getCurrentIndex(), index);
    QCOMPARE(param.typeString(), QStringLiteral("string"));
}

void TestParam::optionsHoldingBlanksAreTold_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("otherCase");

    const QString noMatch =
        QStringLiteral("doesn't match any available option: \"RTU\", \"Modbus TCP\", \"TCP no length\"");
    // Options are matched whole. If they were joined with blanks and searched, "TCP" and "RTU
    // Modbus" would both be found, so these rows rule out such a match.
    QTest::newRow("a word of an option") << "TCP" << noMatch << QString();
    QTest::newRow("two options run together") << "RTU Modbus" << noMatch << QString();
    QTest::newRow("an option exactly") << "TCP no length" << QString() << QString();
    QTest::newRow("an option in other letter case") << "tcp No Length" << QString() << "TCP no length";
    QTest::newRow("an option in capitals") << "RTU" << QString() << QString();
}

// Each option is quoted, so that one holding blanks reads as one; a value
// that matches an option only in another letter case is taken, and the
// option it matches is told.
void TestParam::optionsHoldingBlanksAreTold()
{
    QFETCH(QString, value);
    QFETCH(QString, error);
    QFETCH(QString, otherCase);

    Param param(QStringLiteral("protocol"));
    param.setOptions({QStringLiteral("RTU"), QStringLiteral("Modbus TCP"), QStringLiteral("TCP no length")});
    param.setStrictOptions(true);
    param.setValue(value);
    // Read only for its effect on error() and isOk(); the text itself is dropped.
    static_cast<void>(QString(param));
    QCOMPARE(param.error(), error);
    QCOMPARE(param.isOk(), error.isNull());
    QCOMPARE(param.optionInOtherCase(), otherCase);
}

// error() keeps the last failure's text after a later success, so only isOk() tells whether the
// latest read worked.
void TestParam::errorTextOutlivesLaterSuccess()
{
    Param param(QStringLiteral("p"));
    param.setValue(QStringLiteral("x"));
    static_cast<void>(int(param));
    QVERIFY(!param.isOk());
    param.setValue(QStringLiteral("3"));
    QCOMPARE(int(param), 3);
    QVERIFY(param.isOk());
    QCOMPARE(param.error(), notInteger);

    // Strict checking with an empty option list restricts nothing.
    Param strictEmpty(QStringLiteral("q"));
    strictEmpty.setStrictOptions(true);
    strictEmpty.setValue(QStringLiteral("anything"));
    static_cast<void>(QString(strictEmpty));
    QVERIFY(strictEmpty.isOk());
}

void TestParam::typeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");

    QTest::newRow("double") << "double" << int(Parameter::Double);
    QTest::newRow("int") << "int" << int(Parameter::Int);
    QTest::newRow("bool") << "bool" << int(Parameter::Bool);
    QTest::newRow("string") << "string" << int(Parameter::String);
    QTest::newRow("date") << "date" << int(Parameter::Date);
    QTest::newRow("hexInt") << "hexInt" << int(Parameter::HexInt);
    QTest::newRow("unknown") << "unknown" << int(Parameter::Unknown);
    // Type names are matched in exact letter case, unlike option texts and boolean words.
    QTest::newRow("letter case counts") << "Int" << int(Parameter::Unknown);
    QTest::newRow("hexint in lower case") << "hexint" << int(Parameter::Unknown);
    QTest::newRow("empty") << "" << int(Parameter::Unknown);
}

void TestParam::typeNames()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(int(Param::fromTypeStr(name)), type);

    // typeString() names the latest read, not a declared type: the one text "1" is int, then
    // hexInt, then string. Building a HexInt is enough to count as a read.
    Param param;
    QCOMPARE(param.typeString(), QStringLiteral("unknown"));
    param.setValue(QStringLiteral("1"));
    static_cast<void>(int(param));
    QCOMPARE(param.typeString(), QStringLiteral("int"));
    static_cast<void>(HexInt(param));
    QCOMPARE(param.typeString(), QStringLiteral("hexInt"));
    param.getCurrentIndex();
    QCOMPARE(param.typeString(), QStringLiteral("string"));
}

void TestParam::binaryFormIsExact_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    {
        // The bytes are an 8-byte total that counts itself, then name, type name, value, option
        // count and options, strict flag, display name, description, hex flag and unit. A string
        // is a 4-byte length in bytes and then big-endian UTF-16, so "port" takes 4 + 8, and the
        // whole takes 0x5a = 90. The default, the base and the enabled condition leave no trace in
        // the bytes.
        Param port(QStringLiteral("port"), false, QStringLiteral("ms"));
        port.setOptions({QStringLiteral("80"), QStringLiteral("81")});
        port.setStrictOptions(true);
        port.setDisplayName(QStringLiteral("Port"));
        port.setDescription(QStringLiteral("TCP"));
        port.setDefaultValue(QStringLiteral("81"));
        port.setValue(QStringLiteral("80"));
        port.setBase(16);
        port.addEnabledCondition(QStringLiteral("mode"), {QStringLiteral("net")});
        // Puts the type name int into the bytes; a parameter never read is written as unknown, as
        // the next row shows.
        static_cast<void>(int(port));
        QTest::newRow("converted, value set") << port.toByteArray()
                                              << QByteArray::fromHex("000000000000005a"
                                                                     "00000008" "0070006f00720074"
                                                                     "00000006" "0069006e0074"
                                                                     "00000004" "00380030"
                                                                     "00000002" "00000004" "00380030"
                                                                     "00000004" "00380031"
                                                                     "01"
                                                                     "00000008" "0050006f00720074"
                                                                     "00000006" "005400430050"
                                                                     "00"
                                                                     "00000004" "006d0073");
    }
    {
        // Null and empty stay apart: the value never set is written as length ffffffff, the empty
        // description and unit as length 0. The 01 before the last length is the hex flag; being
        // mandatory is not written.
        Param id(QStringLiteral("id"), true, QStringLiteral(""));
        id.setDisplayName(QStringLiteral("Id"));
        id.setDescription(QStringLiteral(""));
        id.setIsHexNumber(true);
        QTest::newRow("mandatory, never set") << id.toByteArray()
                                              << QByteArray::fromHex("000000000000003c"
                                                                     "00000004" "00690064"
                                                                     "0000000e" "0075006e006b006e006f0077006e"
                                                                     "ffffffff"
                                                                     "00000000"
                                                                     "00"
                                                                     "00000004" "00490064"
                                                                     "00000000"
                                                                     "01"
                                                                     "00000000");
    }
}

void TestParam::binaryFormIsExact()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.toHex(), expected.toHex());

    // What the bytes do not carry comes back in its plain state, so the copy is not mandatory even
    // in the second row. A value counts as set there too, although the one read is null.
    Param copy(expected);
    QVERIFY(copy.isValidBlock());
    QCOMPARE(copy.toByteArray().toHex(), expected.toHex());
    QVERIFY(copy.isValueSet());
    QVERIFY(copy.isOk());
    QVERIFY(!copy.isMandatory());
    QVERIFY(copy.defaultValue().isNull());
    QVERIFY(copy.error().isNull());
    QVERIFY(copy.enabledConditions().isEmpty());
}

void TestParam::malformedBinaryFormIsRejected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    // A well-formed block to cut up. Its first 8 bytes are the length, so mid(8) is the payload to
    // put behind a different length.
    Param full(QStringLiteral("port"));
    full.setOptions({QStringLiteral("a")});
    full.setUnit(QStringLiteral("ms"));
    const QByteArray block = full.toByteArray();

    QTest::newRow("no bytes") << QByteArray() << QString();
    QTest::newRow("cut inside the length field") << block.left(5) << QString();
    QTest::newRow("cut inside the payload") << block.left(block.size() - 3) << QString();
    // The length counts its own 8 bytes, so 2 is impossible. When the length disagrees with the
    // bytes present, the name too is expected to be empty.
    QTest::newRow("length below header size") << QByteArray::fromHex("0000000000000002") + block.mid(8) << QString();
    QTest::newRow("length far beyond the bytes") << QByteArray::fromHex("00000000ffffff00") + block.mid(8)
                                                 << QString();
    // The length is right, 8 + 4 + 8 = 0x14, but nothing follows the name. The name already read
    // is kept, though the block is invalid.
    QTest::newRow("payload ends after the name")
        << QByteArray::fromHex("0000000000000014" "00000008" "0070006f00720074") << QStringLiteral("port");
    // UTF-16 takes two bytes a unit, so a string of 5 bytes is refused although the total, 8 + 4 +
    // 5 = 0x11, is right.
    QTest::newRow("odd string byte count")
        << QByteArray::fromHex("0000000000000011" "00000005" "0070006f00") << QString();
    // Announces 0x7fffffff options but holds one, in a block whose total of 0x24 = 36 is right.
    // The single option present must not be kept either, as the test wants an empty list.
    QTest::newRow("option count far beyond the bytes")
        << QByteArray::fromHex("0000000000000024"
                               "00000002" "0070"
                               "00000002" "0070"
                               "00000002" "0070"
                               "7fffffff" "00000002" "0070")
        << QStringLiteral("p");
    // The string length is even, so the rule on odd counts does not apply; it has to be held
    // against the four bytes that follow.
    QTest::newRow("string length far beyond the bytes")
        << QByteArray::fromHex("0000000000000010" "7ffffffe" "00700070") << QString();
}

void TestParam::malformedBinaryFormIsRejected()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);

    Param param(bytes);
    QVERIFY(!param.isValidBlock());
    QCOMPARE(param.name(), name);
    QCOMPARE(param.type(), Parameter::Unknown);
    QVERIFY(param.options().isEmpty());
    QVERIFY(param.unit().isEmpty());
    QVERIFY(!param.getStrictOptions());
    QVERIFY(!param.isHexNumber());
}

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it is included
// after it, at the end.
QUARN_TEST_MAIN(TestParam)
#include "tst_param.moc"

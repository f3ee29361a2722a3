// Splitting, parsing, searching and removing text, each device driven
// directly through its slots with a spy on what it emits.

#include "devices/text/findinstr.h"
#include "devices/text/removestr.h"
#include "devices/text/strsplit.h"
#include "devices/text/strtonumber.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

using Settings = QList<QPair<QString, QString>>;

// Sets the parameters in list order. Call it before _initialise(), which is where the tests below
// see bad values being reported.
void apply(BaseDevice& device, const Settings& settings)
{
    for (const auto& setting : settings)
        device.setParam(setting.first, setting.second);
}

// Reduces a spy to the first argument of its emissions, in order; no emission gives an empty list,
// which is how a row states that nothing may come out.
QStringList texts(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& arguments : spy)
        result.append(arguments.at(0).toString());
    return result;
}

} // namespace

// Needed before the types can be test data columns. It stands outside the unnamed namespace
// because the macro specialises a template at global scope.
Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(std::function<BaseDevice*()>)

class TestTextDevices : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls a _data slot first and then runs the slot of the same name once per row, so
    // both names must change together.
    void split_data();
    void split();
    void splitBrokenPatternFailsCleanly();
    void splitLongTextIsWalkedOnce();
    void toNumber_data();
    void toNumber();
    void find_data();
    void find();
    void findBrokenPatternFailsCleanly();
    void remove_data();
    void remove();
    void removeHidesPieceSlotFromParameter();
    void optionsDifferingInCase_data();
    void optionsDifferingInCase();
};

void TestTextDevices::split_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QString comma = QStringLiteral(",");
    const QString pattern = QStringLiteral("[;,]");
    const auto plain = [](const QString& d) { return Settings{{QStringLiteral("delimiter"), d}}; };
    const auto regexp = [](const QString& d) {
        return Settings{{QStringLiteral("delimiter"), d}, {QStringLiteral("useRegexp"), QStringLiteral("true")}};
    };
    // Takes the settings by value and extends the copy, so plain and regexp settings can both be
    // turned into Nth-token ones. Token numbers count from 0.
    const auto nth = [](Settings s, int n) {
        s.append(qMakePair(QStringLiteral("output N token"), QStringLiteral("true")));
        s.append(qMakePair(QStringLiteral("output token number"), QString::number(n)));
        return s;
    };

    QTest::newRow("empty tokens kept") << plain(comma) << "a,,b" << QStringList{"a", "", "b"};
    // "a,,b" has token 0 "a", token 1 empty and token 2 "b". An existing empty token is emitted as
    // an empty string, whereas number 3 or -1 in the next rows emits nothing at all.
    QTest::newRow("token 1 is the empty one") << nth(plain(comma), 1) << "a,,b" << QStringList{""};
    QTest::newRow("token beyond the end") << nth(plain(comma), 3) << "a,,b" << QStringList{};
    QTest::newRow("negative token number") << nth(plain(comma), -1) << "a,,b" << QStringList{};
    // An empty delimiter matches before the first character, between characters and after the last
    // one, so a text of n characters gives n + 2 tokens: five for "abc".
    QTest::newRow("empty delimiter") << plain(QString()) << "abc" << QStringList{"", "a", "b", "c", ""};
    QTest::newRow("empty text") << plain(comma) << "" << QStringList{""};
    // Matching goes from the left: the three colons are read as a delimiter followed by ":c", not
    // as "b:" followed by a delimiter.
    QTest::newRow("multi-character delimiter") << plain("::") << "a::b:::c" << QStringList{"a", "b", ":c"};
    QTest::newRow("pattern") << regexp(pattern) << "x;y,z" << QStringList{"x", "y", "z"};
    // Without useRegexp the brackets are ordinary characters. They do not occur in the text, so it
    // comes out whole as a single token.
    QTest::newRow("pattern text taken plainly") << plain(pattern) << "x;y,z" << QStringList{"x;y,z"};
    QTest::newRow("pattern with blanks") << regexp("\\s*,\\s*") << "a , b,c" << QStringList{"a", "b", "c"};
    QTest::newRow("pattern, last token") << nth(regexp(pattern), 2) << "x;y,z" << QStringList{"z"};
    // The empty pattern follows the same n + 2 rule as the empty plain delimiter: four tokens for
    // "ab".
    QTest::newRow("empty pattern cuts every character")
        << regexp(QString()) << "ab" << QStringList{"", "a", "b", ""};
}

void TestTextDevices::split()
{
    QFETCH(Settings, settings);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    StrSplit device;
    apply(device, settings);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    QSignalSpy outputs(&device, &StrSplit::output);
    device.input(text);
    QCOMPARE(texts(outputs), expected);
}

void TestTextDevices::splitBrokenPatternFailsCleanly()
{
    StrSplit device;
    apply(device, {{"delimiter", "(a"}, {"useRegexp", "true"}});
    // The group in "(a" is never closed, so the pattern cannot compile and initialisation has to
    // refuse it.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(QStringLiteral("\"(a\" is not a valid regular expression")),
             qPrintable(device.getError()));

    QSignalSpy outputs(&device, &StrSplit::output);
    // The text contains "(a" literally, so a device that fell back to plain splitting would emit
    // tokens here.
    device.input(QStringLiteral("a(a"));
    QCOMPARE(outputs.count(), 0);

    // The same text as a plain delimiter is fine.
    device.setParam(QStringLiteral("useRegexp"), QStringLiteral("false"));
    // A failed device can be initialised again directly once its parameters are corrected. The spy
    // is still at zero, so the comparison below sees just these two tokens.
    QVERIFY(device._initialise());
    device.input(QStringLiteral("x(ay"));
    QCOMPARE(texts(outputs), (QStringList{"x", "y"}));
}

void TestTextDevices::splitLongTextIsWalkedOnce()
{
    // A megabyte cut at every character: a million and two tokens, made one
    // at a time; the Nth-token mode stops at the token it wants.
    const QString text(1 << 20, QLatin1Char('x'));
    StrSplit device;
    // No parameter is set, so the default delimiter is in force; the expected count of length + 2
    // shows that it acts as the empty one.
    QVERIFY(device._initialise());
    int count = 0;
    // A counter instead of a QSignalSpy, which would store an argument list for each of the
    // million emissions.
    connect(&device, &StrSplit::output, this, [&count](const QString&) { ++count; });
    device.input(text);
    QCOMPARE(count, (1 << 20) + 2);

    // The device is taken down before its mode changes, so that the new parameters are read by the
    // next _initialise().
    device._deinitialise();
    apply(device, {{"output N token", "true"}, {"output token number", "5"}});
    QVERIFY(device._initialise());
    QSignalSpy outputs(&device, &StrSplit::output);
    device.input(text);
    // Token 0 is the empty one before the text, so token 5 is the fifth character.
    QCOMPARE(texts(outputs), QStringList{"x"});
}

void TestTextDevices::toNumber_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    // The expected emissions of the two output overloads; an empty list means that the overload
    // stays silent.
    QTest::addColumn<QVariantList>("ints");
    QTest::addColumn<QVariantList>("doubles");

    // An integer type reports its value on both outputs, as int and as double.
    QTest::newRow("decimal") << "decimal int" << "42" << QVariantList{42} << QVariantList{42.0};
    // A fraction makes the whole text invalid: it is not cut down to 4, and the double output does
    // not step in either.
    QTest::newRow("decimal with fraction") << "decimal int" << "4.2" << QVariantList{} << QVariantList{};
    // One more than the largest 32-bit int, 2147483647. The value is dropped, neither wrapped nor
    // passed on as a double.
    QTest::newRow("decimal beyond int") << "decimal int" << "2147483648" << QVariantList{} << QVariantList{};
    QTest::newRow("decimal negative") << "decimal int" << "-7" << QVariantList{-7} << QVariantList{-7.0};
    QTest::newRow("hex") << "hex int" << "ff" << QVariantList{255} << QVariantList{255.0};
    // The sign is read ahead of the hex digits: "-10" is minus sixteen, not a bit pattern.
    QTest::newRow("hex negative") << "hex int" << "-10" << QVariantList{-16} << QVariantList{-16.0};
    QTest::newRow("hex not hex") << "hex int" << "fg" << QVariantList{} << QVariantList{};
    // In double mode the int output is silent even though 1000 is a whole number.
    QTest::newRow("double exponent") << "double" << "1e3" << QVariantList{} << QVariantList{1000.0};
    QTest::newRow("double not a number") << "double" << "abc" << QVariantList{} << QVariantList{};
    QTest::newRow("empty text") << "double" << "" << QVariantList{} << QVariantList{};
}

void TestTextDevices::toNumber()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QVariantList, ints);
    QFETCH(QVariantList, doubles);

    StrToNumber device;
    device.setParam(QStringLiteral("type"), type);
    QVERIFY(device._initialise());
    // Both signals are called output, so the signature strings choose the overload to watch.
    QSignalSpy intSpy(&device, SIGNAL(output(int)));
    QSignalSpy doubleSpy(&device, SIGNAL(output(double)));
    device.input(text);
    QVariantList gotInts;
    for (const auto& arguments : intSpy)
        gotInts.append(arguments.at(0));
    QVariantList gotDoubles;
    for (const auto& arguments : doubleSpy)
        gotDoubles.append(arguments.at(0));
    QCOMPARE(gotInts, ints);
    QCOMPARE(gotDoubles, doubles);
}

void TestTextDevices::find_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QString pairs = QStringLiteral("(\\d+)-(\\d+)");
    const QString text = QStringLiteral("a 12-34 b 5-6");
    // Sets all four parameters in each row, including those the chosen mode ignores. Match numbers
    // count from 0; group 0 is the whole match and the pattern's own groups start at 1.
    const auto mode = [](const QString& pattern, const QString& type, int match, int group) {
        return Settings{{"regexp", pattern},
                        {"parsing type", type},
                        {"parsing match number", QString::number(match)},
                        {"parsing captured group number", QString::number(group)}};
    };

    // Group 2 would be "34"; getting "12-34" shows that this mode pays no attention to the group
    // number.
    QTest::newRow("one match is the whole match") << mode(pairs, "parse one match", 0, 2) << text
                                                 << QStringList{"12-34"};
    QTest::newRow("one match, none") << mode(pairs, "parse one match", 0, 0) << "no digits" << QStringList{};
    QTest::newRow("every match, group 2") << mode(pairs, "parse every match", 0, 2) << text
                                          << QStringList{"34", "6"};
    // The pattern has two groups. Asking for a third is no initialisation error: it simply gives
    // no text and no hasMatch.
    QTest::newRow("every match, group beyond the pattern")
        << mode(pairs, "parse every match", 0, 3) << text << QStringList{};
    QTest::newRow("every match, negative group") << mode(pairs, "parse every match", 0, -1) << text
                                                 << QStringList{};
    // Match 1 is the second one, "5-6", and its group 1 is "5".
    QTest::newRow("second match, group 1") << mode(pairs, "parse Nth match", 1, 1) << text << QStringList{"5"};
    QTest::newRow("third match does not exist") << mode(pairs, "parse Nth match", 2, 1) << text << QStringList{};
    QTest::newRow("negative match number") << mode(pairs, "parse Nth match", -1, 1) << text << QStringList{};
    // An empty match at position 0 counts as found in this mode, so an empty string is emitted.
    // The row after this one shows the every-match mode dropping such matches.
    QTest::newRow("empty match at the start") << mode("x*", "parse one match", 0, 0) << "abc" << QStringList{""};
    QTest::newRow("every match skips empty ones") << mode("x*", "parse every match", 0, 0) << "axxbx"
                                                  << QStringList{"xx", "x"};
    // In "axxbx" the matches of x* are: 0 empty before "a", 1 "xx", 2 empty before "b", 3 "x", 4
    // empty at the end. Number 3 is therefore "x", while number 2 in the next row is found but
    // empty and emits nothing.
    QTest::newRow("Nth counts empty matches") << mode("x*", "parse Nth match", 3, 0) << "axxbx"
                                              << QStringList{"x"};
    QTest::newRow("Nth lands on an empty match") << mode("x*", "parse Nth match", 2, 0) << "axxbx"
                                                 << QStringList{};
    // The first match, "a", leaves group 2 unset and is passed over; the second match sets it to
    // "b".
    QTest::newRow("group that did not take part")
        << mode("(a)|(b)", "parse every match", 0, 2) << "ab" << QStringList{"b"};
}

void TestTextDevices::find()
{
    QFETCH(Settings, settings);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    FindInStr device;
    apply(device, settings);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // Both signals write into one list, because two separate spies could not show which of them
    // came first.
    QStringList order;
    connect(&device, &FindInStr::output, this, [&order](const QString& t) { order << t; });
    connect(&device, &FindInStr::hasMatch, this, [&order] { order << QStringLiteral("<match>"); });
    device.input(text);

    // The text must come first and its hasMatch right after it. For a row expecting no text this
    // list is empty, so a stray hasMatch fails the test too.
    QStringList interleaved;
    for (const QString& t : expected)
        interleaved << t << QStringLiteral("<match>");
    QCOMPARE(order, interleaved);
}

void TestTextDevices::findBrokenPatternFailsCleanly()
{
    FindInStr device;
    device.setParam(QStringLiteral("regexp"), QStringLiteral("[a-"));
    // The bracket in "[a-" is never closed. The message must quote the pattern, and the input
    // below, which contains it literally, must not be searched for as plain text.
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains(QStringLiteral("\"[a-\" is not a valid regular expression")),
             qPrintable(device.getError()));
    QSignalSpy outputs(&device, &FindInStr::output);
    device.input(QStringLiteral("[a-"));
    QCOMPARE(outputs.count(), 0);
}

void TestTextDevices::remove_data()
{
    // Steps: "v:<text>" on inputValue, "r:<text>" on inputValueToRemove,
    // "reset" on reset().
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const auto param = [](const QString& value) { return Settings{{"value to remove", value}}; };
    // Extends a copy of the settings, as in split_data. Occurrences count from 0, so 1 means the
    // second.
    const auto nth = [](Settings s, int n) {
        s.append(qMakePair(QStringLiteral("remove Nth occurce"), QStringLiteral("true")));
        s.append(qMakePair(QStringLiteral("remove occurce number"), QString::number(n)));
        return s;
    };
    const Settings caseless{{"value to remove", "ab"}, {"use case insensetive", "true"}};
    // In this mode the piece to remove arrives through inputValueToRemove instead of the "value to
    // remove" parameter.
    const Settings slot{{"text to remove", "from slot"}};
    const Settings pairing{{"text to remove", "from slot"}, {"wait all args", "true"}};

    QTest::newRow("every occurrence, with case") << param("ab") << QStringList{"v:xabyAB"} << QStringList{"xyAB"};
    QTest::newRow("every occurrence, without case") << caseless << QStringList{"v:xabyAB"} << QStringList{"xy"};
    QTest::newRow("nothing to remove") << param("") << QStringList{"v:abc"} << QStringList{"abc"};
    // "banana" has its "a" at indexes 1, 3 and 5. Occurrence 1 is the one at index 3, which leaves
    // "ban" and "na".
    QTest::newRow("second of three") << nth(param("a"), 1) << QStringList{"v:banana"} << QStringList{"banna"};
    QTest::newRow("occurrences do not overlap") << nth(param("aa"), 1) << QStringList{"v:aaaa"}
                                                << QStringList{"aa"};
    // There are occurrences 0 to 2 and no 3. The text is still emitted, unchanged, so a receiver
    // gets an answer for a value that had nothing to remove.
    QTest::newRow("too few occurrences") << nth(param("a"), 3) << QStringList{"v:banana"}
                                         << QStringList{"banana"};
    QTest::newRow("negative occurrence") << nth(param("a"), -1) << QStringList{"v:banana"}
                                         << QStringList{"banana"};
    // The matches are "Ab" at 0, "aB" at 3 and "ab" at 6. The middle one goes, and the remaining
    // text keeps its own case.
    QTest::newRow("Nth without case") << nth(caseless, 1) << QStringList{"v:AbxaBxab"} << QStringList{"Abxxab"};
    QTest::newRow("Nth with an empty piece") << nth(param(""), 5) << QStringList{"v:abc"} << QStringList{"abc"};
    // After reset() the piece taken from the parameter is gone, so "b" stays in the text.
    QTest::newRow("reset forgets the parameter") << param("b") << QStringList{"reset", "v:abc"}
                                                 << QStringList{"abc"};
    // Either slot triggers an output from the latest values. "abc" has no piece yet and passes
    // through, "b" is then applied to the stored "abc", and "bob" is stripped with the stored "b".
    QTest::newRow("from slot, not waiting")
        << slot << QStringList{"v:abc", "r:b", "v:bob"} << QStringList{"abc", "ac", "o"};
    // A completed pair is used up: "x y" waits for a new piece even though "o" came earlier, and
    // the last "a x" stays unanswered because no piece follows it.
    QTest::newRow("from slot, waiting for both")
        << pairing << QStringList{"v:hello world", "r:o", "v:x y", "r:x", "v:a x"}
        << QStringList{"hell wrld", " y"};
    // "aXa" has two occurrences and no number 2, so it is emitted unchanged and the pair is not
    // used up. The stored "a" then serves "aaa" at once, whose third "a" is removed.
    QTest::newRow("waiting, too few occurrences keeps the pair")
        << nth(pairing, 2) << QStringList{"v:aXa", "r:a", "v:aaa"} << QStringList{"aXa", "aa"};
    // The late piece "b" causes no second output: "abc" is answered once, with the parameter's "a"
    // removed.
    QTest::newRow("piece slot ignored from parameter") << param("a") << QStringList{"v:abc", "r:b"}
                                                      << QStringList{"bc"};
}

void TestTextDevices::remove()
{
    QFETCH(Settings, settings);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    RemoveStr device;
    apply(device, settings);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // One spy runs across all the steps, so the expected list holds the outputs of the whole
    // sequence in order, without saying which step caused which.
    QSignalSpy outputs(&device, &RemoveStr::output);
    for (const QString& step : steps) {
        // What is neither "reset" nor prefixed with "v:" is taken as a piece, so a mistyped step
        // would silently go to inputValueToRemove.
        if (step == QLatin1String("reset"))
            device.reset();
        else if (step.startsWith(QLatin1String("v:")))
            device.inputValue(step.mid(2));
        else
            device.inputValueToRemove(step.mid(2));
    }
    QCOMPARE(texts(outputs), expected);
}

void TestTextDevices::removeHidesPieceSlotFromParameter()
{
    RemoveStr device;
    const QString piece = QStringLiteral("inputValueToRemove(QString)");
    // Before initialisation the mode is not settled and the slot is still listed.
    QVERIFY(device.getSlots().contains(piece));
    QSignalSpy changed(&device, &BaseDevice::methodsChanged);
    QVERIFY(device._initialise());
    // Hiding the slot changes the method list, and listeners have to be told of it exactly once.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(device.getSlots(), (QStringList{"inputValue(QString)", "reset()"}));

    device._deinitialise();
    device.setParam(QStringLiteral("text to remove"), QStringLiteral("from slot"));
    QVERIFY(device._initialise());
    // The slot returns to its old place between the other two, not at the end of the list.
    QCOMPARE(device.getSlots(), (QStringList{"inputValue(QString)", piece, "reset()"}));
}

void TestTextDevices::optionsDifferingInCase_data()
{
    using Factory = std::function<BaseDevice*()>;
    // The column holds a factory rather than a device, so a fresh one is made when the row runs
    // and rows share no state.
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("choices");

    QTest::newRow("StrToNumber type") << Factory([] { return new StrToNumber; }) << "type" << "Hex Int"
                                      << "\"decimal int\", \"hex int\", \"double\"";
    QTest::newRow("FindInStr parsing type") << Factory([] { return new FindInStr; }) << "parsing type"
                                            << "PARSE ONE MATCH"
                                            << "\"parse one match\", \"parse Nth match\", \"parse every match\"";
    QTest::newRow("RemoveStr mode") << Factory([] { return new RemoveStr; }) << "text to remove" << "From Slot"
                                    << "\"from parameter\", \"from slot\"";
}

void TestTextDevices::optionsDifferingInCase()
{
    using Factory = std::function<BaseDevice*()>;
    QFETCH(Factory, make);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, choices);

    // The factory returns a bare new object; the unique_ptr takes ownership, so it is freed even
    // when a check below returns early.
    std::unique_ptr<BaseDevice> device(make());
    device->setParam(key, value);
    QVERIFY(!device->_initialise());
    QCOMPARE(device->getState(), BaseDevice::Failed);
    // Option values are matched with their case, so "Hex Int" is refused. The message must quote
    // the value as typed and, in the next check, list the accepted spellings.
    QVERIFY2(device->getError().contains(QLatin1Char('"') + value + QLatin1Char('"')), qPrintable(device->getError()));
    QVERIFY2(device->getError().contains(choices), qPrintable(device->getError()));
}

QUARN_TEST_MAIN(TestTextDevices)
#include "tst_textdevices.moc"

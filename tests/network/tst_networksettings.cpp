/*
 * Writes small "network.ini" files into folders of their own, reads them through
 * NetworkSettings::read and compares the fields, the error, the log and the bytes left on disk.
 * SettingsFile supplies the folder and makes it the working directory for the time of a read. The
 * slots ending in _data fill the rows that the slot of the same stem fetches. Reads with an empty
 * argument take the manager's name from the file or, failing that, from USER, which may then be
 * stored in the file. The working directory and USER belong to the whole process, so the cases
 * depend on running one after another.
 */
#include "network/networksettings.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// "network.ini" with that text in a folder of its own, read from there.
struct SettingsFile
{
    // Removed with its contents when the struct goes, so a SettingsFile has to outlive each read()
    // and text() made through it.
    QTemporaryDir dir;

    // The folder exists by the time this body runs, as members are built first, so path() already
    // points into it.
    explicit SettingsFile(const QByteArray& text) { write(text); }
    /// A folder with no "network.ini" yet.
    SettingsFile() = default;
    // Replaces whatever the file held, since WriteOnly truncates. It is const because the disk
    // changes and the struct does not.
    void write(const QByteArray& text) const
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        // A fixed mode for owner alone, so the file's permissions do not depend on the umask of
        // the test run.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QString path() const { return dir.filePath(QStringLiteral("network.ini")); }
    // NetworkSettings::read is given no path and finds the file through the working directory. The
    // default argument "alpha" names the manager, which keeps USER and the file's own name out of
    // cases that are about other keys.
    NetworkSettings read(const QString& argument = QStringLiteral("alpha")) const
    {
        // Kept to go back to. The result is held in a local until the old directory is restored,
        // so nothing after this call runs inside a folder that is about to be removed.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        NetworkSettings settings = NetworkSettings::read(argument);
        QDir::setCurrent(previous);
        return settings;
    }
    // The bytes as they stand on disk. The file is opened without QIODevice::Text, so CR, LF and
    // CR LF stay distinguishable in comparisons.
    QByteArray text() const
    {
        QFile file(dir.filePath(QStringLiteral("network.ini")));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
};

} // namespace

class tst_NetworkSettings : public QObject
{
    Q_OBJECT

    /// What stands at the place of "network.ini".
    enum Shape { File, Folder, LinkLoop, DanglingLink };

private slots:
    // Columns: the file's bytes, then the name, key and cell name expected from them. The key is
    // compared as bytes and the two names as text.
    void textsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<QString>("cellName");

        // The cell name a file without "cellName" ends up with, so most rows expect it unchanged.
        const QString cell = QStringLiteral("alpha");
        // The name written first, as a user writes it.
        const auto named = [](const QByteArray& text) { return "name=Alpha\n" + text; };
        // QSettings' own INI reader would split an unquoted value at the comma into a list. Here
        // the text after the equals sign has to stay one value.
        QTest::newRow("comma in the key") << named("cellKey=Tr0ub4dor,&3\n") << "alpha"
                                          << QByteArray("Tr0ub4dor,&3") << cell;
        QTest::newRow("comma and blank in the key")
            << named("cellKey=Tr0ub4dor, &3\n") << "alpha" << QByteArray("Tr0ub4dor, &3") << cell;
        // In QSettings' format an unquoted semicolon starts a comment and would cut this key to
        // "abc".
        QTest::newRow("semicolon in the key") << named("cellKey=abc;def\n") << "alpha" << QByteArray("abc;def")
                                              << cell;
        // The first equals sign ends the key's name and the later ones belong to the value. The
        // blanks around the first are dropped, so "cellKey = a=b==" gives "a=b==".
        QTest::newRow("equals signs in the key") << named("cellKey = a=b==\n") << "alpha" << QByteArray("a=b==")
                                                 << cell;
        // A quote counts as quoting at the start of a value; further in, it is an ordinary
        // character and needs no partner.
        QTest::newRow("quote inside the key") << named("cellKey=ab\"cd'\n") << "alpha" << QByteArray("ab\"cd'")
                                              << cell;
        // Quotes shield the blanks at both ends and are themselves removed, in contrast to the
        // next row, where unquoted outer blanks go.
        QTest::newRow("quoted key keeps its blanks")
            << named("cellKey=\" two words \"\n") << "alpha" << QByteArray(" two words ") << cell;
        // Outer blanks and the CR of the line end are trimmed, while the two blanks between the
        // words survive.
        QTest::newRow("blanks inside the key") << named("cellKey=  two  words  \r\n") << "alpha"
                                               << QByteArray("two  words") << cell;
        QTest::newRow("non-ASCII key") << named("cellKey=Grüße€\n") << "alpha" << QByteArray("Grüße€") << cell;
        // The file holds a backslash followed by the letter n, not a line break. The value keeps
        // both characters, and its leading hash does not turn it into a comment.
        QTest::newRow("hash and backslash in the key")
            << named("cellKey=#x\\ny\n") << "alpha" << QByteArray("#x\\ny") << cell;
        // Names are lower-cased on reading, keys and cell names are not. The comma stays part of
        // the name.
        QTest::newRow("name with a comma, lower-cased") << QByteArray("name=Plant,North\n") << "plant,north"
                                                         << QByteArray() << cell;
        QTest::newRow("non-ASCII name") << QByteArray("name=Zürich\n") << "zürich" << QByteArray() << cell;
        // Lines starting with a semicolon or hash are skipped, and keys under [General] count as
        // if they stood before any section. The semicolon inside the cell name does not start a
        // comment.
        QTest::newRow("under [General], with comments")
            << QByteArray("; plant settings\n# more\n[General]\nname=beta\ncellName=north;south\n") << "beta"
            << QByteArray() << "north;south";
        // Repeating a key is harmless while the values agree; differing values are refused, see
        // unreadableTextsStopTheStart_data().
        QTest::newRow("same key twice, same value") << named("cellKey=tulip\ncellKey=tulip\n") << "alpha"
                                                     << QByteArray("tulip") << cell;
        // Every line end a text editor writes ends a line.
        QTest::newRow("CR line ends") << QByteArray("name=Beta\rcellName=inicell\rcellKey=secret\ruseBoth=no\r")
                                      << "beta" << QByteArray("secret") << "inicell";
        // The last line counts although nothing ends it, so "name=Beta" must not be lost.
        QTest::newRow("CR line ends, none at the end")
            << QByteArray("cellName=inicell\rcellKey=secret\rname=Beta") << "beta" << QByteArray("secret") << "inicell";
        QTest::newRow("LF, CR LF and CR mixed") << QByteArray("name=Beta\r\ncellName=north\rcellKey=secret\n") << "beta"
                                                << QByteArray("secret") << "north";
        // The mark has to be taken off before the first line is parsed; otherwise that line's key
        // would be the mark followed by "name", and the name would go unread.
        QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBFname=Beta\ncellKey=secret\n") << "beta"
                                               << QByteArray("secret") << cell;
        // The escapes QSettings writes, typed by hand.
        QTest::newRow("escaped backslash in the key")
            << named("cellKey=a\\\\b\n") << "alpha" << QByteArray("a\\b") << cell;
        // Inside quotes an escaped quote does not close the text, and the comma after it does not
        // start a second list entry.
        QTest::newRow("escaped quotes in a quoted key")
            << named("cellKey=\"say \\\"hi\\\", then go\"\n") << "alpha" << QByteArray("say \"hi\", then go") << cell;
        // The escape takes hexadecimal digits for as long as they follow: "fc" is read and "r"
        // ends it, giving U+00FC and then "rgen".
        QTest::newRow("hexadecimal escape in the name")
            << QByteArray("name=J\\xfcrgen\n") << "j\u00fcrgen" << QByteArray() << cell;
        // The letter e is itself escaped as \x65, since a plain e after \xdf would be taken as a
        // third digit. The last escape runs to four digits, U+20AC. The expected literal is split
        // before its e because C++ hexadecimal escapes swallow digits in the same way.
        QTest::newRow("hexadecimal escapes and a digit after one")
            << named("cellKey=Gr\\xfc\\xdf\\x65\\x20ac\n") << "alpha" << QByteArray("Gr\xC3\xBC\xC3\x9F" "e\xE2\x82\xAC")
            << cell;
        // QSettings doubles a leading @ to tell it from its own markers such as @ByteArray(, so
        // one of the two is taken off.
        QTest::newRow("doubled @ at the start") << named("cellKey=@@home\n") << "alpha" << QByteArray("@home") << cell;
        QTest::newRow("text written as a byte array")
            << named("cellKey=@ByteArray(tulip)\n") << "alpha" << QByteArray("tulip") << cell;
        // A single @ that opens no known marker is plain text, so a key typed by hand need not be
        // doubled.
        QTest::newRow("@ alone stays") << named("cellKey=@home\n") << "alpha" << QByteArray("@home") << cell;
    }
    // The error is compared first, so a refused row fails with its message and not with an empty
    // field further down.
    void textsAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QByteArray, cellKey);
        QFETCH(QString, cellName);
        const SettingsFile settings(file);
        // An empty argument lets the file's own name stand.
        const NetworkSettings read = settings.read(QString());
        QCOMPARE(read.error, QString());
        QCOMPARE(read.name, name);
        QCOMPARE(read.cellKey, cellKey);
        QCOMPARE(read.cellName, cellName);
    }

    // The second column is the setting that the error has to name. In these rows no value can be
    // settled on without guessing, so the read stops and takes none.
    void unreadableTextsStopTheStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::newRow("open quote in the key") << QByteArray("cellKey=\"tulip\n") << "cellKey";
        // Neither the first nor the last value wins, in contrast to readers where the later line
        // silently replaces the earlier one.
        QTest::newRow("key written twice") << QByteArray("cellKey=tulip\ncellKey=rose\n") << "cellKey";
        // The byte 0xff does not occur in UTF-8, so the value has no reading as text.
        QTest::newRow("key not UTF-8") << QByteArray("cellKey=tul\xffip\n") << "cellKey";
        QTest::newRow("name with an open quote") << QByteArray("name=\"beta\n") << "name";
        // Two different values are a conflict whatever follows.
        QTest::newRow("key three times, the last two equal")
            << QByteArray("cellKey=tulip\ncellKey=rose\ncellKey=rose\n") << "cellKey";
        // Comparing just the first and the last value would let this pass: the disagreement sits
        // in the middle line.
        QTest::newRow("key three times, the first and last equal")
            << QByteArray("cellKey=tulip\ncellKey=rose\ncellKey=tulip\n") << "cellKey";
        QTest::newRow("name three times, the last two equal")
            << QByteArray("name=first\nname=other\nname=other\n") << "name";
        // Well-formed for QSettings, which would return two entries, but a key is one text and the
        // list is refused as a whole.
        QTest::newRow("key written as a list of quoted texts") << QByteArray("cellKey=\"tulip\", \"rose\"\n") << "cellKey";
        QTest::newRow("key written as a list, one text quoted") << QByteArray("cellKey=tulip, \"rose;\"\n") << "cellKey";
        // Neither "tulip" nor "tuliprose" is taken: once the quotes close, the value has to end.
        QTest::newRow("text after the closing quote") << QByteArray("cellKey=\"tulip\"rose\n") << "cellKey";
        // U+D800 is the first half of a surrogate pair. Without its second half it is no character
        // and has no UTF-8 form for the key.
        QTest::newRow("escape of half a character") << QByteArray("cellKey=tulip\\xd800\n") << "cellKey";
        QTest::newRow("escape of a zero") << QByteArray("cellKey=tulip\\x0\n") << "cellKey";
        // The @Variant( marker announces a serialized value of another type, so the text inside
        // the brackets is not taken as the key.
        QTest::newRow("key written as another kind of value") << QByteArray("cellKey=@Variant(tulip)\n") << "cellKey";
    }
    // Checks that a refusal names the setting, leaves the key empty and does not repeat the value.
    void unreadableTextsStopTheStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        const SettingsFile settings(file);
        const NetworkSettings read = settings.read(QString());
        QVERIFY(read.error.contains("\"" + key + "\" cannot be read as written"));
        QVERIFY(read.cellKey.isEmpty());
        // An error can be printed or logged, so it points to the setting without quoting what was
        // written there. Most rows carry "tulip" as the text that would show up.
        QVERIFY(!read.error.contains(QStringLiteral("tulip")));
    }

    // There is no column for the cell name, because the test writes the key's text as the cell
    // name too.
    void writtenThroughQSettings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cellKey");
        QTest::newRow("plain") << "Beta" << "tulip";
        // The euro sign at the end of the key has no place in Latin-1, so as a cell name this row
        // is read but refused.
        QTest::newRow("non-ASCII") << "J\u00fcrgen" << "Gr\u00fc\u00dfe\u20ac";
        // QSettings writes the first character as an escape and must escape a following a, c or F
        // as well, or they would read as further digits. Decoding has to undo both.
        QTest::newRow("hexadecimal digit after a non-ASCII character") << "\u00e9cole" << "\u00e9a\u00e9F0";
        QTest::newRow("backslash and quotes") << "ops\\team" << "a\\b\"c\\\\\"";
        QTest::newRow("comma, semicolon and equals") << "north,south" << "x;y,z=w";
        QTest::newRow("blanks at the ends") << "beta" << "  two words  ";
        QTest::newRow("leading @") << "beta" << "@home";
        // Two UTF-16 units, written as the two escapes \xd83d and \xde00. The halves have to be
        // joined into one character, where a lone half is refused.
        QTest::newRow("outside the basic plane") << "beta" << "\U0001F600a";
        QTest::newRow("a hash and a quote first") << "beta" << "\"#x";
    }
    // Writes a file through QSettings and reads it back, expecting each text unchanged apart from
    // the lower-cased name.
    void writtenThroughQSettings()
    {
        // The file as QSettings' INI format writes it: a cell of hosts whose
        // files were written so must keep its name and key.
        QFETCH(QString, name);
        QFETCH(QString, cellKey);
        // Starts without a file, so the bytes come from QSettings and not from write().
        SettingsFile settings;
        {
            // The scope matters: QSettings may hold values back until it is destroyed, and a read
            // before that could find no file or an incomplete one.
            QSettings writer(settings.path(), QSettings::IniFormat);
            writer.setValue(QStringLiteral("name"), name);
            writer.setValue(QStringLiteral("cellKey"), cellKey);
            writer.setValue(QStringLiteral("cellName"), cellKey);
            // The comma inside the first entry is told from the one between entries by quotes, so
            // two entries have to come back and not three.
            writer.setValue(QStringLiteral("grantedPeers"), QStringList{QStringLiteral("a,b"), QStringLiteral("c")});
        }
        // QSettings creates the file with a mode of its own; this gives it the one write() sets.
        QFile::setPermissions(settings.path(), QFile::ReadOwner | QFile::WriteOwner);
        const NetworkSettings read = settings.read(QString());
        // Discovery carries a cell name in Latin-1 only: another one is read
        // as written, and stops the start.
        const bool carried = QString::fromLatin1(cellKey.toLatin1()) == cellKey;
        QCOMPARE(read.error.startsWith(QLatin1String("The cell name")), !carried);
        if (carried)
            QCOMPARE(read.error, QString());
        QCOMPARE(read.name, name.toLower());
        // An error empties the key, even though the key itself was readable and the cell name
        // caused the refusal.
        QCOMPARE(read.cellKey, carried ? cellKey.toUtf8() : QByteArray());
        // The cell name is reported as written even when it is refused.
        QCOMPARE(read.cellName, cellKey);
        QCOMPARE(read.grantedPeers, (QStringList{"a,b", "c"}));
    }

    // Columns: the login name in USER, the file before the first read and the exact bytes expected
    // after it.
    void storedNameReadsBack_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");
        // The added line ends as the file's other lines do, here with CR LF.
        QTest::newRow("CR LF kept") << QByteArray("Operator") << QByteArray("cellKey=a\r\ncellName=b\r\n")
                                    << QByteArray("cellKey=a\r\ncellName=b\r\nname=Operator\r\n");
        // The last line has no end. It gets one first, or the added text would run on from the
        // cell name as "cellName=bname=Operator".
        QTest::newRow("CR kept") << QByteArray("Operator") << QByteArray("cellKey=a\rcellName=b")
                                 << QByteArray("cellKey=a\rcellName=b\rname=Operator\r");
        // A leading quote is stored escaped; left bare, it would open a quoted text that nothing
        // closes and the next start would refuse the file. An empty file gets LF as its line end.
        QTest::newRow("quote first") << QByteArray("\"op") << QByteArray() << QByteArray("name=\\\"op\n");
        QTest::newRow("backslash") << QByteArray("ops\\team") << QByteArray() << QByteArray("name=ops\\\\team\n");
        // Empty names written more than once are one name line afterwards.
        QTest::newRow("two empty name lines") << QByteArray("Operator") << QByteArray("name=\nname=\ncellName=b\n")
                                              << QByteArray("name=Operator\ncellName=b\n");
        // The name goes into the first empty name line although that one stands above [General].
        // The quoted empty name under the section counts as empty too and is removed, while
        // "useUdp" stays where it was.
        QTest::newRow("empty name before and under [General]")
            << QByteArray("Operator") << QByteArray("cellName=b\nname=\n[General]\nname=\"\"\nuseUdp=no\n")
            << QByteArray("cellName=b\nname=Operator\n[General]\nuseUdp=no\n");
        // Of three empty lines the first is filled and the others go, including the unfinished one
        // at the end, so the file ends after the cell name's CR LF.
        QTest::newRow("empty name three times, the last line without an end")
            << QByteArray("Operator") << QByteArray("name=\r\nname=\r\ncellName=b\r\nname=")
            << QByteArray("name=Operator\r\ncellName=b\r\n");
    }
    // The first read takes the name from USER and stores it, the second finds it in the file. Both
    // have to succeed, which shows that the stored form can be parsed again.
    void storedNameReadsBack()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        // USER is put back before the comparisons below, because a failing QCOMPARE leaves the
        // function at once and the later cases would see this row's login name.
        const QByteArray previous = qgetenv("USER");
        qputenv("USER", user);
        const SettingsFile settings(file);
        const NetworkSettings first = settings.read(QString());
        qputenv("USER", previous);
        // The first read returns the login name in its own letter case. The second lower-cases it
        // like other names read from the file: "Operator", then "operator".
        QCOMPARE(first.name, QString::fromUtf8(user));
        QCOMPARE(settings.text(), stored);
        const NetworkSettings again = settings.read(QString());
        QCOMPARE(again.error, QString());
        QCOMPARE(again.name, QString::fromUtf8(user).toLower());
    }

    // The second column is a piece of the expected error. Control characters appear in it as
    // escapes, so a line break shows as \x0a.
    void loginNameThatCannotNameTheManagerIsNotStored_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("refusal");
        // Stored as it stands, the part after the break would be a line of its own and set the
        // cell key on the next start.
        QTest::newRow("a line break and a key after it")
            << QByteArray("bob\ncellKey=x") << QStringLiteral("The manager name \"bob\\x0acellKey=x\" is refused");
        QTest::newRow("a line break at the end") << QByteArray("bob\n") << QStringLiteral("\"bob\\x0a\" is refused");
        QTest::newRow("a carriage return") << QByteArray("bob\rname=eve") << QStringLiteral("\"bob\\x0dname=eve\"");
        // Here the text after the break would even open a section, which changes how the lines
        // below it are read.
        QTest::newRow("a section after a line break")
            << QByteArray("bob\n[General]\ncellKey=x") << QStringLiteral("is refused");
        QTest::newRow("a tab") << QByteArray("bob\tx") << QStringLiteral("\"bob\\x09x\" is refused");
        QTest::newRow("a slash") << QByteArray("ops/north") << QStringLiteral("it holds \"@\" or \"/\"");
        QTest::newRow("a leading @") << QByteArray("@ops") << QStringLiteral("it holds \"@\" or \"/\"");
        // Blanks at the ends of an unquoted value are trimmed on reading, so a name stored plainly
        // would come back as another one.
        QTest::newRow("a blank at the end") << QByteArray("ops ") << QStringLiteral("white space at an end");
        // The two bytes are the UTF-8 form of U+0142, which lies beyond Latin-1's last character,
        // U+00FF.
        QTest::newRow("outside Latin-1") << QByteArray("\xC5\x82ukasz") << QStringLiteral("Latin-1");
    }
    void loginNameThatCannotNameTheManagerIsNotStored()
    {
        // The name is refused before anything is written: the file keeps
        // what it held, and no later start reads a key nobody wrote.
        QFETCH(QByteArray, user);
        QFETCH(QString, refusal);
        // Holds no name, so the read has to turn to USER. Its one line also lets the last
        // comparison show that nothing else was touched.
        const QByteArray file = "cellName=north\n";
        const SettingsFile settings(file);
        const QByteArray previous = qgetenv("USER");
        qputenv("USER", user);
        const NetworkSettings first = settings.read(QString());
        // A second start under an acceptable login name shows what the refused one left behind:
        // had it been stored, the file would now supply the name or the key.
        qputenv("USER", "carol");
        const NetworkSettings next = settings.read(QString());
        qputenv("USER", previous);
        QVERIFY2(first.error.contains(refusal), qPrintable(first.error));
        QVERIFY2(first.error.contains(QStringLiteral("it is the login name and is not stored in \"network.ini\"")),
                 qPrintable(first.error));
        // The error stays on one line because the break in the name is escaped, so the name cannot
        // pass for a separate line of output.
        QVERIFY(!first.error.contains(QLatin1Char('\n')));
        QVERIFY(first.cellKey.isEmpty());
        QCOMPARE(next.error, QString());
        QCOMPARE(next.name, QStringLiteral("carol"));
        QVERIFY(next.cellKey.isEmpty());
        QCOMPARE(next.cellName, QStringLiteral("north"));
        // Exactly one line is added, and it comes from the second start.
        QCOMPARE(settings.text(), file + "name=carol\n");
    }

    // Rows in which the file as a whole, or a misplaced cell key, stops the start. The shape
    // travels as an int because QFETCH needs a registered type, which the private enum is not.
    void filesThatStopTheStart_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        const QByteArray withKey("name=beta\ncellKey=secret\n");
        // UTF-16 units, little-endian, with no byte order mark.
        QByteArray utf16Text;
        QByteArray utf16BigEndian;
        // The text is ASCII, so a zero byte after each character gives little-endian UTF-16 and
        // one before it big-endian. The zero is added as a char, since a string literal "\0" would
        // add nothing.
        for (const char c : withKey) {
            utf16Text += QByteArray(1, c) + '\0';
            utf16BigEndian += QByteArray(1, '\0') + c;
        }
        // The expected text stops at the colon, as the rest of the message is not the same for
        // every cause.
        QTest::newRow("a folder of that name") << int(Folder) << QByteArray() << "\"network.ini\" cannot be read: ";
        QTest::newRow("a symbolic link loop") << int(LinkLoop) << QByteArray() << "\"network.ini\" cannot be read: ";
        QTest::newRow("a symbolic link to nothing")
            << int(DanglingLink) << QByteArray() << "\"network.ini\" cannot be read: ";
        QTest::newRow("UTF-16 with its byte order mark")
            << int(File) << QByteArray("\xFF\xFE") + utf16Text << "cannot be read as written: it is UTF-16 text";
        QTest::newRow("UTF-16 big-endian") << int(File)
                                           << QByteArray("\xFE\xFF") + utf16BigEndian
                                           << "cannot be read as written: it is UTF-16 text";
        // Without a mark the bytes would even pass as UTF-8, since zero is a valid character
        // there. The zero bytes themselves give the file away.
        QTest::newRow("UTF-16 without a byte order mark") << int(File) << utf16Text << "it holds zero bytes";
        // Lines are counted from 1, and the message names the setting whose value holds the stray
        // byte.
        QTest::newRow("Latin-1 cell name")
            << int(File) << QByteArray("cellKey=secret\ncellName=Z\xfcrich\n")
            << "\"network.ini\", line 2, the value of \"cellName\", is not UTF-8 text";
        // The check covers comments as well, so one wrong byte outside the settings also stops the
        // start.
        QTest::newRow("Latin-1 comment") << int(File) << QByteArray("# Z\xfcrich\ncellKey=secret\n")
                                         << "\"network.ini\", line 1 is not UTF-8 text";
        // Keys are case-sensitive. Another misspelt key is merely reported, see
        // unknownKeysAreNamed(), but a cell key that goes unread stops the start.
        QTest::newRow("key in another letter case")
            << int(File) << QByteArray("cellkey=secret\n") << "line 1: \"cellkey\" is not read as the cell key";
        // A key below a section is named with the section in front. Under [network] "cellKey"
        // becomes "network/cellKey", which is not the setting.
        QTest::newRow("key under another section")
            << int(File) << QByteArray("name=beta\n[network]\ncellKey=secret\n")
            << "line 3: \"network/cellKey\" is not read as the cell key";
        QTest::newRow("key under another section, in capitals")
            << int(File) << QByteArray("[Net]\nCELLKEY=secret\n") << "\"Net/CELLKEY\" is not read as the cell key";
    }
    // Puts the row's shape in place of the file, reads, and expects an empty key. Neither the
    // error nor the log may contain the key's text.
    void filesThatStopTheStart()
    {
        QFETCH(int, shape);
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        SettingsFile settings;
        switch (Shape(shape)) {
        case File:
            settings.write(text);
            break;
        case Folder:
            QVERIFY(QDir(settings.dir.path()).mkdir(QStringLiteral("network.ini")));
            break;
        case LinkLoop:
            // The relative target is looked up in the link's own folder, so the link leads back to
            // itself and opening it cannot succeed.
            QVERIFY(QFile::link(QStringLiteral("network.ini"), settings.path()));
            break;
        case DanglingLink:
            // "gone.ini" is not created. The directory entry exists, yet there is nothing to open
            // behind it.
            QVERIFY(QFile::link(settings.dir.filePath(QStringLiteral("gone.ini")), settings.path()));
            break;
        }
        // Created ahead of the read, so that messages logged during it are captured.
        CapturedMessages log;
        const NetworkSettings read = settings.read(QString());
        QVERIFY2(read.error.contains(reason), qPrintable(read.error));
        QVERIFY(read.cellKey.isEmpty());
        QVERIFY(!read.error.contains(QStringLiteral("secret")));
        QVERIFY(log.matching(QStringLiteral("secret")).isEmpty());
        // Nothing is written into a file that could not be read.
        if (Shape(shape) == File)
            QCOMPARE(settings.text(), text);
    }

    // An empty reason marks a cell name that has to be accepted. The others are pieces of the
    // refusal, which quotes the character at fault.
    void cellNamesDiscoveryCannotCarryStopTheStart_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QString>("reason");
        // The literals are split after \xba because the a that follows is a hexadecimal digit and
        // would be drawn into the escape.
        QTest::newRow("Greek letter") << QByteArray("\xce\xba" "appa")
                                      << QString::fromUtf8("The cell name \"\xce\xba" "appa\" is refused: discovery "
                                                           "announces the cell in Latin-1, which has no \"\xce\xba\"");
        QTest::newRow("euro sign") << QByteArray("plant\xe2\x82\xac")
                                   << QString::fromUtf8("which has no \"\xe2\x82\xac\"");
        QTest::newRow("slash") << QByteArray("a/b")
                               << QStringLiteral("The cell name \"a/b\" is refused: it holds \"/\", which separates "
                                                 "the fields of a discovery announcement");
        QTest::newRow("plain") << QByteArray("example") << QString();
        // Accepted although it is not ASCII: the two UTF-8 bytes are U+00E9, which Latin-1 has.
        QTest::newRow("Latin-1 letter") << QByteArray("caf\xc3\xa9") << QString();
    }
    // Managers whose cell discovery cannot carry would never find each
    // other: such a cell stops the start, as a manager's name does.
    void cellNamesDiscoveryCannotCarryStopTheStart()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QString, reason);
        // The key comes along so that an accepted cell name can be shown to leave it readable.
        const SettingsFile settings("cellName=" + cell + "\ncellKey=secret\n");
        const NetworkSettings read = settings.read();
        QCOMPARE(read.cellName, QString::fromUtf8(cell));
        if (reason.isEmpty()) {
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.cellKey, QByteArray("secret"));
        } else {
            QVERIFY2(read.error.contains(reason), qPrintable(read.error));
        }
    }

    // The last column marks values that are not recognised. For those "expected" holds the default
    // and not a reading of the text.
    void booleans_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("true") << QByteArray("true") << true << false;
        QTest::newRow("False") << QByteArray("False") << false << false;
        QTest::newRow("yes") << QByteArray("yes") << true << false;
        QTest::newRow("no") << QByteArray("no") << false << false;
        QTest::newRow("ON") << QByteArray("ON") << true << false;
        QTest::newRow("off") << QByteArray("off") << false << false;
        QTest::newRow("1") << QByteArray("1") << true << false;
        QTest::newRow("0") << QByteArray("0") << false << false;
        // Anything else leaves the default, false for periodic discovery.
        QTest::newRow("nein") << QByteArray("nein") << false << true;
        // An empty value is not taken as false in silence: it warns and leaves the default like an
        // unknown word.
        QTest::newRow("empty") << QByteArray("") << false << true;
        QTest::newRow("2") << QByteArray("2") << false << true;
    }
    // Both settings get the same text but have opposite defaults. "nein" therefore gives false for
    // one and true for the other, which tells falling back from reading it as false.
    void booleans()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        QFETCH(bool, warned);
        CapturedMessages log;
        const SettingsFile settings("usePeriodicDiscovery=" + value + "\nuseBoth=" + value + "\n");
        const NetworkSettings read = settings.read();
        QCOMPARE(read.usePeriodicDiscovery, expected);
        // "useBoth" defaults to true.
        QCOMPARE(read.useBoth, warned ? true : expected);
        const QString neither = QStringLiteral("\"usePeriodicDiscovery\" is \"") + QString::fromLatin1(value)
            + QStringLiteral("\", which is neither true nor false");
        // Compared in both directions: an unknown word has to produce the warning and a recognised
        // one must not.
        QCOMPARE(!log.matching(neither).isEmpty(), warned);
        QCOMPARE(!log.matching(QStringLiteral("\"useBoth\" is")).isEmpty(), warned);
    }

    // Misspelt keys are reported and skipped without stopping the start. One that differs in
    // letter case alone also gets a suggestion.
    void unknownKeysAreNamed()
    {
        CapturedMessages log;
        const SettingsFile settings("celName=plant\nuseUDP=true\n[extra]\nname=x\n");
        const NetworkSettings read = settings.read();
        QCOMPARE(read.cellName, QStringLiteral("alpha"));
        // "useUDP=true" must not take effect through its resemblance to the real key; the default
        // stays.
        QVERIFY(!read.useUdp);
        QCOMPARE(read.name, QStringLiteral("alpha"));
        QVERIFY(read.error.isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"celName\" is ignored")).isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"useUDP\" is ignored (keys are case-sensitive: did "
                                             "you mean \"useUdp\"?)"))
                     .isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"extra/name\" is ignored")).isEmpty());
    }

    // Storing the name adds one line and leaves comments, order and spelling of the others as they
    // were.
    void storedNameLeavesTheOtherLines()
    {
        qputenv("USER", "Operator");
        // The name has to go in ahead of [extra]. Appended at the very end it would read back as
        // "extra/name", an unknown key.
        const QByteArray written = "; keys as written\n[General]\ncellKey=Tr0ub4dor,&3 ;x\ngrantedPeers=a, b\n"
                                   "[extra]\nother=1\n";
        const SettingsFile settings(written);
        const NetworkSettings first = settings.read(QString());
        QCOMPARE(first.name, QStringLiteral("Operator"));
        QCOMPARE(settings.text(), QByteArray("; keys as written\n[General]\ncellKey=Tr0ub4dor,&3 ;x\n"
                                             "grantedPeers=a, b\nname=Operator\n[extra]\nother=1\n"));
        // The second read shows that the untouched lines still parse: the key keeps its comma and
        // semicolon, and the blank after the comma in the list is dropped.
        const NetworkSettings again = settings.read(QString());
        QCOMPARE(again.name, QStringLiteral("operator"));
        QCOMPARE(again.cellKey, QByteArray("Tr0ub4dor,&3 ;x"));
        QCOMPARE(again.grantedPeers, (QStringList{"a", "b"}));
    }
};

QUARN_TEST_MAIN(tst_NetworkSettings)
#include "tst_networksettings.moc"

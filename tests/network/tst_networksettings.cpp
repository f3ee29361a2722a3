#include "network/networksettings.h"
#include "testdevices.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// "network.ini" with that text in a folder of its own, read from there.
struct SettingsFile
{
    QTemporaryDir dir;

    explicit SettingsFile(const QByteArray& text)
    {
        QFile file(dir.filePath(QStringLiteral("network.ini")));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    NetworkSettings read(const QString& argument = QStringLiteral("alpha")) const
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        NetworkSettings settings = NetworkSettings::read(argument);
        QDir::setCurrent(previous);
        return settings;
    }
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

private slots:
    void textsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cellKey");
        QTest::addColumn<QString>("cellName");

        const QString cell = QStringLiteral("alpha");
        // The name written first, as a user writes it.
        const auto named = [](const QByteArray& text) { return "name=Alpha\n" + text; };
        QTest::newRow("comma in the key") << named("cellKey=Tr0ub4dor,&3\n") << "alpha"
                                          << QByteArray("Tr0ub4dor,&3") << cell;
        QTest::newRow("comma and blank in the key")
            << named("cellKey=Tr0ub4dor, &3\n") << "alpha" << QByteArray("Tr0ub4dor, &3") << cell;
        QTest::newRow("semicolon in the key") << named("cellKey=abc;def\n") << "alpha" << QByteArray("abc;def")
                                              << cell;
        QTest::newRow("equals signs in the key") << named("cellKey = a=b==\n") << "alpha" << QByteArray("a=b==")
                                                 << cell;
        QTest::newRow("quote inside the key") << named("cellKey=ab\"cd'\n") << "alpha" << QByteArray("ab\"cd'")
                                              << cell;
        QTest::newRow("quoted key keeps its blanks")
            << named("cellKey=\" two words \"\n") << "alpha" << QByteArray(" two words ") << cell;
        QTest::newRow("blanks inside the key") << named("cellKey=  two  words  \r\n") << "alpha"
                                               << QByteArray("two  words") << cell;
        QTest::newRow("non-ASCII key") << named("cellKey=Grüße€\n") << "alpha" << QByteArray("Grüße€") << cell;
        QTest::newRow("hash and backslash in the key")
            << named("cellKey=#x\\ny\n") << "alpha" << QByteArray("#x\\ny") << cell;
        QTest::newRow("name with a comma, lower-cased") << QByteArray("name=Plant,North\n") << "plant,north"
                                                         << QByteArray() << cell;
        QTest::newRow("non-ASCII name") << QByteArray("name=Zürich\n") << "zürich" << QByteArray() << cell;
        QTest::newRow("under [General], with comments")
            << QByteArray("; plant settings\n# more\n[General]\nname=beta\ncellName=north;south\n") << "beta"
            << QByteArray() << "north;south";
        QTest::newRow("same key twice, same value") << named("cellKey=tulip\ncellKey=tulip\n") << "alpha"
                                                     << QByteArray("tulip") << cell;
    }
    void textsAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QByteArray, cellKey);
        QFETCH(QString, cellName);
        const SettingsFile settings(file);
        const NetworkSettings read = settings.read(QString());
        QCOMPARE(read.error, QString());
        QCOMPARE(read.name, name);
        QCOMPARE(read.cellKey, cellKey);
        QCOMPARE(read.cellName, cellName);
    }

    void unreadableTextsStopTheStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::newRow("open quote in the key") << QByteArray("cellKey=\"tulip\n") << "cellKey";
        QTest::newRow("key written twice") << QByteArray("cellKey=tulip\ncellKey=rose\n") << "cellKey";
        QTest::newRow("key not UTF-8") << QByteArray("cellKey=tul\xffip\n") << "cellKey";
        QTest::newRow("name with an open quote") << QByteArray("name=\"beta\n") << "name";
    }
    void unreadableTextsStopTheStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        const SettingsFile settings(file);
        const NetworkSettings read = settings.read(QString());
        QVERIFY(read.error.contains("\"" + key + "\" cannot be read as written"));
        QVERIFY(read.cellKey.isEmpty());
        QVERIFY(!read.error.contains(QStringLiteral("tulip")));
    }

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
        QTest::newRow("empty") << QByteArray("") << false << true;
        QTest::newRow("2") << QByteArray("2") << false << true;
    }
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
        QCOMPARE(!log.matching(neither).isEmpty(), warned);
        QCOMPARE(!log.matching(QStringLiteral("\"useBoth\" is")).isEmpty(), warned);
    }

    void unknownKeysAreNamed()
    {
        CapturedMessages log;
        const SettingsFile settings("celName=plant\nuseUDP=true\n[extra]\nname=x\n");
        const NetworkSettings read = settings.read();
        QCOMPARE(read.cellName, QStringLiteral("alpha"));
        QVERIFY(!read.useUdp);
        QCOMPARE(read.name, QStringLiteral("alpha"));
        QVERIFY(read.error.isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"celName\" is ignored")).isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"useUDP\" is ignored (keys are case-sensitive: did "
                                             "you mean \"useUdp\"?)"))
                     .isEmpty());
        QVERIFY(!log.matching(QStringLiteral("unknown key \"extra/name\" is ignored")).isEmpty());
    }

    void storedNameLeavesTheOtherLines()
    {
        qputenv("USER", "Operator");
        const QByteArray written = "; keys as written\n[General]\ncellKey=Tr0ub4dor,&3 ;x\ngrantedPeers=a, b\n"
                                   "[extra]\nother=1\n";
        const SettingsFile settings(written);
        const NetworkSettings first = settings.read(QString());
        QCOMPARE(first.name, QStringLiteral("Operator"));
        QCOMPARE(settings.text(), QByteArray("; keys as written\n[General]\ncellKey=Tr0ub4dor,&3 ;x\n"
                                             "grantedPeers=a, b\nname=Operator\n[extra]\nother=1\n"));
        const NetworkSettings again = settings.read(QString());
        QCOMPARE(again.name, QStringLiteral("operator"));
        QCOMPARE(again.cellKey, QByteArray("Tr0ub4dor,&3 ;x"));
        QCOMPARE(again.grantedPeers, (QStringList{"a", "b"}));
    }
};

QUARN_TEST_MAIN(tst_NetworkSettings)
#include "tst_networksettings.moc"

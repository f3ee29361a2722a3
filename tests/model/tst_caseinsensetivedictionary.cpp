/*
 * Pins how a map with case-sensitive keys behaves when its lookups ignore case through a separate
 * index. The index leads from a name in whatever case to one stored key, and the values stay in
 * the QMap base class. Each test fills a dictionary of its own and checks what lookup finds, what
 * the map holds, or both. The two can disagree after inserts in different cases or changes made
 * straight on the base.
 */
#include "testenvironment.h"

#include "model/caseinsensetivedictionary.h"

using Dictionary = CaseInsensetiveDictionary<int>;

class TestCaseInsensetiveDictionary : public QObject
{
    Q_OBJECT

private slots:
    void lookupIgnoresCaseAndKeepsStoredCase_data();
    void lookupIgnoresCaseAndKeepsStoredCase();
    void indexOfAbsentNameAddsDefaultInCallCase();
    void insertUnderOtherCaseKeepsBothEntries();
    void insertUnderSameKeyOverwrites();
    void absentNameChangesNothing();
    void iterationFollowsCaseSensitiveKeyOrder();
    void copiesAreIndependent();
    void removalThroughValueMapLeavesIndexBehind();
    void clearEmptiesIndexAndValues();
};

void TestCaseInsensetiveDictionary::lookupIgnoresCaseAndKeepsStoredCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("stored case") << "Timer1";
    QTest::newRow("upper case") << "TIMER1";
    QTest::newRow("lower case") << "timer1";
    QTest::newRow("mixed case") << "tImEr1";
}

void TestCaseInsensetiveDictionary::lookupIgnoresCaseAndKeepsStoredCase()
{
    QFETCH(QString, name);
    Dictionary dict;
    dict.insert(QStringLiteral("Timer1"), 7);

    QVERIFY(dict.contains(name));
    QCOMPARE(dict.find(name).value(), 7);
    QCOMPARE(dict[name], 7);
    QCOMPARE(dict.size(), 1);
    QCOMPARE(dict.keys(), QStringList{QStringLiteral("Timer1")});

    // Assigning under another case must reach the stored entry; a new key would raise the size to
    // 2.
    dict[name] = 8;
    QCOMPARE(dict.value(QStringLiteral("Timer1")), 8);
    QCOMPARE(dict.size(), 1);
}

void TestCaseInsensetiveDictionary::indexOfAbsentNameAddsDefaultInCallCase()
{
    Dictionary dict;
    dict.insert(QStringLiteral("a"), 1);

    // Even a read through [] adds an entry: the value is 0, the size goes from 1 to 2, and the key
    // keeps the spelling of the call.
    QCOMPARE(dict[QStringLiteral("NewName")], 0);
    QCOMPARE(dict.size(), 2);
    QVERIFY(dict.keys().contains(QStringLiteral("NewName")));
    QVERIFY(dict.contains(QStringLiteral("newname")));

    CaseInsensetiveDictionary<QString> texts;
    QVERIFY(texts[QStringLiteral("x")].isEmpty());
    QCOMPARE(texts.size(), 1);
}

void TestCaseInsensetiveDictionary::insertUnderOtherCaseKeepsBothEntries()
{
    Dictionary dict;
    dict.insert(QStringLiteral("foo"), 1);
    dict.insert(QStringLiteral("Foo"), 2);

    QCOMPARE(dict.size(), 2);
    QCOMPARE(dict.keys(), (QStringList{QStringLiteral("Foo"), QStringLiteral("foo")}));
    // The later insert took over the index, so FOO and even the exact older spelling foo lead to
    // Foo.
    QCOMPARE(dict[QStringLiteral("FOO")], 2);
    QCOMPARE(dict.find(QStringLiteral("foo")).key(), QStringLiteral("Foo"));
    QCOMPARE(dict.values(), (QList<int>{2, 1}));

    // The index reaches only the newer letter case, so removal under the
    // older spelling removes the newer entry and strands the older one.
    dict.remove(QStringLiteral("foo"));
    QCOMPARE(dict.size(), 1);
    QCOMPARE(dict.keys(), QStringList{QStringLiteral("foo")});
    // The value 1 is still in the map, but lookup goes through the index, whose entry went with
    // Foo.
    QVERIFY(!dict.contains(QStringLiteral("foo")));
    QVERIFY(dict.find(QStringLiteral("foo")) == dict.end());
}

void TestCaseInsensetiveDictionary::insertUnderSameKeyOverwrites()
{
    Dictionary dict;
    dict.insert(QStringLiteral("Key"), 1);
    dict.insert(QStringLiteral("Key"), 2);
    QCOMPARE(dict.size(), 1);
    QCOMPARE(dict[QStringLiteral("key")], 2);
}

void TestCaseInsensetiveDictionary::absentNameChangesNothing()
{
    Dictionary dict;
    dict.insert(QStringLiteral("present"), 1);

    dict.remove(QStringLiteral("absent"));
    QVERIFY(dict.find(QStringLiteral("absent")) == dict.end());
    // The const reference picks the const overload of find.
    const Dictionary& constDict = dict;
    QVERIFY(constDict.find(QStringLiteral("absent")) == constDict.constEnd());
    QVERIFY(!dict.contains(QStringLiteral("absent")));
    QCOMPARE(dict.size(), 1);
    QCOMPARE(dict[QStringLiteral("PRESENT")], 1);
}

void TestCaseInsensetiveDictionary::iterationFollowsCaseSensitiveKeyOrder()
{
    Dictionary dict;
    dict.insert(QStringLiteral("b"), 1);
    dict.insert(QStringLiteral("a"), 2);
    dict.insert(QStringLiteral("B"), 3);
    dict.insert(QStringLiteral("Z"), 4);

    QStringList seen;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        seen << it.key();
    // Capitals have lower code units than small letters, so B and Z come before a and b; ignoring
    // case, Z would be last.
    QCOMPARE(seen, (QStringList{QStringLiteral("B"), QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("b")}));
}

void TestCaseInsensetiveDictionary::copiesAreIndependent()
{
    Dictionary original;
    original.insert(QStringLiteral("Shared"), 1);

    Dictionary copy = original;
    original[QStringLiteral("shared")] = 2;
    original.insert(QStringLiteral("OnlyOriginal"), 3);
    // Map and index both have to separate when one side changes: copy keeps 1 while original holds
    // 2.
    QCOMPARE(copy[QStringLiteral("SHARED")], 1);
    QVERIFY(!copy.contains(QStringLiteral("onlyoriginal")));

    copy.remove(QStringLiteral("shared"));
    copy.insert(QStringLiteral("OnlyCopy"), 4);
    QVERIFY(original.contains(QStringLiteral("shared")));
    QVERIFY(!original.contains(QStringLiteral("onlycopy")));
    QCOMPARE(original.size(), 2);

    Dictionary assigned;
    assigned = original;
    QCOMPARE(assigned[QStringLiteral("onlyORIGINAL")], 3);
}

void TestCaseInsensetiveDictionary::removalThroughValueMapLeavesIndexBehind()
{
    Dictionary dict;
    dict.insert(QStringLiteral("Name"), 5);
    // The qualified call goes round the dictionary's own remove, so the index keeps its entry:
    // contains is still true while find gives end().
    dict.QMap<QString, int>::remove(QStringLiteral("Name"));

    QVERIFY(dict.contains(QStringLiteral("name")));
    QVERIFY(dict.find(QStringLiteral("name")) == dict.end());
    // The leftover index entry supplies the key, so the new default is stored as Name and not as
    // NAME.
    QCOMPARE(dict[QStringLiteral("NAME")], 0);
    QCOMPARE(dict.keys(), QStringList{QStringLiteral("Name")});
}

void TestCaseInsensetiveDictionary::clearEmptiesIndexAndValues()
{
    Dictionary dict;
    dict.insert(QStringLiteral("One"), 1);
    dict.insert(QStringLiteral("two"), 2);
    dict.clear();
    QVERIFY(dict.isEmpty());
    QVERIFY(!dict.contains(QStringLiteral("one")));
    QCOMPARE(dict[QStringLiteral("ONE")], 0);
    // A leftover index entry would have brought back the spelling One; the key ONE shows that the
    // index was emptied too.
    QCOMPARE(dict.keys(), QStringList{QStringLiteral("ONE")});
}

QUARN_TEST_MAIN(TestCaseInsensetiveDictionary)
#include "tst_caseinsensetivedictionary.moc"

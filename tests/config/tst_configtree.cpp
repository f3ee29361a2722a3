/*
 * Reads YAML texts by two routes, turns what each route reports into one string and compares the
 * strings. ConfigTree is held against the YAML::Node tree from YamlFileReader::loadSingleDocument,
 * and YamlParser against YAML::LoadAll and YAML::Load. The describing templates put the same
 * questions to either node type, and a YAML exception becomes text too, so a failure and its
 * position count as an answer like any other. Those expected answers are computed at run time;
 * only the malformed texts carry fixed positions in their rows. Each row builds its own trees and
 * readers, so no state passes from one test to the next.
 */
#include "config/configdocument.h"
#include "config/configtree.h"
#include "config/yamlfilereader.h"
#include "config/yamlparser.h"

#include <QtTest>

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <string>

/// The compact tree must answer every question the configuration reader
/// asks exactly as the YAML library's own tree does, errors included: each
/// row is read both ways and the two descriptions compared.
class TestConfigTree : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: a slot ending in _data runs first and fills the table, then the
    // slot without the suffix runs once per row. Renaming one of a pair without the other leaves
    // the test with no rows to fetch.
    void answersAsTheLibraryTree_data();
    void answersAsTheLibraryTree();
    void reparseDropsTheOldTree();
    void restoredTreeAnswersAsBefore_data();
    void restoredTreeAnswersAsBefore();
    void readsAsTheLibraryParser_data();
    void readsAsTheLibraryParser();
    void malformedTextEndsAtAPosition_data();
    void malformedTextEndsAtAPosition();
    void positionsCountBytesWhateverTheText_data();
    void positionsCountBytesWhateverTheText();
    void readsEntriesAsTheLibraryTree_data();
    void readsEntriesAsTheLibraryTree();
};

namespace {

// Takes the message and the mark apart instead of using what(), so a difference shows whether the
// wording or the position is off. The order is byte position, line, column, the same as in the
// node descriptions.
QString describeException(const YAML::Exception& exception)
{
    return QStringLiteral("throws \"%1\" at %2:%3:%4")
        .arg(QString::fromStdString(exception.msg))
        .arg(exception.mark.pos)
        .arg(exception.mark.line)
        .arg(exception.mark.column);
}

// Catches YAML::Exception and the types derived from it; any other exception passes through to the
// caller. Calls may be nested: an inner call keeps one failing question from swallowing the
// answers around it.
QString outcome(const std::function<QString()>& question)
{
    try {
        return question();
    } catch (const YAML::Exception& exception) {
        return describeException(exception);
    }
}

// The switch has no default, so a compiler can warn when an enumerator is not handled. The
// question mark is reached only by a value outside those listed.
const char* kindName(YAML::NodeType::value kind)
{
    switch (kind) {
    case YAML::NodeType::Undefined:
        return "undefined";
    case YAML::NodeType::Null:
        return "null";
    case YAML::NodeType::Scalar:
        return "scalar";
    case YAML::NodeType::Sequence:
        return "sequence";
    case YAML::NodeType::Map:
        return "map";
    }
    return "?";
}

/// Kind, position, text, conversions, lookups and items of a node, to a
/// depth that stops an alias of an enclosing node.
template <typename Node>
QString describe(const Node& node, int depth)
{
    // An undefined node is answered before anything else because Mark() and Scalar() may throw on
    // it. In the YAML library even Type() throws for the result of a failed lookup, so it is asked
    // through outcome() and the error text becomes part of what is compared.
    if (!node.IsDefined()) {
        return QStringLiteral("undefined(") + outcome([&] { return QString::fromLatin1(kindName(node.Type())); })
               + QLatin1Char(')');
    }
    const YAML::Mark mark = node.Mark();
    QString text = QStringLiteral("%1@%2:%3:%4").arg(QLatin1String(kindName(node.Type()))).arg(mark.pos).arg(mark.line).arg(mark.column);
    text += QStringLiteral(" '") + QString::fromStdString(node.Scalar()) + QLatin1Char('\'');
    // Conversions are tried on every defined node, maps and nulls included. With "v: 15" the int
    // question gives 15 while the bool question gives the text of a conversion error, and both
    // must match.
    text += QStringLiteral(" bool=") + outcome([&] { return QString::number(node.template as<bool>()); });
    text += QStringLiteral(" int=") + outcome([&] { return QString::number(node.template as<int>()); });
    // The lookup runs on scalars and sequences as well as maps, so a refused subscript is compared
    // too. Node and result are both const, which picks the YAML library's reading operator[]; the
    // non-const one could add the missing key to the document under test. The two inner outcome()
    // calls keep the IsNull answer even when the deeper lookup throws.
    text += QStringLiteral(" [absent]=") + outcome([&] {
                const auto absent = node["absent"];
                return QString::number(absent.IsDefined()) + outcome([&] { return QString::number(absent.IsNull()); })
                       + outcome([&] { return QString::fromStdString(absent["deeper"].Scalar()); });
            });
    // A self-containing text such as "&a [*a, x]" would recurse for ever without this bound. Nodes
    // at depth 5 still show their own text and conversions; only their children are left out. The
    // bound also limits growth, since a value under a scalar key is described twice on each level.
    if (depth > 4)
        return text + QStringLiteral(" ...");
    if (node.IsMap()) {
        text += QStringLiteral(" {");
        for (auto it = node.begin(); it != node.end(); ++it) {
            text += describe(it->first, depth + 1) + QStringLiteral(" : ") + describe(it->second, depth + 1) + QLatin1Char(',');
            // The value is fetched again by key and described beside the one met in iteration. For
            // "a: 1" followed by "a: 2", iteration shows both pairs while the lookup shows which
            // of them wins. Keys that are sequences or maps have no text to look up and are
            // skipped.
            if (it->first.IsScalar()) {
                // A named copy keeps the bytes behind c_str() alive until the lookup has been
                // described.
                const std::string key = it->first.Scalar();
                text += QStringLiteral(" lookup ") + describe(node[key.c_str()], depth + 1) + QLatin1Char(';');
            }
        }
        text += QLatin1Char('}');
    } else if (node.IsSequence()) {
        text += QStringLiteral(" [");
        for (const auto& item : node)
            text += describe(item, depth + 1) + QLatin1Char(',');
        text += QLatin1Char(']');
    } else {
        // Scalars and nulls are iterated as well, because a reader may loop over a node without
        // checking its kind first. The number of steps must agree on both sides.
        int items = 0;
        for (auto it = node.begin(); it != node.end(); ++it)
            ++items;
        text += QStringLiteral(" items=") + QString::number(items);
    }
    return text;
}


// Tells block from flow notation, which the emitter follows when it writes a node, so a lost style
// would change the written text. As in kindName(), the last return covers values outside the
// enumeration.
const char* styleName(YAML::EmitterStyle::value style)
{
    switch (style) {
    case YAML::EmitterStyle::Default:
        return "default";
    case YAML::EmitterStyle::Block:
        return "block";
    case YAML::EmitterStyle::Flow:
        return "flow";
    }
    return "?";
}

/// Everything a reader or the writer can see of a document: kind, position,
/// tag, style and text of every node, which nodes are one and the same, and
/// the text the writer makes of it.
QString fullDescription(const YAML::Node& node, std::vector<YAML::Node>& seen, int depth)
{
    // Identity is tested with is(), not by comparing content, so two equal scalars stay two nodes
    // while an alias is recognised as the node it names. In "&a [*a, x]" the sequence is node0,
    // its first item reads "=node0" and x becomes node1. This check also ends the recursion on
    // cycles.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].is(node))
            return QStringLiteral("=node%1").arg(i);
    }
    // The node has to be recorded before its children are visited; otherwise an alias inside it
    // would not find it and the walk would not end.
    seen.push_back(node);
    const YAML::Mark mark = node.Mark();
    QString text = QStringLiteral("node%1:%2@%3:%4:%5 tag'%6' style=%7")
                       .arg(seen.size() - 1)
                       .arg(QLatin1String(kindName(node.Type())))
                       .arg(mark.pos)
                       .arg(mark.line)
                       .arg(mark.column)
                       .arg(QString::fromStdString(node.Tag()))
                       .arg(QLatin1String(styleName(node.Style())));
    // Scalars return before the depth check, so their text is shown at whatever depth they are
    // reached.
    if (node.IsScalar())
        return text + QStringLiteral(" '") + QString::fromStdString(node.Scalar()) + QLatin1Char('\'');
    // Below this depth the description stops, but a caller that asks for the written form still
    // compares deeper levels through the emitter's output.
    if (depth > 6)
        return text;
    text += QStringLiteral(" (");
    if (node.IsMap()) {
        for (auto it = node.begin(); it != node.end(); ++it)
            text += fullDescription(it->first, seen, depth + 1) + QStringLiteral(" : ")
                    + fullDescription(it->second, seen, depth + 1) + QStringLiteral(", ");
    } else if (node.IsSequence()) {
        for (const YAML::Node& item : node)
            text += fullDescription(item, seen, depth + 1) + QStringLiteral(", ");
    }
    return text + QLatin1Char(')');
}

QString fullDescription(const std::vector<YAML::Node>& documents, bool written)
{
    QString text;
    for (const YAML::Node& document : documents) {
        // The list starts afresh for each document, so numbering begins at node0 again and a
        // difference in one document does not shift the numbers in the next.
        std::vector<YAML::Node> seen;
        text += QStringLiteral("document ") + fullDescription(document, seen, 0) + QLatin1Char('\n');
        if (written) {
            // Each document gets its own emitter, so its text does not depend on what was written
            // before it.
            YAML::Emitter emitter;
            emitter << document;
            text += QStringLiteral("written as ") + QString::fromUtf8(emitter.c_str()) + QLatin1Char('\n');
        }
    }
    return text;
}

/// The text column and the rows both comparisons with the YAML library
/// share: the shapes a configuration takes most often, and the anchors,
/// aliases and keys a reader easily gets wrong.
void addSharedRows()
{
    // Adds the column as well as the rows, so a _data slot has to call this before its own
    // newRow() calls and must not add "text" again. Rows added afterwards hold exactly one
    // QByteArray.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("comment only") << QByteArray("# nothing here\n");
    QTest::newRow("empty document") << QByteArray("---\n");
    QTest::newRow("null document") << QByteArray("--- ~\n");
    QTest::newRow("scalar root") << QByteArray("just a text\n");
    QTest::newRow("entry") << QByteArray("configVersion: 15\nautoGenerated: true\nd1:\n  type: bench\n  params:\n"
                                         "    value: 1\n  connections:\n    this.input(double): d0.output(double)\n");
    QTest::newRow("anchor and alias") << QByteArray("base: &b {x: 1}\nuse: *b\nlist: [&s one, *s]\n");
    QTest::newRow("alias of the enclosing node") << QByteArray("&a [*a, x]\n");
    QTest::newRow("duplicate keys") << QByteArray("a: 1\na: 2\nb: 3\n");
    QTest::newRow("complex key") << QByteArray("? [a, b]\n: c\n? {d: e}\n: f\n");
    QTest::newRow("conversions") << QByteArray("v: 15\nw: yes\nx: 1.5\ny: off\nz: 0x1F\nm: {}\n");
}

} // namespace

void TestConfigTree::answersAsTheLibraryTree_data()
{
    addSharedRows();
    QTest::newRow("sequence root") << QByteArray("- a\n- b\n");
    QTest::newRow("null forms") << QByteArray("a:\nb: ~\nc: null\nd: Null\ne: ''\nf: \"\"\ng: NULL\n");
    QTest::newRow("flow") << QByteArray("{a: [1, 2, {b: c}], d: e, f: []}\n");
    QTest::newRow("tags") << QByteArray("a: !!str 15\nb: !custom x\nc: !!map {d: e}\n");
    QTest::newRow("null key") << QByteArray("~: x\n: y\n");
    QTest::newRow("block scalars") << QByteArray("a: |\n  line1\n  line2\nb: >\n  folded\n  text\n");
    QTest::newRow("quoted") << QByteArray("a: 'it''s'\nb: \"tab\\there\"\nc: \"\\u00fc\"\n");
    QTest::newRow("unicode") << QByteArray("p\xc3\xbcmpe: w\xc3\xa4rme\n");
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the "a" of the key is one. Joined together, \xbf and a would be read as a
    // single, different escape.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf" "a: 1\n");
    // From here to the error in a later document, the texts hold more than one document or
    // document marker. The rows do not state the result: whatever loadSingleDocument answers or
    // throws, ConfigTree must give the same, down to the error position.
    QTest::newRow("empty later document") << QByteArray("a: 1\n---\n");
    QTest::newRow("second document") << QByteArray("a: 1\n---\nb: 2\n");
    QTest::newRow("second document after a null one") << QByteArray("a: 1\n--- ~\n---\n- b\n");
    QTest::newRow("scalar second document") << QByteArray("a: 1\n--- text\n");
    QTest::newRow("error in a later document") << QByteArray("a: 1\n---\nb: 2\n---\n[1\n");
    QTest::newRow("unclosed flow") << QByteArray("a: [1, 2\n");
    QTest::newRow("two values on a line") << QByteArray("a: b: c\n");
    QTest::newRow("sequence then map") << QByteArray("- a\nb: c\n");
    QTest::newRow("unknown alias") << QByteArray("a: *nowhere\n");
    QTest::newRow("bad indentation") << QByteArray("a:\n  b: 1\n c: 2\n");
}

void TestConfigTree::answersAsTheLibraryTree()
{
    QFETCH(QByteArray, text);
    // Parsing and describing share one lambda, so an exception from either becomes the expected
    // text. Rows with broken YAML therefore need no test of their own.
    const QString expected = outcome([&] {
        const YAML::Node document = YamlFileReader::loadSingleDocument(text.toStdString());
        return describe(document, 0);
    });
    ConfigTree tree;
    const QString actual = outcome([&] {
        // Pointer and size are passed explicitly, so the row for an empty text arrives as size 0.
        tree.parse(text.constData(), size_t(text.size()));
        return describe(tree.root(), 0);
    });
    QCOMPARE(actual, expected);
}

void TestConfigTree::reparseDropsTheOldTree()
{
    ConfigTree tree;
    const QByteArray first("a: 1\nb: [2, 3]\n");
    tree.parse(first.constData(), size_t(first.size()));
    // Proves that the first tree was really there, without which the later check for a missing key
    // would show nothing.
    QVERIFY(tree.root()["b"].IsSequence());

    // This text fails only after its key c has been read, so the parse stops with a tree partly
    // built. The next parse on the same object must show neither remains of it nor keys of the
    // first text.
    const QByteArray broken("c: [\n");
    QVERIFY_EXCEPTION_THROWN(tree.parse(broken.constData(), size_t(broken.size())), YAML::ParserException);
    const QByteArray second("c: 4\n");
    tree.parse(second.constData(), size_t(second.size()));
    QVERIFY(!tree.root()["a"].IsDefined());
    QCOMPARE(tree.root()["c"].as<int>(), 4);
}

void TestConfigTree::restoredTreeAnswersAsBefore_data()
{
    addSharedRows();
    // Covers bytes that a reader might drop or convert when it loads a file. The test later
    // compares reader.text() with the row byte for byte, so the mark and the carriage returns have
    // to survive.
    QTest::newRow("byte order mark and line ends") << QByteArray("\xef\xbb\xbf" "a: 1\r\nb:\r\n  c: &x 2\r\nd: *x\r\n");
}

/// A load lets the file's tree go while it makes the devices and reads the
/// text again for an entry it keeps as written: every handle taken before
/// must then answer as it did, at the same index.
void TestConfigTree::restoredTreeAnswersAsBefore()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("c.yml")));
    // Opened without the Text flag, so line ends are not translated and the file holds exactly the
    // bytes of the row. Closing it flushes them before the reader opens the same path.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();

    YamlFileReader reader;
    QVERIFY2(reader.readTree(file.fileName()), qPrintable(reader.error()));
    // This handle is kept across releaseTree() and restoreTree() on purpose; the checks below go
    // through it rather than through a newly fetched root.
    const ConfigNode root = reader.tree().root();
    std::vector<std::uint32_t> indexes;
    // Held in a std::function so that the lambda can call itself by name. An alias may add the
    // same index twice, which does no harm to the checks.
    const std::function<void(const ConfigNode&, int)> collect = [&](const ConfigNode& node, int depth) {
        indexes.push_back(node.index());
        // The same bound as in describe(), for the same reason: an alias of an enclosing node
        // would otherwise be followed for ever.
        if (depth > 4 || !(node.IsMap() || node.IsSequence()))
            return;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (node.IsMap()) {
                collect(it->first, depth + 1);
                collect(it->second, depth + 1);
            } else {
                collect(*it, depth + 1);
            }
        }
    };
    collect(root, 0);
    const QString before = describe(root, 0);

    reader.releaseTree();
    for (const std::uint32_t index : indexes) {
        // Index 0 is exempt, and the test claims nothing about it while the tree is gone. Every
        // other index collected must answer as undefined instead of reaching into released nodes.
        if (index != 0)
            QVERIFY(!root.nodeAt(index).IsDefined());
    }
    // The text must outlive the tree, since restoring reads it again.
    QCOMPARE(reader.text(), text);

    reader.restoreTree();
    QCOMPARE(describe(root, 0), before);
    // Both the old handle and a newly fetched root are described, so restored content has to be
    // visible through either.
    QCOMPARE(describe(reader.tree().root(), 0), before);
    for (const std::uint32_t index : indexes)
        QCOMPARE(root.nodeAt(index).index(), index);
}

/// The texts a configuration can hold read as the YAML library's own parser
/// reads them, node for node, and are written back the same.
void TestConfigTree::readsAsTheLibraryParser_data()
{
    addSharedRows();
    QTest::newRow("import and export") << QByteArray("configVersion: 15\nimport:\n  - a.yml\n  - \"b c.yml\"\n"
                                                     "export:\n  parameters: {gain: amp.gain}\n");
    // The spellings near null matter here: nULL is not one of YAML's null words and '~' is quoted,
    // so both stay scalars. The last key ends the text without a line break.
    QTest::newRow("null forms") << QByteArray("a:\nb: ~\nc: null\nd: Null\ne: ''\nf: \"\"\ng: NULL\nh: nULL\n"
                                              "i: !!null ~\nj: '~'\nk: !!str\nl:");
    QTest::newRow("empty values") << QByteArray("a:\n  b:\n  c:\nd:\n  - \n  -\ne: [a, ]\nf: {g: , h}\n");
    QTest::newRow("flow") << QByteArray("{a: [1, 2, {b: c}], d: e, f: [], g: {}}\n");
    QTest::newRow("compact map in a flow sequence") << QByteArray("a: [b: c, d]\n");
    QTest::newRow("indentless sequence") << QByteArray("a:\n- b\n- c\nd: e\n");
    QTest::newRow("nested sequences") << QByteArray("- - a\n  - b\n- - c\n-\n  - d\n");
    // Places an empty item before each kind of neighbour: another empty item, a plain value, a
    // nested sequence, a flow collection and the end of the list. A parser that takes the next
    // dash for the item's value would nest or lose entries.
    QTest::newRow("empty items") << QByteArray("a:\n  - x\n  -\n  - y\n  -\n  -   z\n  -\n  - - w\n  -\n  - [v]\n  -\n"
                                               "b:\n  -\n  - {u: 1}\n  -\nc:\n- \n- t\n");
    // An alias refers to the latest definition before it, so b reads 1 and d reads 2.
    QTest::newRow("anchor redefined") << QByteArray("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
    QTest::newRow("anchor on a key and an empty node") << QByteArray("&k a: &e\nb: *k\nc: *e\n");
    QTest::newRow("tags") << QByteArray("a: !!str 15\nb: !custom x\nc: !!map {d: e}\nd: ! 12\ne: !<tag:x,1:y> z\n"
                                        "f: !!seq [1]\ng: !local\n");
    QTest::newRow("tag directive") << QByteArray("%TAG !e! tag:example.com,2000:\n---\na: !e!thing x\n");
    QTest::newRow("version directive") << QByteArray("%YAML 1.2\n---\na: b\n");
    QTest::newRow("explicit keys") << QByteArray("? a\n: b\n? c\n: \n");
    QTest::newRow("block scalars") << QByteArray("a: |\n  line1\n  line2\nb: >\n  folded\n  text\n\n  more\n"
                                                 "c: |-\n  strip\n\nd: |+\n  keep\n\ne: >2\n    indented\nf: x\n");
    QTest::newRow("quoted") << QByteArray("a: 'it''s'\nb: \"tab\\there\"\nc: \"\\u00fc \\x41 \\/ \\e\"\n"
                                          "d: \"folded\n  line\"\ne: 'one\n\n  two'\n");
    QTest::newRow("plain multi-line") << QByteArray("a: one\n  two\n\n  three\nb: x # comment\nc: a#b\n");
    QTest::newRow("special plain texts") << QByteArray("a: this.input(double)\nb: -1\nc: ::x\nd: 'x: y'\n"
                                                       "e: a - b\nf: ?x\ng: http://h:8/p?q=1#f\n");
    QTest::newRow("unicode") << QByteArray("p\xc3\xbcmpe: w\xc3\xa4rme\n\xe2\x82\xac: [\xf0\x9f\x98\x80, x]\n"
                                           "b: \"\xc3\xa4\" # \xc3\xb6\nc: x\n");
    QTest::newRow("unicode, no line break at the end") << QByteArray("a: \xc3\xa4\nb: [\xc3\xb6, x]\nc:");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf" "a: 1\nb: [x]\n");
    QTest::newRow("carriage returns") << QByteArray("a: 1\r\nb:\r\n  c: d\r\n");
    QTest::newRow("tabs") << QByteArray("a:\t1\nb: \"x\ty\"\nc: [1,\t2]\n");
    QTest::newRow("document markers") << QByteArray("--- \na: 1\n...\n");
    QTest::newRow("several documents") << QByteArray("a: 1\n---\n- b\n--- text\n---\n...\n--- {c: d}\n");
    QTest::newRow("anchors per document") << QByteArray("a: &x 1\n---\nb: &y 2\nc: *y\n");
    // 498 brackets lie under the nesting limit, which the malformed rows test from the other side
    // with 500.
    QTest::newRow("deep but allowed") << QByteArray(498, '[') + QByteArray(498, ']') + '\n';
}

void TestConfigTree::readsAsTheLibraryParser()
{
    // Nothing is wrapped in outcome() here, so each row must be a text that both parsers accept;
    // an exception leaves the test instead of being compared.
    QFETCH(QByteArray, text);
    // Compared node by node, so that a difference is shown whole.
    const QStringList expected = fullDescription(YAML::LoadAll(text.toStdString()), true).split(QLatin1Char(','));
    const QStringList actual =
        fullDescription(YamlParser::loadAll(text.constData(), size_t(text.size())), true).split(QLatin1Char(','));
    QCOMPARE(actual, expected);

    // Loading a single document is a separate entry point and is checked on the same rows,
    // including those with several documents or none. The written form is left out because the
    // comparison above covers it.
    const std::vector<YAML::Node> first{YAML::Load(text.toStdString())};
    const std::vector<YAML::Node> firstNow{YamlParser::load(text.constData(), size_t(text.size()))};
    QCOMPARE(fullDescription(firstNow, false), fullDescription(first, false));
}

/// Malformed texts, the first five among those on which the YAML library's
/// own parser never returns: each ends, in every reader, with an error at a
/// position.
void TestConfigTree::malformedTextEndsAtAPosition_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    // An empty message in a row means that the wording is left open: the test then asks only for
    // some message at the given position.
    QTest::newRow("comma and quote") << QByteArray(",\"") << 0 << 0 << QString();
    QTest::newRow("tag before a comma") << QByteArray("!,null") << 0 << 1 << QString();
    QTest::newRow("anchor before a comma") << QByteArray("&a ,") << 0 << 3 << QString();
    QTest::newRow("comma opening a second document") << QByteArray("a: 1\n---\n,x") << 2 << 0 << QString();
    QTest::newRow("comma after an end marker") << QByteArray("a: 1\n...\n, b") << 2 << 0 << QString();
    QTest::newRow("quote not closed") << QByteArray("a: \"x\n  y: [\nb: [c]\n") << 3 << 0
                                      << QStringLiteral("illegal EOF in scalar");
    // Columns count from 0, so the 500th bracket stands at column 499 and is the one refused.
    QTest::newRow("too deep") << QByteArray(500, '[') + QByteArray(500, ']') << 0 << 499
                              << QStringLiteral("nodes are nested 500 deep or more; the text cannot be read");
    // The bad byte follows a space, b, a colon and another space, hence column 4. The two-byte
    // character on the line before must not shift it.
    QTest::newRow("not UTF-8 after a character") << QByteArray("a: \xc3\xa4\n b: \xff\n") << 1 << 4 << QString();
}

void TestConfigTree::malformedTextEndsAtAPosition()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);

    // Qt's check macros return from the function they stand in, which here is only the lambda. The
    // test therefore has to ask currentTestFailed() before it goes on.
    const auto check = [&](const std::function<void()>& read) {
        try {
            read();
        } catch (const YAML::ParserException& exception) {
            QCOMPARE(exception.mark.line, line);
            QCOMPARE(exception.mark.column, column);
            QVERIFY(!exception.msg.empty());
            if (!message.isEmpty())
                QCOMPARE(QString::fromStdString(exception.msg), message);
            return;
        }
        QFAIL("the text was read without an error");
    };
    ConfigTree tree;
    check([&] { tree.parse(text.constData(), size_t(text.size())); });
    if (QTest::currentTestFailed())
        return;
    // A failed parse must leave an empty tree whose root reads as null, not the nodes built before
    // the error.
    QVERIFY(tree.root().IsNull());
    check([&] { YamlFileReader::loadSingleDocument(text.toStdString()); });
}

namespace {

/// The position of every event, and of the error that ends the text.
class Positions : public YAML::EventHandler
{
public:
    // Filled in event order and kept across documents, so the whole text gives one list.
    QStringList seen;

    void OnDocumentStart(const YAML::Mark& at) override { note("document", at); }
    // The end events carry no mark, so there is nothing to note for them.
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& at, YAML::anchor_t) override { note("null", at); }
    void OnAlias(const YAML::Mark& at, YAML::anchor_t) override { note("alias", at); }
    void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t, const std::string&) override
    {
        note("scalar", at);
    }
    void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        note("sequence", at);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        note("map", at);
    }
    void OnMapEnd() override {}

    void note(const char* what, const YAML::Mark& at)
    {
        seen << QStringLiteral("%1@%2:%3:%4").arg(QLatin1String(what)).arg(at.pos).arg(at.line).arg(at.column);
    }

    static QStringList of(const QByteArray& text)
    {
        // Declared outside the try block so that positions noted before an error survive it. The
        // error is then added as the last entry, which also compares how far the parser got.
        Positions positions;
        try {
            YamlParser parser(text.constData(), size_t(text.size()));
            // The handler does all the work, so the loop body is empty; it ends when no document
            // is left or an exception is thrown.
            while (parser.handleNextDocument(positions)) {
            }
        } catch (const YAML::Exception& error) {
            positions.note("error", error.mark);
        }
        return positions.seen;
    }
};

/// A flow sequence of that many items on one line, after a comment line.
QByteArray oneLongLine(int items, const QByteArray& comment)
{
    // A two-byte comment makes the first line five bytes long with its break. With 3000 items,
    // "last" then starts at column 28897 and byte 28902, so one wrongly counted character would
    // show in thousands of positions.
    QByteArray text = "# " + comment + "\nlist: [";
    for (int i = 0; i < items; ++i)
        text += "item" + QByteArray::number(i) + ", ";
    return text + "last]\n";
}

} // namespace

/// Positions are counted in bytes, columns from the start of the line, so
/// a text and its twin whose characters outside ASCII are replaced by as
/// many ASCII bytes have every position in common.
void TestConfigTree::positionsCountBytesWhateverTheText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("comment") << QByteArray("# \xc2\xb0\na: [1, 2]\nb: {c: d}\n");
    QTest::newRow("keys and values") << QByteArray("p\xc3\xbcmpe: w\xc3\xa4rme\nb: [\xe2\x82\xac, \xf0\x9f\x98\x80, x]\n"
                                                   "c: \"\xc3\xa4\" # \xc3\xb6\nd: x\n");
    QTest::newRow("one long line") << oneLongLine(3000, "\xc2\xb0");
    QTest::newRow("no line break at the end") << QByteArray("# \xc2\xb0\na:\n  b: [x, \xc3\xa4]\n  c:");
    QTest::newRow("carriage return line ends") << QByteArray("# \xc2\xb0\r\na: 1\r\nb: [x, y]\r\nc:\r\n");
    // The row does not say whether a lone carriage return ends a line; it requires only that the
    // text and its twin are counted alike.
    QTest::newRow("carriage returns alone") << QByteArray("# \xc2\xb0\ra: 1\rb: [x, \xc3\xa4]\rc: d\r");
    QTest::newRow("empty nodes") << QByteArray("# \xc2\xb0\na:\n  - \n  -\nb: {c: , d}\ne:\n  - \xc3\xa4\n  -");
    QTest::newRow("error on a later line") << QByteArray("# \xc2\xb0\na: [1, 2\nb: c\n");
    QTest::newRow("error at the end") << QByteArray("# \xc2\xb0\na: [1, \xc3\xa4");
    QTest::newRow("error after a long line") << oneLongLine(3000, "\xc2\xb0") + "b: [\n";
}

void TestConfigTree::positionsCountBytesWhateverTheText()
{
    QFETCH(QByteArray, text);
    // The copy shares its data with the original until the loop asks for writable access, which
    // detaches it, so text keeps its own bytes.
    QByteArray twin = text;
    for (char& c : twin) {
        // Plain char may be signed, and a byte such as 0xc2 would then compare as negative; the
        // cast makes the test work on either kind of platform. "# °" becomes "# uu", so the key on
        // the next line starts at byte 5 in both texts.
        if (static_cast<unsigned char>(c) >= 0x80)
            c = 'u';
    }
    const QStringList positions = Positions::of(text);
    // Guards against an empty agreement: two parsers that failed at once would give equal but very
    // short lists.
    QVERIFY(positions.size() > 2);
    QCOMPARE(positions, Positions::of(twin));
}

namespace {

// Leaves out the byte position, so entries are compared by line and column alone.
QString markText(const YAML::Mark& mark)
{
    return QStringLiteral("%1:%2").arg(mark.line).arg(mark.column);
}

/// What the load takes from each entry of a document: its snapshot, where
/// its parameters stand, its other keys and every verdict on it.
template <typename Node>
QString describeDocument(const Node& root)
{
    const ConfigDocument document = ConfigDocument::read(root);
    QStringList lines;
    for (const ConfigDocument::Entry& entry : document.entries) {
        QStringList params;
        const std::vector<YAML::Mark>& marks = ConfigDocument::paramMarks(entry);
        for (int i = 0; i < entry.params.size(); ++i) {
            // The marks are indexed in parallel with the parameters, and the list may be shorter.
            // A parameter without a mark gets a question mark, so a missing place shows up as a
            // difference instead of an access past the end.
            params.append(entry.params.at(i).first + QLatin1Char('=') + entry.params.at(i).second + QLatin1Char('@')
                          + (std::size_t(i) < marks.size() ? markText(marks[std::size_t(i)]) : QStringLiteral("?")));
        }
        QStringList others;
        // value(i) gives an empty string when there is no place for that index, so a shorter list
        // is described without an access past its end.
        for (int i = 0; i < entry.otherKeys.size(); ++i)
            others.append(entry.otherKeys.at(i).first + QLatin1Char('=') + entry.otherKeys.at(i).second
                          + QLatin1Char('@') + entry.otherKeyPlaces.value(i));
        // A null enabledText gets words of its own because Qt treats null and empty strings as
        // equal, and joined into the line they would look the same. An entry without the key must
        // stay distinct from one that has an empty text.
        lines.append(QStringList{entry.info.name, entry.info.type, params.join(QLatin1Char(',')),
                                 entry.enabledText.isNull() ? QStringLiteral("(no enabled)") : entry.enabledText,
                                 others.join(QLatin1Char(',')), entry.info.connectionStrings.join(QLatin1Char(',')),
                                 entry.missingType, entry.repeatedKey, entry.unkeptKey, markText(entry.mark)}
                         .join(QLatin1Char('|')));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void TestConfigTree::readsEntriesAsTheLibraryTree_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("parameters and a connection")
        << QByteArray("d1:\n  type: bench\n  params:\n    value: 1\n    Gain: 2\n  connections:\n"
                      "    this.input(double): d0.output(double)\n");
    QTest::newRow("enabled and keys beside the entry's own")
        << QByteArray("d1:\n  gain: 3\n  type: bench\n  enabled: false\n  mode: slow\n");
    QTest::newRow("enabled with nothing after its colon") << QByteArray("d1:\n  type: bench\n  enabled:\n");
    QTest::newRow("a key beside the entry's own holds a map")
        << QByteArray("d1:\n  type: bench\n  extra: {a: 1}\n  params: {value: 1}\n");
    QTest::newRow("a key that is no text") << QByteArray("d1:\n  type: bench\n  ? [a, b]\n  : c\n");
    // The entry holds two repeats: a and A inside params, then enabled a second time. Both trees
    // must agree on what is reported when more than one is present.
    QTest::newRow("an own key twice, after a parameter twice")
        << QByteArray("d1:\n  type: bench\n  params: {a: 1, A: 2}\n  enabled: true\n  enabled: false\n");
    QTest::newRow("a parameter twice") << QByteArray("d1:\n  type: bench\n  params:\n    a: 1\n    b: 2\n    A: 3\n");
    QTest::newRow("empty, null and listed parameters")
        << QByteArray("d1:\n  type: bench\n  params: {}\nd2:\n  type: bench\n  params:\nd3:\n  type: bench\n"
                      "  params: [a]\n");
    QTest::newRow("parameter with nothing after its colon") << QByteArray("d1:\n  type: bench\n  params:\n    a:\n");
    QTest::newRow("no type, then a type that is no text")
        << QByteArray("d1:\n  params: {a: 1}\nd2:\n  type: [x]\n");
    // Both entries share one params node through the anchor, so its marks point into d1 even when
    // d2 is read. In d2 the type also comes after the parameters, which shows that the order of
    // keys does not matter to the comparison.
    QTest::newRow("parameters shared through an anchor")
        << QByteArray("d1:\n  type: bench\n  params: &p\n    a: 1\n    b: 2\nd2:\n  params: *p\n  type: bench\n");
    QTest::newRow("connections twice over one slot")
        << QByteArray("d1:\n  connections:\n    this.a(): b.c()\n    this.a(): d.c()\n  type: bench\n");
    QTest::newRow("entry whose value is a text") << QByteArray("d1: bench\nd2:\n  type: bench\n");
}

// The load reads the compact tree, a paste the YAML library's: every entry
// must come out the same, verdicts, places and failures included.
void TestConfigTree::readsEntriesAsTheLibraryTree()
{
    QFETCH(QByteArray, text);
    // An exception while reading the entries is compared as text, so both routes must also fail
    // alike.
    const QString expected = outcome([&] {
        return describeDocument(YamlFileReader::loadSingleDocument(text.toStdString()));
    });
    ConfigTree tree;
    const QString actual = outcome([&] {
        tree.parse(text.constData(), size_t(text.size()));
        return describeDocument(tree.root());
    });
    QCOMPARE(actual, expected);
}

// Needs only a core application, so the tests run without a display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigTree)
#include "tst_configtree.moc"

#include "otherreader.h"

#include "config/configtree.h"
#include "model/utf8text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace QuarnTest {

namespace {

// Reads the text twice: every scalar as text, as the system reads it (a
// plain "~", "null", "Null", "NULL" or nothing is null), and as PyYAML's
// safe loader resolves and builds it. Maps are kept as lists of pairs, so
// that repeated keys stay. Prints the text reading in the shape `viewOf`
// gives, and what the typed reading makes otherwise.
const char* const script = R"(
import json, re, sys
import yaml

text = sys.stdin.buffer.read().decode('utf-8')

class Texts(yaml.BaseLoader):
    pass

class Typed(yaml.SafeLoader):
    pass

def text_map(loader, node):
    return {'map': [[loader.construct_object(k, deep=True), loader.construct_object(v, deep=True)]
                    for k, v in node.value]}

def typed_map(loader, node):
    loader.flatten_mapping(node)
    return {'map': [[loader.construct_object(k, deep=True), loader.construct_object(v, deep=True)]
                    for k, v in node.value]}

Texts.add_constructor('tag:yaml.org,2002:map', text_map)
Texts.add_implicit_resolver('tag:yaml.org,2002:null', re.compile(r'^(?:~|null|Null|NULL|)$'), ['~', 'n', 'N', ''])
Texts.add_constructor('tag:yaml.org,2002:null', lambda loader, node: None)
Typed.add_constructor('tag:yaml.org,2002:map', typed_map)

problems = []

def compare(expected, actual, where, is_key):
    if isinstance(expected, dict):
        if not isinstance(actual, dict) or len(actual['map']) != len(expected['map']):
            problems.append('%s: a map of %d pairs reads as %r' % (where, len(expected['map']), actual))
            return
        for (k1, v1), (k2, v2) in zip(expected['map'], actual['map']):
            compare(k1, k2, where + ' key ' + repr(k1), True)
            compare(v1, v2, where + '/' + repr(k1), False)
    elif isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            problems.append('%s: a list of %d reads as %r' % (where, len(expected), actual))
            return
        for i, (a, b) in enumerate(zip(expected, actual)):
            compare(a, b, '%s[%d]' % (where, i), False)
    elif isinstance(actual, str) or expected is None or is_key:
        if actual != expected:
            problems.append('%s: %r reads as %r' % (where, expected, actual))

as_text = None
try:
    as_text = yaml.load(text, Loader=Texts)
    compare(as_text, yaml.load(text, Loader=Typed), 'document', False)
except Exception as error:
    problems.append('PyYAML refuses it: %s: %s' % (type(error).__name__, str(error)))
json.dump({'text': as_text, 'problems': problems}, sys.stdout)
)";

/// A node as the script prints the text reading.
QJsonValue viewOf(const ConfigNode& node)
{
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        return textFromUtf8(node.Scalar().data(), int(node.Scalar().size()));
    case YAML::NodeType::Sequence: {
        QJsonArray items;
        for (auto it = node.begin(); it != node.end(); ++it)
            items.append(viewOf(*it));
        return items;
    }
    case YAML::NodeType::Map: {
        QJsonArray pairs;
        for (auto it = node.begin(); it != node.end(); ++it)
            pairs.append(QJsonArray{viewOf(it->first), viewOf(it->second)});
        return QJsonObject{{QStringLiteral("map"), pairs}};
    }
    default:
        return QJsonValue::Null;
    }
}

} // namespace

QStringList textsReadOtherwise()
{
    return {
        // integers: decimal, signed, octal (1.1 and 1.2), hexadecimal, binary,
        // with "_" or "," between digits, in base 60
        QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("+1"), QStringLiteral("017"),
        QStringLiteral("0o17"), QStringLiteral("0x1F"), QStringLiteral("0b101"), QStringLiteral("1_000"),
        QStringLiteral("1,000"), QStringLiteral("190:20:30"),
        // floats, infinity, not a number
        QStringLiteral("1.5"), QStringLiteral("1e3"), QStringLiteral(".5"), QStringLiteral("1."),
        QStringLiteral(".inf"), QStringLiteral("-.Inf"), QStringLiteral(".NaN"),
        // booleans of 1.2 and 1.1, null
        QStringLiteral("true"), QStringLiteral("False"), QStringLiteral("YES"), QStringLiteral("no"),
        QStringLiteral("on"), QStringLiteral("Off"), QStringLiteral("y"), QStringLiteral("N"), QStringLiteral("~"),
        QStringLiteral("null"),
        // the value key; dates and times, real and not
        QStringLiteral("="), QStringLiteral("2001-12-14"), QStringLiteral("2001-12-14t21:59:43.10-05:00"),
        QStringLiteral("2001-12-14 21:59:43.10 -5"), QStringLiteral("2001-13-45"),
        QStringLiteral("2001-02-30 25:00:00"),
        // the forms of a number that no number can be made of
        QStringLiteral("0b_"), QStringLiteral("._"),
        // a document's start and end
        QStringLiteral("--- x"), QStringLiteral("... y"), QStringLiteral("---"), QStringLiteral("..."),
    };
}

QString readDifferently(const QByteArray& text)
{
    QJsonValue system;
    try {
        ConfigTree tree;
        tree.parse(text.constData(), size_t(text.size()));
        system = viewOf(tree.root());
    } catch (const YAML::Exception& error) {
        return QStringLiteral("the system refuses it: ") + QString::fromStdString(error.what());
    }

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!python.waitForStarted(60000))
        return QStringLiteral("/usr/bin/python3 does not start");
    python.write(text);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("PyYAML (python3-yaml) did not read it: ") + QString::fromUtf8(python.readAllStandardError());
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QStringList problems;
    for (const QJsonValue& problem : answer.value(QStringLiteral("problems")).toArray())
        problems << problem.toString();
    if (!problems.isEmpty())
        return problems.join(QLatin1Char('\n'));
    if (answer.value(QStringLiteral("text")) != system) {
        return QStringLiteral("PyYAML reads its texts otherwise: ")
               + QString::fromUtf8(QJsonDocument(QJsonArray{answer.value(QStringLiteral("text"))}).toJson(QJsonDocument::Compact))
               + QStringLiteral(" against ")
               + QString::fromUtf8(QJsonDocument(QJsonArray{system}).toJson(QJsonDocument::Compact));
    }
    return QString();
}

} // namespace QuarnTest

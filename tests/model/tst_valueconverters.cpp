/*
 * Puts the value converters through tables of cases, using Qt's run-time method lookup by
 * signature. One table pins the exact list of signals and slots of each converter class; the other
 * sends one value into a fresh converter and checks which output fires and with what. The row
 * helpers all fill the same five columns and differ in how they derive the input and output type
 * names, which convert() later joins into signatures. Two further tests cover the initialisation
 * of VariantConverter as a device and a converter whose receiver lives in another thread.
 */
#include "testenvironment.h"

#include "model/baseconverter.h"
#include "model/valueconverters.h"
#include "model/variantconverter.h"
#include "model/vectortype.h"

#include <QJSEngine>
#include <QJSValue>
#include <QMetaMethod>
#include <QThread>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// Stands for a device whose output is led into a converter: one signal per
// type that converters take.
class Source : public QObject
{
    Q_OBJECT
signals:
    // The overloads are looked up by text such as "send(QString)". Qt's normalised signatures drop
    // const and the reference, so `const QString&` is found under that spelling.
    void send(double);
    void send(int);
    void send(bool);
    void send(const QString&);
    void send(const QByteArray&);
    void send(const DoubleVec&);
    void send(const QVariant&);
};

// A receiver in another thread than the converter, as a device on another
// worker thread would be.
class Sink : public QObject
{
    Q_OBJECT
public:
    // Filled by the slots in the sink's own thread, which is also the thread that reads them in
    // convertsAcrossThreads(), so no lock is used.
    DoubleVec vector;
    QVariant variant;
    // Null until the matching slot has run; afterwards it shows which thread the slot ran in, and
    // so whether delivery was queued.
    QThread* vectorThread = nullptr;
    QThread* variantThread = nullptr;

public slots:
    void take(const DoubleVec& value)
    {
        vector = value;
        vectorThread = QThread::currentThread();
    }
    void take(const QVariant& value)
    {
        variant = value;
        variantThread = QThread::currentThread();
    }
};

namespace {

// A constructor has no address, so this wraps it in a function. Returning QObject* gives all
// instantiations the same signature, which lets them share one hash.
template <typename T>
QObject* make()
{
    return new T();
}

// The caller owns the object. An unknown name gives nullptr, which both tests turn into a failed
// QVERIFY.
QObject* createByName(const QString& className)
{
    // A class named in a table row must also have an entry here, or its rows fail before anything
    // is converted.
    static const QHash<QString, QObject* (*)()> factories{
        {QStringLiteral("BytesToStringConverter"), &make<BytesToStringConverter>},
        {QStringLiteral("DoubleToIntConverter"), &make<DoubleToIntConverter>},
        {QStringLiteral("DoubleToBoolConverter"), &make<DoubleToBoolConverter>},
        {QStringLiteral("VariantToBoolConverter"), &make<VariantToBoolConverter>},
        {QStringLiteral("VariantToBytesConverter"), &make<VariantToBytesConverter>},
        {QStringLiteral("VariantToDoubleConverter"), &make<VariantToDoubleConverter>},
        {QStringLiteral("VariantToDoubleVecConverter"), &make<VariantToDoubleVecConverter>},
        {QStringLiteral("VariantToIntConverter"), &make<VariantToIntConverter>},
        {QStringLiteral("VariantToStringConverter"), &make<VariantToStringConverter>},
        {QStringLiteral("VariantConverter"), &make<VariantConverter>},
    };
    // For a missing key, value() returns a default-constructed value, which for a function pointer
    // is null.
    const auto factory = factories.value(className);
    return factory ? factory() : nullptr;
}

QByteArray typeOf(const QVariant& value)
{
    // The name serves both as signature text and as the argument type in convert(), so it has to
    // match the spelling used by Source: an int variant gives "int", a variant made by vec() gives
    // "DoubleVec".
    return QByteArray(value.typeName());
}

// One conversion: `input` is sent through send(inType) into input(inType);
// an invalid `expected` means that no output at all may be emitted.
void addCase(const char* name, const char* converter, const QByteArray& inType, const QVariant& input,
             const QByteArray& outType, const QVariant& expected)
{
    // The values must follow the column order set in convert_data(). The row "double: 2.9
    // truncates" holds "DoubleToIntConverter", "double", 2.9, "int" and 2.
    QTest::newRow(name) << QString::fromLatin1(converter) << inType << input << outType << expected;
}

// A typed value in, a typed value out.
void typed(const char* name, const char* converter, const QVariant& input, const QVariant& expected)
{
    // The C++ type of the arguments selects the overloads: 2.9 goes to input(double), -7 to
    // input(int). Writing 3 for 3.0 would therefore test another slot. An invalid expected value
    // has no type to name, so the output type stays empty.
    addCase(name, converter, typeOf(input), input, expected.isValid() ? typeOf(expected) : QByteArray(),
            expected);
}

// A typed value in, output(QVariant) out.
void wrap(const char* name, const char* converter, const QVariant& input, const QVariant& expected)
{
    // The output type is fixed here, since typeOf(expected) would name the content: for
    // QVariant(42) it would ask for output(int) in place of output(QVariant).
    addCase(name, converter, typeOf(input), input, QByteArrayLiteral("QVariant"), expected);
}

// input(QVariant) in, a typed value out.
void unwrap(const char* name, const char* converter, const QVariant& variant, const QVariant& expected)
{
    // The expected value must be valid, because the output signature is derived from its type.
    addCase(name, converter, QByteArrayLiteral("QVariant"), variant, typeOf(expected), expected);
}

// input(QVariant) in, nothing out.
void drop(const char* name, const char* converter, const QVariant& variant)
{
    // With an invalid expected value, convert() requires silence from every output, so the empty
    // type name is never matched.
    addCase(name, converter, QByteArrayLiteral("QVariant"), variant, QByteArray(), QVariant());
}

QVariant vec(std::initializer_list<double> samples)
{
    // Stored as the user type DoubleVec, not as a list, so typeOf() leads it to the vector
    // overloads.
    return QVariant::fromValue(DoubleVec(samples));
}

// Builds the form a vector takes in output(QVariant): a variant list whose elements are stored as
// double.
QVariant doubles(std::initializer_list<double> samples)
{
    QVariantList list;
    for (const double sample : samples)
        list.append(QVariant(sample));
    return QVariant(list);
}

// Same stored type and same value; null and empty texts and byte arrays are
// told apart, and list elements must keep their stored types too.
bool sameValue(const QVariant& actual, const QVariant& expected)
{
    // This has to come first, because QVariant's own comparison converts between number types: an
    // int 2 and a double 2.0 would pass as equal.
    if (actual.userType() != expected.userType())
        return false;
    // Without registered comparators, QVariant compares user types by address, so two equal
    // vectors in separate variants would differ. Unpacking them compares the samples.
    if (expected.userType() == qMetaTypeId<DoubleVec>())
        return actual.value<DoubleVec>() == expected.value<DoubleVec>();
    switch (expected.type()) {
    case QVariant::List: {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        // Equal sizes also keep a.at(i) in range in the loop below, which counts by the expected
        // list.
        if (a.size() != e.size())
            return false;
        for (int i = 0; i < e.size(); ++i) {
            // The recursion applies the strict rules to the elements as well: a list of ints 1 and
            // 2 fails against doubles({1.0, 2.0}) at its first element.
            if (!sameValue(a.at(i), e.at(i)))
                return false;
        }
        return true;
    }
    case QVariant::String:
        // Qt treats QString() and QString("") as equal, so nullness needs its own comparison. The
        // rows for empty and null bytes differ in nothing else.
        return actual.toString().isNull() == expected.toString().isNull() && actual == expected;
    case QVariant::ByteArray:
        return actual.toByteArray().isNull() == expected.toByteArray().isNull() && actual == expected;
    default:
        return actual == expected;
    }
}

QString describe(const QVariant& value)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, so its whole output is in
    // text before the return. It prints the stored type next to the value, which makes a mismatch
    // of type alone visible.
    QDebug(&text) << value;
    return text;
}

// The meta-object's own methods as "name(type name, ...)", in order.
QStringList ownMethods(const QMetaObject* meta)
{
    QStringList methods;
    // Starting at methodOffset() leaves out what is inherited from QObject and other bases. The
    // generated table puts signals before slots, each in order of declaration, and the expected
    // lists rely on that.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QStringList parameters;
        for (int p = 0; p < method.parameterCount(); ++p) {
            const QByteArray parameterName = method.parameterNames().at(p);
            // An unnamed parameter adds no trailing space, so a signal gives "output(double)"
            // while a slot with a named parameter gives "input(double value)".
            parameters << QString::fromLatin1(method.parameterTypes().at(p)
                                              + (parameterName.isEmpty() ? QByteArray() : " " + parameterName));
        }
        methods << QString::fromLatin1(method.name()) + QLatin1Char('(') + parameters.join(QStringLiteral(", "))
                       + QLatin1Char(')');
    }
    return methods;
}

} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data supplies the rows for
// the slot without that ending. One instance serves all rows, so script values made in
// convert_data() still have their engine when convert() uses them.
class TestValueConverters : public QObject
{
    Q_OBJECT

private slots:
    void methods_data();
    void methods();
    void convert_data();
    void convert();
    void variantConverterInitialises();
    void convertsAcrossThreads();

private:
    // Script values stay valid only while their engine lives.
    QJSEngine m_engine;
};

void TestValueConverters::methods_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QStringList>("expected");

    // Covers the converters that differ only in their typed side. For "int" the list is
    // output(QVariant), output(int), input(QVariant variant), input(int value).
    const auto variantPair = [](const char* name, const char* type) {
        const QString t = QString::fromLatin1(type);
        QTest::newRow(name) << QString::fromLatin1(name)
                            << QStringList{QStringLiteral("output(QVariant)"), QStringLiteral("output(%1)").arg(t),
                                           QStringLiteral("input(QVariant variant)"),
                                           QStringLiteral("input(%1 value)").arg(t)};
    };

    // The converters without a QVariant side are spelled out. Each works in both directions, so it
    // has two outputs and two inputs, with parameter names on the slots only.
    QTest::newRow("BytesToStringConverter")
        << QStringLiteral("BytesToStringConverter")
        << QStringList{"output(QString)", "output(QByteArray)", "input(QByteArray value)", "input(QString value)"};
    QTest::newRow("DoubleToIntConverter")
        << QStringLiteral("DoubleToIntConverter")
        << QStringList{"output(double)", "output(int)", "input(double value)", "input(int value)"};
    QTest::newRow("DoubleToBoolConverter")
        << QStringLiteral("DoubleToBoolConverter")
        << QStringList{"output(double)", "output(bool)", "input(double value)", "input(bool value)"};
    variantPair("VariantToBoolConverter", "bool");
    variantPair("VariantToBytesConverter", "QByteArray");
    variantPair("VariantToDoubleConverter", "double");
    variantPair("VariantToDoubleVecConverter", "DoubleVec");
    variantPair("VariantToIntConverter", "int");
    variantPair("VariantToStringConverter", "QString");

    // Seven outputs are followed by seven inputs over the same types. Here the signals name their
    // parameter too, so "v" appears in all fourteen entries, and the order of types is that of the
    // declarations.
    QStringList device;
    const QStringList types{"double", "int", "bool", "QString", "QByteArray", "DoubleVec", "QVariant"};
    for (const QString& type : types)
        device << QStringLiteral("output(%1 v)").arg(type);
    for (const QString& type : types)
        device << QStringLiteral("input(%1 v)").arg(type);
    QTest::newRow("VariantConverter") << QStringLiteral("VariantConverter") << device;
}

// The manager finds a converter's slots and signals by signature, so the
// signatures are part of the configuration language.
void TestValueConverters::methods()
{
    QFETCH(QString, className);
    QFETCH(QStringList, expected);

    std::unique_ptr<QObject> object(createByName(className));
    QVERIFY(object);
    // Catches a factory entry under the wrong name, and a converter without Q_OBJECT, which would
    // report the class name of its base.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    // The whole lists are compared, so a method that is added, removed, renamed or moved fails the
    // row, as does a changed parameter name.
    QCOMPARE(ownMethods(object->metaObject()), expected);

    // The device is exempt from these checks. For the others, qobject_cast would also accept a
    // class further down the hierarchy; the superClass() comparison demands direct descent from
    // BaseConverter. A null parent leaves the unique_ptr as the only owner.
    if (className != QLatin1String("VariantConverter")) {
        QVERIFY(qobject_cast<BaseConverter*>(object.get()));
        QCOMPARE(object->metaObject()->superClass(), &BaseConverter::staticMetaObject);
        QVERIFY(!object->parent());
    }
}

void TestValueConverters::convert_data()
{
    QTest::addColumn<QString>("converter");
    QTest::addColumn<QByteArray>("inType");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QByteArray>("outType");
    QTest::addColumn<QVariant>("expected");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Five bytes that decode to three characters, so reading them as Latin-1 would give five
    // characters and fail. Escapes keep the source in ASCII; the t is no hex digit and therefore
    // ends the escape before it.
    const QString accented = QString::fromUtf8("\xc3\xa9t\xc3\xa9");

    const char* bs = "BytesToStringConverter";
    typed("bytes: ascii", bs, QByteArray("abc"), QString("abc"));
    // The explicit length keeps the bytes after the zero. Without it, QByteArray would stop at the
    // zero itself and the converter would have nothing to cut.
    typed("bytes: cut at first zero byte", bs, QByteArray("ab\0c", 4), QString("ab"));
    typed("bytes: leading zero byte", bs, QByteArray("\0ab", 3), QString(""));
    typed("bytes: utf-8", bs, QByteArray("\xc3\xa9t\xc3\xa9"), accented);
    // QByteArray("") is empty but not null, and the text must keep that difference; sameValue()
    // checks it.
    typed("bytes: empty gives empty non-null text", bs, QByteArray(""), QString(""));
    // A variant holding a null QString is still valid, so this row demands one output carrying
    // null text, not silence.
    typed("bytes: null gives null text", bs, QByteArray(), QString());
    typed("text: utf-8", bs, accented, QByteArray("\xc3\xa9t\xc3\xa9"));

    const char* di = "DoubleToIntConverter";
    typed("double: 2.9 truncates", di, 2.9, 2);
    typed("double: -2.9 truncates toward zero", di, -2.9, -2);
    typed("double: -0.5 gives 0", di, -0.5, 0);
    // Truncation comes before the range limit: dropping .9 leaves 2147483647, which still fits an
    // int.
    typed("double: int max with fraction", di, 2147483647.9, INT_MAX);
    typed("double: int min with fraction", di, -2147483648.9, INT_MIN);
    // One above INT_MAX and thus the first whole number that must saturate. A plain cast of such a
    // value to int is undefined in C++.
    typed("double: just above int range saturates", di, 2147483648.0, INT_MAX);
    typed("double: far above int range saturates", di, 1e300, INT_MAX);
    typed("double: below int range saturates", di, -1e10, INT_MIN);
    typed("double: +inf saturates", di, inf, INT_MAX);
    typed("double: -inf saturates", di, -inf, INT_MIN);
    // NaN lies on neither side of the range, so there is no limit to saturate to and the converter
    // stays silent.
    typed("double: NaN gives nothing", di, nan, QVariant());
    typed("int: to double", di, -7, -7.0);
    // A double holds each 32-bit int exactly, so this direction loses nothing even at the limit.
    typed("int: min to double", di, INT_MIN, static_cast<double>(INT_MIN));

    const char* db = "DoubleToBoolConverter";
    typed("double: zero is false", db, 0.0, false);
    typed("double: negative zero is false", db, -0.0, false);
    // NaN is unequal to zero, so it counts as true here, whereas DoubleToIntConverter drops it. A
    // test such as value > 0 would fail this row and the negative one.
    typed("double: NaN is true", db, nan, true);
    // There is no tolerance around zero: the smallest positive double is already true.
    typed("double: smallest positive is true", db, std::numeric_limits<double>::denorm_min(), true);
    typed("double: negative is true", db, -3.5, true);
    typed("bool: true gives 1.0", db, true, 1.0);
    typed("bool: false gives 0.0", db, false, 0.0);

    const char* vb = "VariantToBoolConverter";
    unwrap("bool variant: true", vb, QVariant(true), true);
    unwrap("bool variant: false", vb, QVariant(false), false);
    // The stored type decides, not what QVariant could convert: QVariant(1).toBool() is true, yet
    // no output may fire.
    drop("bool variant: int is dropped", vb, QVariant(1));
    drop("bool variant: text is dropped", vb, QVariant(QString("true")));
    drop("bool variant: invalid is dropped", vb, QVariant());
    wrap("bool variant: from bool", vb, true, QVariant(true));

    const char* vy = "VariantToBytesConverter";
    // The zero byte must survive in both type and length, unlike in BytesToStringConverter, which
    // cuts there. The explicit length 3 is needed on both sides.
    unwrap("bytes variant: bytes", vy, QVariant(QByteArray("\x01\0\x02", 3)), QByteArray("\x01\0\x02", 3));
    drop("bytes variant: text is dropped", vy, QVariant(QString("ab")));
    wrap("bytes variant: from bytes", vy, QByteArray("ab"), QVariant(QByteArray("ab")));

    const char* vd = "VariantToDoubleConverter";
    unwrap("double variant: double", vd, QVariant(2.5), 2.5);
    drop("double variant: int is dropped", vd, QVariant(5));
    // A float is a stored type of its own, so it is dropped even though 2.5f equals 2.5 exactly.
    drop("double variant: float is dropped", vd, QVariant(2.5f));
    drop("double variant: text is dropped", vd, QVariant(QString("2.5")));
    wrap("double variant: from double", vd, -1.25, QVariant(-1.25));

    const char* vi = "VariantToIntConverter";
    unwrap("int variant: int", vi, QVariant(-3), -3);
    // The value 5 would fit an int; it is dropped for its stored type, not for its size.
    drop("int variant: 64-bit is dropped", vi, QVariant(qlonglong(5)));
    drop("int variant: unsigned is dropped", vi, QVariant(5u));
    drop("int variant: double is dropped", vi, QVariant(5.0));
    drop("int variant: text is dropped", vi, QVariant(QString("5")));
    wrap("int variant: from int", vi, 42, QVariant(42));

    const char* vs = "VariantToStringConverter";
    unwrap("text variant: text", vs, QVariant(accented), accented);
    drop("text variant: bytes are dropped", vs, QVariant(QByteArray("ab")));
    // QVariant itself can turn a string list with a single entry into text, so one element is the
    // case that tells a type check from a conversion check.
    drop("text variant: string list is dropped", vs, QVariant(QStringList{"ab"}));
    wrap("text variant: from text", vs, QString("ab"), QVariant(QString("ab")));

    const char* vv = "VariantToDoubleVecConverter";
    // Text that parses as a number is taken and other text is skipped, not replaced by zero, so
    // three elements give a vector of two.
    unwrap("vector variant: list drops what is no number", vv,
           QVariant(QVariantList{1.0, QString("2"), QString("no number")}), vec({1.0, 2.0}));
    // An empty list still produces an output, an empty vector, which is different from being
    // dropped.
    unwrap("vector variant: empty list", vv, QVariant(QVariantList()), vec({}));
    // The variant holds a QJSValue, not a list, so the converter has to unpack the script array.
    // The text '3' counts as a number here as well.
    unwrap("vector variant: script array", vv, QVariant::fromValue(m_engine.evaluate("[1, 2.5, '3']")),
           vec({1.0, 2.5, 3.0}));
    drop("vector variant: script object is dropped", vv, QVariant::fromValue(m_engine.evaluate("({a: 1})")));
    drop("vector variant: script number is dropped", vv, QVariant::fromValue(QJSValue(3.0)));
    // Stricter than DoubleVec::fromVariant(), which accepts string lists: the converter lets
    // through variant lists and script arrays.
    drop("vector variant: string list is dropped", vv, QVariant(QStringList{"1", "2"}));
    drop("vector variant: double is dropped", vv, QVariant(3.0));
    drop("vector variant: invalid is dropped", vv, QVariant());
    // A vector leaves as a list of doubles and not as a DoubleVec inside a variant, which is also
    // the form that the variant input accepts.
    wrap("vector variant: from vector", vv, vec({1.5, -2.0}), doubles({1.5, -2.0}));
    wrap("vector variant: from empty vector", vv, vec({}), doubles({}));

    const char* vc = "VariantConverter";
    wrap("device: from double", vc, 2.5, QVariant(2.5));
    wrap("device: from int", vc, 3, QVariant(3));
    wrap("device: from bool", vc, true, QVariant(true));
    wrap("device: from text", vc, QString("ab"), QVariant(QString("ab")));
    wrap("device: from bytes", vc, QByteArray("ab"), QVariant(QByteArray("ab")));
    wrap("device: from vector", vc, vec({1.0, 2.0}), doubles({1.0, 2.0}));
    // Here the stored type also selects among seven outputs, and convert() checks that the other
    // six stay silent.
    unwrap("device: bool variant", vc, QVariant(false), false);
    unwrap("device: int variant", vc, QVariant(-4), -4);
    unwrap("device: double variant", vc, QVariant(0.5), 0.5);
    unwrap("device: text variant", vc, QVariant(QString("ab")), QString("ab"));
    unwrap("device: bytes variant", vc, QVariant(QByteArray("ab")), QByteArray("ab"));
    // The int 2 becomes 2.0 and "x" is skipped, so the result is {2.0, 3.5}.
    unwrap("device: list variant", vc, QVariant(QVariantList{2, QString("x"), 3.5}), vec({2.0, 3.5}));
    unwrap("device: script array", vc, QVariant::fromValue(m_engine.evaluate("[4, 5]")), vec({4.0, 5.0}));
    drop("device: script object is dropped", vc, QVariant::fromValue(m_engine.evaluate("({a: 1})")));
    drop("device: string list is dropped", vc, QVariant(QStringList{"1"}));
    drop("device: map is dropped", vc, QVariant(QVariantMap{{"a", 1}}));
    drop("device: 64-bit is dropped", vc, QVariant(qlonglong(1)));
    drop("device: unsigned is dropped", vc, QVariant(1u));
    // A DoubleVec wrapped in a variant as it is gets dropped; vectors travel in variants as lists.
    drop("device: other user type is dropped", vc, QVariant::fromValue(DoubleVec{1.0}));
    drop("device: invalid is dropped", vc, QVariant());
}

// Each case runs through real connections by signature, as the manager makes
// them, and checks that exactly the expected output fired, or none.
void TestValueConverters::convert()
{
    QFETCH(QString, converter);
    QFETCH(QByteArray, inType);
    QFETCH(QVariant, input);
    QFETCH(QByteArray, outType);
    QFETCH(QVariant, expected);

    std::unique_ptr<QObject> object(createByName(converter));
    QVERIFY(object);
    Source source;
    // The digits 2 and 1 are the codes that SIGNAL() and SLOT() put before a signature. They are
    // written out because those macros take literal text only, while this signature is built at
    // run time. The connection is false if either method is missing.
    QVERIFY(QObject::connect(&source, "2send(" + inType + ")", object.get(), "1input(" + inType + ")"));

    const QMetaObject* meta = object->metaObject();
    // A QSignalSpy can be neither copied nor moved, hence the pointers. Entry i of outputs holds
    // the signature watched by entry i of spies, so both must be filled together.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QList<QByteArray> outputs;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // Inputs are in the same method table and cannot be spied on.
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        outputs << method.methodSignature();
        spies.push_back(std::make_unique<QSignalSpy>(object.get(), "2" + method.methodSignature()));
        QVERIFY(spies.back()->isValid());
    }

    // All overloads share the name send, so only the full signature picks the right one.
    const QMetaMethod send =
        source.metaObject()->method(source.metaObject()->indexOfSignal("send(" + inType + ")"));
    QVERIFY(send.isValid());
    // QGenericArgument carries a type name and a bare address. A QVariant parameter needs the
    // address of the variant itself, the other types that of the value inside it; swapping them
    // would read memory as the wrong type. Nothing is copied, so input and inType must outlive the
    // call.
    const QGenericArgument argument = inType == "QVariant"
                                          ? QGenericArgument("QVariant", &input)
                                          : QGenericArgument(inType.constData(), input.constData());
    // The emission runs in place and all objects share this thread, so the spies hold every output
    // once invoke() returns.
    QVERIFY(send.invoke(&source, Qt::DirectConnection, argument));

    const QByteArray expectedOutput = "output(" + outType + ")";
    for (std::size_t i = 0; i < spies.size(); ++i) {
        const QSignalSpy& spy = *spies[i];
        if (expected.isValid() && outputs.at(int(i)) == expectedOutput) {
            // Exactly one emission is required, so an output that fires twice fails too.
            QCOMPARE(spy.count(), 1);
            // QSignalSpy stores a QVariant argument as it is, not wrapped in a second variant, so
            // output(QVariant) and the typed outputs are compared in the same way.
            const QVariant actual = spy.at(0).at(0);
            QVERIFY2(sameValue(actual, expected), qPrintable(describe(actual) + " != " + describe(expected)));
        } else {
            QVERIFY2(spy.isEmpty(), outputs.at(int(i)).constData());
        }
    }
}

void TestValueConverters::variantConverterInitialises()
{
    QCOMPARE(VariantConverter::typeInfo().categories, QStringList{"converters"});
    QCOMPARE(VariantConverter::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(VariantConverter::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);

    VariantConverter device;
    QVERIFY(device.params().isEmpty());
    // The spy has to exist before _initialise(), because the signal is expected by the time that
    // call returns. It must come once and carry true, in step with the return value and the
    // Working state.
    QSignalSpy initialised(&device, &BaseDevice::deviceInitialised);
    QVERIFY(device._initialise());
    QCOMPARE(initialised.count(), 1);
    QCOMPARE(initialised.at(0).at(0).toBool(), true);
    QCOMPARE(device.getState(), BaseDevice::Working);
    QCOMPARE(device.description(), QStringLiteral("Variant()"));
}

// A converter lives in its sender's thread; its outputs reach a receiver in
// another thread through the receiver's event queue.
void TestValueConverters::convertsAcrossThreads()
{
    QThread worker;
    worker.start();
    auto* source = new Source;
    auto* converter = new VariantToDoubleVecConverter;
    // Qt refuses to move an object that has a parent, and a parent and child must share a thread.
    // So both are moved first and joined afterwards; the link lets `delete source` free the
    // converter as well.
    source->moveToThread(&worker);
    converter->moveToThread(&worker);
    converter->setParent(source);
    Sink sink;

    // The default connection type decides at emission: source to converter is a direct call within
    // the worker thread, converter to sink is queued, which requires the argument types to be
    // registered by name.
    QVERIFY(QObject::connect(source, SIGNAL(send(QVariant)), converter, SLOT(input(QVariant))));
    QVERIFY(QObject::connect(source, SIGNAL(send(DoubleVec)), converter, SLOT(input(DoubleVec))));
    QVERIFY(QObject::connect(converter, SIGNAL(output(DoubleVec)), &sink, SLOT(take(DoubleVec))));
    QVERIFY(QObject::connect(converter, SIGNAL(output(QVariant)), &sink, SLOT(take(QVariant))));

    // Queued, so that the signal is emitted in the worker thread and not in this one.
    QVERIFY(QMetaObject::invokeMethod(source, "send", Qt::QueuedConnection,
                                      Q_ARG(QVariant, QVariant(QVariantList{1.0, 2.0}))));
    const DoubleVec samples{3.0, 4.0};
    QVERIFY(QMetaObject::invokeMethod(source, "send", Qt::QueuedConnection, Q_ARG(DoubleVec, samples)));

    // QTRY_COMPARE keeps this thread's event loop turning while it waits. The sink's slots run
    // from that loop, so a plain blocking wait would never see the values.
    QTRY_COMPARE(sink.vector, DoubleVec({1.0, 2.0}));
    QTRY_VERIFY(sameValue(sink.variant, doubles({3.0, 4.0})));
    QCOMPARE(sink.vectorThread, QThread::currentThread());
    QCOMPARE(sink.variantThread, QThread::currentThread());

    // The worker must have ended before its objects are deleted from this thread, or it could
    // still be delivering events to them.
    worker.quit();
    QVERIFY(worker.wait(5000));
    delete source;
}

QUARN_TEST_MAIN(TestValueConverters)
#include "tst_valueconverters.moc"

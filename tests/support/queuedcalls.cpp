/*
 * Builds lists of extreme arguments for a slot from its meta-method, queues calls with them and
 * waits until the receiver's thread has run them. hostileCalls() looks up each parameter's meta
 * type in a table that is built once, and its lists go to queueCall() one at a time.
 * waitForQueuedCalls() then posts a mark behind the calls: Qt delivers events of equal priority to
 * a thread in posting order, so the wait must come after the queueing, on an object in the
 * receiver's thread.
 */
#include "queuedcalls.h"

#include "model/vectortype.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMetaMethod>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <complex>
#include <limits>
#include <memory>

namespace QuarnTest {

namespace {

// Counts bytes in a byte array but UTF-16 units in a text, so the text takes 2 MiB of memory.
constexpr int largeSize = 1 << 20;
constexpr int largeVectorSize = 1000000;
/// QMetaMethod::invoke takes at most this many arguments.
constexpr int maxArguments = 10;

template <typename T>
HostileValue value(const char* label, const T& content)
{
    return {QString::fromLatin1(label), QVariant::fromValue(content), false};
}

template <typename T>
HostileValue largeValue(const char* label, const T& content)
{
    return {QString::fromLatin1(label), QVariant::fromValue(content), true};
}

// For an unsigned type the lowest value is 0 again, so its list holds 0 twice under two labels.
template <typename T>
QList<HostileValue> integerValues()
{
    return {value("0", T(0)), value("lowest", std::numeric_limits<T>::lowest()),
            value("highest", std::numeric_limits<T>::max())};
}

template <typename T>
QList<HostileValue> floatValues()
{
    using Limits = std::numeric_limits<T>;
    return {value("0", T(0)),
            value("NaN", Limits::quiet_NaN()),
            value("+infinity", Limits::infinity()),
            value("-infinity", -Limits::infinity()),
            value("lowest", Limits::lowest()),
            value("highest", Limits::max()),
            value("smallest subnormal", Limits::denorm_min())};
}

/// Quotes, format and escape characters, a line end, a NUL, letters beyond
/// Latin-1 and a character outside the basic plane, so that a cut may split it.
QString largeText()
{
    const QString pattern = QStringLiteral("Ab9 %1;\"'\\\t\n") + QChar(0) + QStringLiteral("\u00e9\u20ac\U0001F600");
    QString text;
    text.reserve(largeSize);
    while (text.size() < largeSize)
        text += pattern;
    // The pattern has 17 UTF-16 units, the last two being a surrogate pair. 1,048,576 = 61,680 *
    // 17 + 16, so the cut falls inside the pair and the text ends with a lone high surrogate; a
    // pattern of another length may lose that case.
    text.truncate(largeSize);
    return text;
}

QByteArray largeBytes()
{
    QByteArray bytes(largeSize, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i & 0xff);
    return bytes;
}

DoubleVec largeVector()
{
    DoubleVec vector(largeVectorSize);
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = (i % 2000) * 0.5 - 500.0;
    return vector;
}

ComplexVec largeComplexVector()
{
    ComplexVec vector(largeVectorSize);
    for (int i = 0; i < vector.size(); ++i)
        vector[i] = std::complex<double>((i % 2000) * 0.5, -(i % 700) * 0.25);
    return vector;
}

// Maps meta type ids to their values. QString and QByteArray share their data on copying, so the
// one large text serves three entries without being built again.
QHash<int, QList<HostileValue> > makeTable()
{
    const QString text = largeText();
    const QByteArray bytes = largeBytes();
    const DoubleVec vector = largeVector();

    QHash<int, QList<HostileValue> > table;
    table.insert(QMetaType::Bool, {value("false", false), value("true", true)});
    table.insert(QMetaType::Int, integerValues<int>());
    table.insert(QMetaType::UInt, integerValues<uint>());
    table.insert(QMetaType::Long, integerValues<long>());
    table.insert(QMetaType::ULong, integerValues<ulong>());
    table.insert(QMetaType::LongLong, integerValues<qlonglong>());
    table.insert(QMetaType::ULongLong, integerValues<qulonglong>());
    table.insert(QMetaType::Short, integerValues<short>());
    table.insert(QMetaType::UShort, integerValues<ushort>());
    table.insert(QMetaType::Char, integerValues<char>());
    table.insert(QMetaType::SChar, integerValues<signed char>());
    table.insert(QMetaType::UChar, integerValues<uchar>());
    table.insert(QMetaType::Double, floatValues<double>());
    table.insert(QMetaType::Float, floatValues<float>());
    table.insert(QMetaType::QString, {value("empty text", QString()), largeValue("1 MiB text", text)});
    table.insert(QMetaType::QByteArray, {value("empty bytes", QByteArray()), largeValue("1 MiB bytes", bytes)});
    table.insert(QMetaType::QStringList,
                 {value("empty list", QStringList()), largeValue("list of a 1 MiB text", QStringList{text})});
    table.insert(qMetaTypeId<DoubleVec>(),
                 {value("empty vector", DoubleVec()), largeValue("1,000,000-element vector", vector)});
    table.insert(qMetaTypeId<ComplexVec>(),
                 {value("empty vector", ComplexVec()), largeValue("1,000,000-element vector", largeComplexVector())});
    // Here the variant itself is the argument, so it may hold anything; queueCall() skips the type
    // check for such a parameter.
    table.insert(QMetaType::QVariant, {{QStringLiteral("invalid variant"), QVariant(), false},
                                       {QStringLiteral("variant NaN"), std::numeric_limits<double>::quiet_NaN(), false},
                                       {QStringLiteral("variant int lowest"), std::numeric_limits<int>::lowest(), false},
                                       {QStringLiteral("variant 1 MiB text"), text, true},
                                       {QStringLiteral("variant 1 MiB bytes"), bytes, true},
                                       {QStringLiteral("variant vector"), QVariant::fromValue(vector), true}});
    return table;
}

// Asks by name when the method reports no id, which finds a type registered under that name;
// otherwise the result stays UnknownType.
int parameterTypeId(const QMetaMethod& slot, int index)
{
    const int id = slot.parameterType(index);
    return id != QMetaType::UnknownType ? id : QMetaType::type(slot.parameterTypes().at(index).constData());
}

// The null pointer makes QVariant default-construct the type, so int gives 0. An unknown type
// gives an invalid variant, whose own id is UnknownType too: it passes the type check in
// queueCall(), and invoke() then refuses the call.
HostileValue defaultValue(int typeId)
{
    if (typeId == QMetaType::UnknownType)
        return {QStringLiteral("unknown type"), QVariant(), false};
    if (typeId == QMetaType::QVariant)
        return {QStringLiteral("default"), QVariant(), false};
    return {QStringLiteral("default"), QVariant(typeId, nullptr), false};
}

} // namespace

QList<HostileValue> hostileValues(int typeId)
{
    // Built once, on the first call, even when threads race for it; that call bears the cost of
    // the large values.
    static const QHash<int, QList<HostileValue> > table = makeTable();
    const auto values = table.constFind(typeId);
    return values != table.constEnd() ? values.value() : QList<HostileValue>{defaultValue(typeId)};
}

// A slot taking (int, QString) gives five calls: the int at 0, lowest and highest with an empty
// text, the empty text with int 0, and the 1 MiB text with int 0.
QList<QList<HostileValue> > hostileCalls(const QMetaMethod& slot)
{
    QList<HostileValue> defaults;
    for (int i = 0; i < slot.parameterCount(); ++i)
        defaults.append(defaultValue(parameterTypeId(slot, i)));
    if (defaults.isEmpty())
        return {defaults};

    QList<QList<HostileValue> > calls;
    QVector<QList<HostileValue> > large(slot.parameterCount());
    int largeRounds = 0;
    for (int i = 0; i < slot.parameterCount(); ++i) {
        for (const HostileValue& hostile : hostileValues(parameterTypeId(slot, i))) {
            if (hostile.large) {
                large[i].append(hostile);
                continue;
            }
            QList<HostileValue> call = defaults;
            call[i] = hostile;
            calls.append(call);
        }
        largeRounds = qMax(largeRounds, large.at(i).size());
    }
    // The large values go together: round k gives each argument its k-th
    // one, or its last when it has fewer.
    for (int round = 0; round < largeRounds; ++round) {
        QList<HostileValue> call = defaults;
        for (int i = 0; i < slot.parameterCount(); ++i) {
            if (!large.at(i).isEmpty())
                call[i] = large.at(i).at(qMin(round, large.at(i).size() - 1));
        }
        calls.append(call);
    }
    return calls;
}

bool queueCall(QObject* receiver, const QMetaMethod& slot, const QList<HostileValue>& arguments)
{
    if (arguments.size() != slot.parameterCount() || arguments.size() > maxArguments)
        return false;
    // QGenericArgument keeps bare pointers to name and content, so this list and the arguments
    // must live until invoke() returns; a queued call has copied the contents by then.
    const QList<QByteArray> typeNames = slot.parameterTypes();
    QGenericArgument generic[maxArguments];
    for (int i = 0; i < arguments.size(); ++i) {
        const QVariant& content = arguments.at(i).value;
        // A variant argument is the variant itself; any other is what it holds.
        const bool asVariant = parameterTypeId(slot, i) == QMetaType::QVariant;
        // constData() gives an untyped pointer, so a double passed for an int would be read as an
        // int's bytes.
        if (!asVariant && content.userType() != parameterTypeId(slot, i))
            return false;
        generic[i] = QGenericArgument(typeNames.at(i).constData(), asVariant ? &content : content.constData());
    }
    // Entries past the last argument keep a null name, which invoke() takes as the end of the
    // list.
    return slot.invoke(receiver, Qt::QueuedConnection, generic[0], generic[1], generic[2], generic[3], generic[4],
                       generic[5], generic[6], generic[7], generic[8], generic[9]);
}

bool waitForQueuedCalls(QObject* object, int timeoutMs)
{
    // Shared with the mark, which can still run after a timeout has ended this function; a flag on
    // the stack would be gone by then.
    const auto done = std::make_shared<std::atomic<bool> >(false);
    // Waking the dispatcher is safe from any thread and ends a wait for events.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QMetaObject::invokeMethod(
        object,
        [done, dispatcher] {
            done->store(true);
            if (dispatcher)
                dispatcher->wakeUp();
        },
        Qt::QueuedConnection);

    QDeadlineTimer deadline(timeoutMs);
    // processEvents() blocks below until some event arrives, and a passing deadline is none, so a
    // timer supplies one.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(timeoutMs);
    while (!done->load() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!done->load())
        return false;
    // What the calls sent back here was posted before the mark ran.
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace QuarnTest

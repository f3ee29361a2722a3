/*
 * Fills numbered placeholders such as "%1" in a template with values that arrive on slots created
 * at run time. updateChannels() keeps one channel object for each distinct placeholder, and
 * getReceiver() and grabMethods() present these channels as slots of the device. A channel's
 * signal leads to input(), which stores the value under the slot name, fills the template through
 * substitute() and emits the text. m_channelsLock guards the channel map.
 */
#include "devices/text/strarg.h"

#include "devices/text/strargchannel.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QVector>

namespace {

const QString valueKey = QStringLiteral("value");
const QString waitAllKey = QStringLiteral("wait all args");
const QString hiddenSlot = QStringLiteral("input()");
const QString slotPrefix = QStringLiteral("input");
const QString slotSuffix = QStringLiteral("(QString)");

// Limited to 0 to 9 to agree with the placeholder pattern; QChar::isDigit() would also accept
// digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

StrArg::StrArg()
{
    addParam(valueKey, QString(), QStringList(), true);
    addParam(waitAllKey, QStringLiteral("false"), QStringList(), true);
}

StrArg::~StrArg() = default;

DeviceTypeInfo StrArg::typeInfo()
{
    return DeviceTypeInfo(QStringLiteral("StrArg Device"), QStringLiteral("device that implements arg function"),
                          {categoryString}, DeviceTypeInfo::SharedThread, defaultCategory, DeviceTypeInfo::Deferred);
}

bool StrArg::initialise()
{
    m_template = static_cast<QString>(*getParam(valueKey));
    m_waitAll = *getParam(waitAllKey);
    updateChannels();
    return true;
}

void StrArg::updateChannels()
{
    // The whole run of digits names the slot, leading zeros included.
    static const QRegularExpression placeholder(QStringLiteral("%([0-9])+"));

    QStringList current;
    bool changed = false;
    {
        QMutexLocker lock(&m_channelsLock);
        QRegularExpressionMatchIterator matches = placeholder.globalMatch(m_template);
        while (matches.hasNext()) {
            // "%01" gives "input01(QString)", a different slot from the "input1(QString)" of "%1".
            const QString name = slotPrefix + matches.next().captured(0).mid(1) + slotSuffix;
            current.append(name);
            // A placeholder that is repeated, or known from an earlier initialisation, keeps its
            // channel and with it the connections made to it.
            if (m_channels.contains(name))
                continue;
            auto* channel = new StrArgChannel(this);
            connect(channel, &StrArgChannel::output, this, &StrArg::input, Qt::AutoConnection);
            m_channels.insert(name, channel);
            changed = true;
        }
        // Channels whose placeholder has left the template go together with their values; a
        // leftover value would distort the count that input() compares when it waits for all.
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            if (current.contains(it.key())) {
                ++it;
                continue;
            }
            m_values.remove(it.key());
            delete it.value();
            it = m_channels.erase(it);
            changed = true;
        }
    }
    // Emitted after the lock is released, because a listener may call grabMethods() at once, which
    // takes the same lock.
    if (changed)
        emit methodsChanged();
}

QObject* StrArg::getReceiver(const QString& method, QString& methodOut)
{
    // Must come before the lock, as grabMethods() takes it too.
    if (grabMethods(method, QMetaMethod::Slot, false).isEmpty())
        return nullptr;
    QMutexLocker lock(&m_channelsLock);
    StrArgChannel* channel = m_channels.value(method);
    if (!channel)
        return this;
    methodOut = channel->gelSlot(method);
    return channel;
}

QStringList StrArg::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    if (type != QMetaMethod::Slot)
        return methods;
    // The slot without arguments works only when a channel is the sender, so it is not offered for
    // connections.
    methods.removeAll(hiddenSlot);
    QMutexLocker lock(&m_channelsLock);
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        if (name.isEmpty() || name == it.key())
            methods.append(it.key());
    }
    return methods;
}

void StrArg::input()
{
    // Only a channel of this device names the placeholder a value belongs to.
    auto* channel = qobject_cast<StrArgChannel*>(sender());
    if (!channel || channel->parent() != this || !isInitialised())
        return;
    QString name;
    {
        QMutexLocker lock(&m_channelsLock);
        // A reverse lookup by channel; an empty name means that the channel is no longer
        // registered.
        name = m_channels.key(channel);
        if (name.isEmpty())
            return;
        m_values.insert(name, channel->getValue());
        // Values are counted by slot name: a second value for the same placeholder replaces the
        // first and does not complete the set.
        if (m_waitAll && m_values.size() < m_channels.size())
            return;
    }

    QString text;
    const bool fits = substitute(text);
    // Cleared before anything is emitted, so a value that arrives in response to the output starts
    // a new set. A set whose text is too long is dropped as well.
    if (m_waitAll)
        reset();
    if (!fits) {
        error(tr("The filled-in text would be longer than %1 characters; nothing is sent").arg(maxResultLength));
        return;
    }
    emit output(text);
}

void StrArg::reset()
{
    m_values.clear();
}

bool StrArg::substitute(QString& text) const
{
    text = m_template;
    QVector<int> hits;
    // Placeholders that have no value yet stay as they are: "%1-%2" with only "a" for the first
    // gives "a-%2".
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QString& name = it.key();
        // Cuts the digits out of the slot name: "input10(QString)" has 16 characters, less 5 and 9
        // leaves "10", hence "%10".
        const QString placeholder =
            QLatin1Char('%') + name.mid(slotPrefix.size(), name.size() - slotPrefix.size() - slotSuffix.size());
        const QString& value = it.value();

        // A placeholder followed by a digit is a longer one ("%1" in "%10").
        hits.clear();
        int from = 0;
        for (int pos = text.indexOf(placeholder, from); pos >= 0; pos = text.indexOf(placeholder, from)) {
            from = pos + placeholder.size();
            if (from < text.size() && isAsciiDigit(text.at(from)))
                continue;
            hits.append(pos);
        }
        if (hits.isEmpty())
            continue;

        // The length is known before anything is built: "%1-%1" with "abc" gives 5 + 2 * (3 - 2) =
        // 7. The sum is 64 bits wide because many hits of a long value can exceed an int.
        const qint64 length = qint64(text.size()) + qint64(hits.size()) * (value.size() - placeholder.size());
        if (length > maxResultLength)
            return false;
        QString filled;
        filled.reserve(int(length));
        int copied = 0;
        // Each stretch between hits is copied once into a new string; replacing in place would
        // move the rest of the text for every hit.
        for (int pos : qAsConst(hits)) {
            filled.append(text.midRef(copied, pos - copied));
            filled.append(value);
            copied = pos + placeholder.size();
        }
        filled.append(text.midRef(copied));
        text = filled;
    }
    return true;
}

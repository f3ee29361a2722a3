/*
 * Logs incoming values as text and passes that text on. The other input() overloads format their
 * arguments and call the QString one, which alone checks for initialisation, sets the description,
 * logs and emits. The prefix of a log line is the configured one or is worked out from the sending
 * signal by messagePrefix().
 */
#include "devices/general/debugdevice.h"

#include <QLoggingCategory>
#include <QMetaMethod>

namespace {

Q_LOGGING_CATEGORY(valueLines, DebugDevice::valueLogCategory)

const QString prefixKey = QStringLiteral("prefix");

// Six significant digits: 1234567.0 reads 1.23457e+06.
QString numberText(double value)
{
    return QString::number(value, 'g', 6);
}

// Two upper-case digits and a blank per byte, the last byte included.
// Written digit by digit: a frame of a megabyte must not take a second.
QString hexDump(const QByteArray& data)
{
    static const char digits[] = "0123456789ABCDEF";
    // The text starts uninitialised, so the loop has to write exactly three characters per byte.
    // Byte 0x3A becomes "3A ", and empty data gives an empty text.
    QString text(data.size() * 3, Qt::Uninitialized);
    QChar* out = text.data();
    // char may be signed; without the uchar cast a byte of 0x80 or above could give a negative
    // index into digits.
    for (const char byte : data) {
        *out++ = QLatin1Char(digits[uchar(byte) >> 4]);
        *out++ = QLatin1Char(digits[uchar(byte) & 0xf]);
        *out++ = QLatin1Char(' ');
    }
    return text;
}

} // namespace

DebugDevice::DebugDevice()
{
    Param* param = addParam(prefixKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Prefix"));
    param->setDescription(
        tr("Prefix string to prepend to debug messages. If empty, device name and signal name will be used"));
}

DebugDevice::~DebugDevice() = default;

bool DebugDevice::initialise()
{
    m_prefix = static_cast<QString>(*getParam(prefixKey));
    return true;
}

void DebugDevice::input(QString text)
{
    if (!isInitialised())
        return;
    setDescription(text);
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    // With the category disabled the arguments are not evaluated, yet the description and output()
    // still follow.
    qCDebug(valueLines, "%s", (messagePrefix() + QStringLiteral(": ") + text).toLocal8Bit().constData());
    emit output(text);
}

void DebugDevice::input(uchar value)
{
    input(QString::number(uint(value)));
}

void DebugDevice::input(int value)
{
    input(QString::number(value));
}

void DebugDevice::input(double value)
{
    input(numberText(value));
}

void DebugDevice::input(double x, double y, double z)
{
    input(QStringLiteral("(%1; %2; %3)").arg(numberText(x), numberText(y), numberText(z)));
}

void DebugDevice::input(QByteArray data)
{
    input(hexDump(data));
}

void DebugDevice::input(QByteArray data, QString receiver)
{
    input(QLatin1Char('#') + receiver + QStringLiteral("->") + hexDump(data));
}

void DebugDevice::input(bool value)
{
    input(value ? QStringLiteral("true") : QStringLiteral("false"));
}

void DebugDevice::input()
{
    // A signal without arguments shows up as "true", the same as input(true).
    input(true);
}

void DebugDevice::input(DoubleVec vector)
{
    QString text = QStringLiteral("Vector: ");
    for (const double element : vector)
        text += numberText(element) + QLatin1Char(' ');
    input(text);
}

QString DebugDevice::messagePrefix() const
{
    if (!m_prefix.isEmpty())
        return m_prefix;
    // The overloads reach this point by plain calls, so sender() still names the object whose
    // signal started the outer slot. It is null when input() was called directly.
    const QObject* source = sender();
    if (!source)
        return objectName();

    const QList<Connection> incoming = getIncomingConnections();
    if (incoming.size() == 1)
        return source->objectName() + QLatin1Char('.') + incoming.first().signalSignature;
    if (incoming.size() > 1) {
        const Connection* match = nullptr;
        int matches = 0;
        for (const Connection& connection : incoming) {
            // Names are compared without regard to case. Two connections from one device give two
            // matches, which cannot tell the signals apart, so the lookup falls through to the
            // meta-object.
            if (connection.deviceName.compare(source->objectName(), Qt::CaseInsensitive) == 0) {
                match = &connection;
                ++matches;
            }
        }
        if (matches == 1)
            return source->objectName() + QLatin1Char('.') + match->signalSignature;
    }
    // The fallback yields the bare signal name without parameter types.
    const QMetaMethod signal = source->metaObject()->method(senderSignalIndex());
    return source->objectName() + QLatin1Char('.') + QString::fromLatin1(signal.name());
}

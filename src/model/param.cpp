#include "model/param.h"

#include "model/blockreader.h"
#include "model/blockwriter.h"

#include <QBuffer>

const std::map<QString, Parameter::Type> Parameter::Convertor::typenames = {
    {QStringLiteral("double"), Parameter::Double}, {QStringLiteral("int"), Parameter::Int},
    {QStringLiteral("bool"), Parameter::Bool},     {QStringLiteral("string"), Parameter::String},
    {QStringLiteral("date"), Parameter::Date},     {QStringLiteral("hexInt"), Parameter::HexInt},
    {QStringLiteral("unknown"), Parameter::Unknown},
};

namespace {

// The decimal digits of a whole number written with a zero fraction
// ("250.0000000000", as a number that travelled as a double is written), or
// the text unchanged when it is anything else; a real fraction stays and is
// refused by the integer parsing.
QString withoutZeroFraction(const QString& text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    if (point < 0)
        return text;
    const int digitsFrom = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (point == digitsFrom)
        return text;
    for (int i = digitsFrom; i < point; ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return text;
    }
    for (int i = point + 1; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('0'))
            return text;
    }
    return text.left(point);
}

// Reads "0x" + digits as hexadecimal, anything else as decimal, in the
// range of a signed 32-bit integer (a leading sign is accepted).
int parseInteger(const QString& text, bool acceptHSuffix, bool* ok)
{
    if (text.startsWith(QLatin1String("0x")))
        return text.mid(2).toInt(ok, 16);
    if (acceptHSuffix && text.endsWith(QLatin1Char('h')))
        return text.left(text.size() - 1).toInt(ok, 16);
    return withoutZeroFraction(text).toInt(ok, 10);
}

// The hexadecimal form of a value that parses back to the same value. A
// negative value keeps its sign after the prefix, since the 64-bit two's
// complement digits would no longer fit a 32-bit integer when read back.
QString hexText(int value)
{
    const qint64 wide = value;
    const QString digits = QString::number(wide < 0 ? -wide : wide, 16).toUpper();
    return QLatin1String(wide < 0 ? "0x-" : "0x") + digits;
}

// Reads the option list in QDataStream's QStringList form. The count comes
// from outside and QDataStream would reserve room for all of it at once, so
// a count that the rest of the payload cannot hold (every option takes at
// least its 4-byte length) fails the stream instead, with nothing left to read.
void readOptions(QDataStream& in, QStringList& options)
{
    options.clear();
    quint32 count = 0;
    in >> count;
    QIODevice* device = in.device();
    if (in.status() != QDataStream::Ok || count > quint64(device->bytesAvailable()) / 4) {
        in.setStatus(QDataStream::ReadCorruptData);
        device->seek(device->size());
        return;
    }
    options.reserve(int(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString option;
        in >> option;
        options.append(option);
    }
    if (in.status() != QDataStream::Ok)
        options.clear();
}

} // namespace

Param::Param(const QString& name, bool mandatory, const QString& unit)
    : m_mandatory(mandatory)
    , m_name(name)
    , m_unit(unit)
{
}

Param::Param(const QByteArray& block)
{
    QByteArray bytes = block;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    BlockReader reader(&buffer);
    QDataStream& in = reader.stream();

    QString typeName;
    QString value;
    in >> m_name >> typeName >> value;
    readOptions(in, m_options);
    in >> m_strictOptions >> m_displayName >> m_description >> m_hexNumber >> m_unit;
    m_validBlock = reader.isOk() && in.status() == QDataStream::Ok;
    setValue(value);
    m_type = fromTypeStr(typeName);
}

void Param::setValue(const QString& value)
{
    m_value = value;
    m_valueSet = true;
}

void Param::setDefaultValue(const QString& value)
{
    m_defaultValue = value;
    if (!m_valueSet)
        m_value = value;
}

QString Param::typeString() const
{
    for (const auto& entry : Parameter::Convertor::typenames) {
        if (entry.second == m_type)
            return entry.first;
    }
    return QString();
}

Parameter::Type Param::fromTypeStr(const QString& name)
{
    const auto it = Parameter::Convertor::typenames.find(name);
    return it == Parameter::Convertor::typenames.end() ? Parameter::Unknown : it->second;
}

void Param::fail(const QString& message)
{
    m_error = message;
    m_ok = false;
}

void Param::checkOptions()
{
    if (!m_strictOptions || m_options.isEmpty())
        return;
    if (m_options.contains(m_value, Qt::CaseInsensitive))
        return;
    // Options may hold blanks ("TCP no length"), so each is quoted.
    QStringList quoted;
    quoted.reserve(m_options.size());
    for (const QString& option : qAsConst(m_options))
        quoted << QLatin1Char('"') + option + QLatin1Char('"');
    fail(QCoreApplication::translate("QObject", "doesn't match any available option: %1")
             .arg(quoted.join(QStringLiteral(", "))));
}

// The steps every conversion shares; false when the parsing must be skipped
// because a mandatory parameter never received a value.
bool Param::beginConversion(Parameter::Type type)
{
    m_ok = true;
    m_type = type;
    checkOptions();
    if (m_mandatory && !m_valueSet) {
        fail(QCoreApplication::translate("QObject", "has no default value!"));
        return false;
    }
    return true;
}

Param::operator QString()
{
    beginConversion(Parameter::String);
    return m_value;
}

Param::operator double()
{
    if (!beginConversion(Parameter::Double))
        return 0;
    bool ok = false;
    const double value = m_value.toDouble(&ok);
    if (!ok) {
        fail(QCoreApplication::translate("QObject", "cannot be parsed as double!"));
        return 0;
    }
    return value;
}

Param::operator bool()
{
    if (!beginConversion(Parameter::Bool))
        return false;
    const QString lower = m_value.toLower();
    if (lower == QLatin1String("yes") || lower == QLatin1String("yea") || lower == QLatin1String("true"))
        return true;
    if (lower == QLatin1String("no") || lower == QLatin1String("nah") || lower == QLatin1String("false"))
        return false;
    fail(QCoreApplication::translate("QObject", "cannot be parsed as boolean!"));
    return false;
}

Param::operator int()
{
    if (!beginConversion(Parameter::Int))
        return 0;
    const QString text = m_value.simplified();
    bool ok = false;
    const int value = parseInteger(text, true, &ok);
    if (!ok) {
        fail(QCoreApplication::translate("QObject", "cannot be parsed as integer!"));
        return 0;
    }
    const bool decimal = !text.startsWith(QLatin1String("0x")) && !text.endsWith(QLatin1Char('h'));
    if (m_hexNumber && decimal)
        m_value = hexText(value);
    return value;
}

Param::operator HexInt()
{
    if (!beginConversion(Parameter::HexInt))
        return HexInt(0);
    bool ok = false;
    const int value = parseInteger(m_value.simplified(), false, &ok);
    if (!ok) {
        fail(QCoreApplication::translate("QObject", "cannot be parsed as integer!"));
        return HexInt(0);
    }
    return HexInt(value);
}

Param::operator QDate()
{
    if (!beginConversion(Parameter::Date))
        return QDate();
    const QDate iso = QDate::fromString(m_value, Qt::ISODate);
    if (iso.isValid())
        return iso;
    const QDate text = QDate::fromString(m_value, Qt::TextDate);
    return text.isValid() ? text : iso;
}

int Param::getCurrentIndex()
{
    const QString value = *this;
    return m_options.indexOf(value);
}

QString Param::optionInOtherCase() const
{
    if (m_options.contains(m_value))
        return QString();
    for (const QString& option : m_options) {
        if (option.compare(m_value, Qt::CaseInsensitive) == 0)
            return option;
    }
    return QString();
}

QString Param::FilePlace::text() const
{
    return isKnown() ? QStringLiteral("line %1, column %2").arg(line).arg(column) : QString();
}

QByteArray Param::toByteArray() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        BlockWriter writer(&buffer);
        writer.stream() << m_name << typeString() << raw() << m_options << m_strictOptions << m_displayName
                        << m_description << m_hexNumber << m_unit;
    }
    buffer.close();
    return buffer.data();
}

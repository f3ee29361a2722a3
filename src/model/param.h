#pragma once

#include "quarn_export.h"

#include <QCoreApplication>
#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>

/// The result type of the hexadecimal-aware integer conversion.
struct HexInt
{
    qint32 value = 0;
    constexpr HexInt() = default;
    constexpr explicit HexInt(qint32 v) : value(v) {}
    constexpr operator int() const { return value; }
};

namespace Parameter {

/// The type a parameter was last read as.
enum Type : qint32 { Double = 0, Int = 1, Bool = 2, String = 3, Date = 4, HexInt = 5, Unknown = 6 };

struct QUARN_EXPORT Convertor
{
    /// Type names by name, filled once when the library is loaded.
    static const std::map<QString, Type> typenames;
};

} // namespace Parameter

/// One named device setting. The value is always held as text; the
/// conversion operators read it as the type the device needs and never fail
/// hard: they answer a value and record an error text and a cleared ok flag.
class QUARN_EXPORT Param
{
public:
    explicit Param(const QString& name = QString(), bool mandatory = false, const QString& unit = QString());
    /// Reads a parameter from its binary block; `isValidBlock()` tells
    /// whether the block held every field.
    explicit Param(const QByteArray& block);

    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    void setDisplayName(const QString& displayName) { m_displayName = displayName; }
    QString displayName() const { return m_displayName; }
    void setDescription(const QString& description) { m_description = description; }
    QString description() const { return m_description; }
    void setUnit(const QString& unit) { m_unit = unit; }
    QString unit() const { return m_unit; }
    void setOptions(const QStringList& options) { m_options = options; }
    QStringList options() const { return m_options; }
    void setStrictOptions(bool strict) { m_strictOptions = strict; }
    bool getStrictOptions() const { return m_strictOptions; }
    void setIsHexNumber(bool hex) { m_hexNumber = hex; }
    bool isHexNumber() const { return m_hexNumber; }
    void setBase(int base) { m_base = base; }
    int base() const { return m_base; }
    void setEnabledConditions(const QMap<QString, QStringList>& conditions) { m_enabledConditions = conditions; }
    void addEnabledCondition(const QString& name, const QStringList& values) { m_enabledConditions.insert(name, values); }
    QMap<QString, QStringList> enabledConditions() const { return m_enabledConditions; }

    void setValue(const QString& value);
    void setDefaultValue(const QString& value);
    /// The value if one was set, else the default: what is saved and sent.
    QString raw() const { return m_valueSet ? m_value : m_defaultValue; }
    QString defaultValue() const { return m_defaultValue; }
    bool isValueSet() const { return m_valueSet; }
    bool isMandatory() const { return m_mandatory; }

    bool isOk() const { return m_ok; }
    QString error() const { return m_error; }
    Parameter::Type type() const { return m_type; }
    QString typeString() const;
    static Parameter::Type fromTypeStr(const QString& name);

    void checkOptions();
    operator QString();
    operator int();
    operator HexInt();
    operator double();
    operator bool();
    operator QDate();
    int getCurrentIndex();
    /// The option the value matches only in another letter case, which the
    /// option check takes although a device may read it as another choice;
    /// empty when the value is an option as listed, or none.
    QString optionInOtherCase() const;

    QByteArray toByteArray() const;
    /// False when the block this parameter was read from was malformed or
    /// ended before its last field.
    bool isValidBlock() const { return m_validBlock; }

    /// Where a setting stands in the file it was read from, counted from 1;
    /// 0 where that is not known.
    struct FilePlace
    {
        qint32 line = 0;
        qint32 column = 0;

        bool isKnown() const { return line > 0; }
        /// "line L, column C"; empty where not known.
        QString text() const;
    };
    /// Where the file sets this parameter; not known for a value set any
    /// other way.
    FilePlace filePlace() const { return m_filePlace; }
    void setFilePlace(const FilePlace& place) { m_filePlace = place; }

private:
    bool beginConversion(Parameter::Type type);
    void fail(const QString& message);

    Parameter::Type m_type = Parameter::Unknown;
    bool m_ok = true;
    bool m_valueSet = false;
    bool m_mandatory = false;
    bool m_strictOptions = false;
    bool m_hexNumber = false;
    // Among the flags, so that the file place below takes the room at the
    // end that would otherwise be padding.
    bool m_validBlock = true;
    qint32 m_base = 10;
    QString m_value = QStringLiteral("");
    QString m_defaultValue;
    QString m_error;
    QString m_name;
    QString m_displayName;
    QString m_description;
    QString m_unit;
    QStringList m_options;
    QMap<QString, QStringList> m_enabledConditions;
    FilePlace m_filePlace;
};

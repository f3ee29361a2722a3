#pragma once

#include "quarn_export.h"

#include <QCoreApplication>
#include <QDate>
#include <QMap>
#include <QSharedData>
#include <QSharedDataPointer>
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

/// What a parameter holds, shared between copies until one of them is
/// changed: a device's description copies every parameter of the device,
/// and a copy then costs no allocation.
class QUARN_EXPORT ParamData : public QSharedData
{
public:
    Parameter::Type type = Parameter::Unknown;
    bool ok = true;
    bool valueSet = false;
    bool mandatory = false;
    bool strictOptions = false;
    bool hexNumber = false;
    qint32 base = 10;
    QString value = QStringLiteral("");
    QString defaultValue;
    QString error;
    QString name;
    QString displayName;
    QString description;
    QString unit;
    QStringList options;
    QMap<QString, QStringList> enabledConditions;
    bool validBlock = true;
};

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

    void setName(const QString& name) { d->name = name; }
    QString name() const { return d->name; }
    void setDisplayName(const QString& displayName) { d->displayName = displayName; }
    QString displayName() const { return d->displayName; }
    void setDescription(const QString& description) { d->description = description; }
    QString description() const { return d->description; }
    void setUnit(const QString& unit) { d->unit = unit; }
    QString unit() const { return d->unit; }
    void setOptions(const QStringList& options) { d->options = options; }
    QStringList options() const { return d->options; }
    void setStrictOptions(bool strict) { d->strictOptions = strict; }
    bool getStrictOptions() const { return d->strictOptions; }
    void setIsHexNumber(bool hex) { d->hexNumber = hex; }
    bool isHexNumber() const { return d->hexNumber; }
    void setBase(int base) { d->base = base; }
    int base() const { return d->base; }
    void setEnabledConditions(const QMap<QString, QStringList>& conditions) { d->enabledConditions = conditions; }
    void addEnabledCondition(const QString& name, const QStringList& values)
    {
        d->enabledConditions.insert(name, values);
    }
    QMap<QString, QStringList> enabledConditions() const { return d->enabledConditions; }

    void setValue(const QString& value);
    void setDefaultValue(const QString& value);
    /// The value if one was set, else the default: what is saved and sent.
    QString raw() const { return d->valueSet ? d->value : d->defaultValue; }
    QString defaultValue() const { return d->defaultValue; }
    bool isValueSet() const { return d->valueSet; }
    bool isMandatory() const { return d->mandatory; }

    bool isOk() const { return d->ok; }
    QString error() const { return d->error; }
    Parameter::Type type() const { return d->type; }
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

    QByteArray toByteArray() const;
    /// False when the block this parameter was read from was malformed or
    /// ended before its last field.
    bool isValidBlock() const { return d->validBlock; }

private:
    bool beginConversion(Parameter::Type type);
    void fail(const QString& message);
    /// Reads without detaching from the copies that share the data.
    const ParamData& data() const { return *d; }

    QSharedDataPointer<ParamData> d;
};

Q_DECLARE_TYPEINFO(Param, Q_MOVABLE_TYPE);

/*
 * Holds the latest value of each input kind and hands every arrival to the subclass through
 * inputChanged(). Each input slot stores its value, raises the matching flag and then makes that
 * call, so the subclass can read the new state or pass it on with emitHeldValues(). initialise()
 * translates the configured type name into the number in dataType, which the subclass can use to
 * choose its output.
 */
#include "bases/datatypedevicebase.h"

#include <QDebug>
#include <QMap>

namespace {

const QString dataTypeParamName = QStringLiteral("Data type");

// Compared with letter case: "Double" passes the parameter's option check,
// which ignores case, but is not a data type.
const QMap<QString, qint32>& dataTypes()
{
    // Built on first use. QMap keeps its keys sorted, so the option list and the error text run
    // alphabetically from "array", not by number.
    static const QMap<QString, qint32> table{
        {QStringLiteral("bool"), 1},  {QStringLiteral("double"), 2}, {QStringLiteral("int"), 3},
        {QStringLiteral("uchar"), 4}, {QStringLiteral("char"), 5},   {QStringLiteral("string"), 6},
        {QStringLiteral("array"), 7}, {QStringLiteral("vector"), 8}, {QStringLiteral("event"), 9},
    };
    return table;
}

} // namespace

DataTypeDeviceBase::DataTypeDeviceBase()
{
    addParam(dataTypeParamName, QStringLiteral("double"), dataTypes().keys(), true);
}

DataTypeDeviceBase::~DataTypeDeviceBase() = default;

bool DataTypeDeviceBase::initialise()
{
    const QString name = *getParam(dataTypeParamName);
    const auto it = dataTypes().constFind(name);
    if (it != dataTypes().constEnd()) {
        dataType = it.value();
        return BaseDevice::initialise();
    }
    // 0 matches no entry of the table, so a number from an earlier successful initialise() does
    // not linger.
    dataType = 0;
    qDebug("Error: DataTypeDeviceBase: Unknown data type");
    setInitialised(false);
    return error(tr("Parameter \"%1\": unknown data type \"%2\", use one of: %3")
                     .arg(dataTypeParamName, name, dataTypes().keys().join(QStringLiteral(", "))));
}

void DataTypeDeviceBase::inputBool(bool value)
{
    // Value and flag are set before inputChanged(), because the override may read both at once.
    boolValue = value;
    boolIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputDouble(double value)
{
    doubleValue = value;
    doubleIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputInt(int value)
{
    intValue = value;
    intIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputUchar(uchar value)
{
    ucharValue = value;
    ucharIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputChar(char value)
{
    charValue = value;
    charIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputString(QString value)
{
    stringValue = value;
    stringIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputArray(QByteArray value)
{
    arrayValue = value;
    arrayIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputVector(DoubleVec value)
{
    vectorValue = value;
    vectorIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::inputEvent()
{
    // An event carries no value; the flag alone marks it as pending, and several before a pass
    // merge into one.
    eventIsSet = true;
    inputChanged();
}

void DataTypeDeviceBase::emitHeldValues()
{
    // The order is fixed, not that of arrival, and dataType is not consulted: after inputInt(5)
    // and inputDouble(1.5), 1.5 goes out before 5.
    if (boolIsSet)
        emit outputBool(boolValue);
    if (doubleIsSet)
        emit outputDouble(doubleValue);
    if (intIsSet)
        emit outputInt(intValue);
    if (ucharIsSet)
        emit outputUchar(ucharValue);
    if (charIsSet)
        emit outputChar(charValue);
    if (stringIsSet)
        emit outputString(stringValue);
    if (arrayIsSet)
        emit outputArray(arrayValue);
    if (vectorIsSet)
        emit outputVector(vectorValue);
    if (eventIsSet) {
        // Cleared before the emit, so a directly connected slot that leads back here does not send
        // the same event again.
        eventIsSet = false;
        emit outputEvent();
    }
}

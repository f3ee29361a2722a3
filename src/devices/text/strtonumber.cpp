/*
 * Converts text to a number in the form chosen by a parameter and stays silent when the text does
 * not parse; initialise() only checks that choice and keeps no copy of it.
 */
#include "devices/text/strtonumber.h"

#include "devices/text/textdevicechecks.h"

namespace {

const QString typeKey = QStringLiteral("type");
const QString decimalInt = QStringLiteral("decimal int");
const QString hexInt = QStringLiteral("hex int");
const QString floating = QStringLiteral("double");

} // namespace

StrToNumber::StrToNumber()
{
    addParam(typeKey, decimalInt, {decimalInt, hexInt, floating}, true);
}

StrToNumber::~StrToNumber() = default;

bool StrToNumber::initialise()
{
    QString type;
    return textDevices::readExactOption(*this, typeKey, type);
}

void StrToNumber::input(QString text)
{
    if (!isInitialised())
        return;
    const QString type = *getParam(typeKey);
    bool ok = false;
    if (type == decimalInt || type == hexInt) {
        // Text outside the range of int also clears ok, so "2147483648" emits nothing as a decimal
        // int.
        const int value = text.toInt(&ok, type == hexInt ? 16 : 10);
        if (!ok)
            return;
        emit output(value);
        emit output(double(value));
    } else if (type == floating) {
        const double value = text.toDouble(&ok);
        if (ok)
            emit output(value);
    }
}

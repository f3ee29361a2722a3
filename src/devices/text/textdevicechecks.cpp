/*
 * Compares an option parameter's text exactly with its choices and reports a mismatch through the
 * device; value is filled in before the check, so the caller has the text even on failure.
 */
#include "devices/text/textdevicechecks.h"

namespace textDevices {

bool readExactOption(BaseDevice& device, const QString& key, QString& value)
{
    Param* param = device.getParam(key);
    value = static_cast<QString>(*param);
    const QStringList options = param->options();
    if (!param->isOk() || options.contains(value))
        return true;
    QStringList quoted;
    for (const QString& option : options)
        quoted.append(QLatin1Char('"') + option + QLatin1Char('"'));
    return device.error(QStringLiteral("Parameter \"%1\": \"%2\" is none of the choices %3 (letter case counts)")
                            .arg(key, value, quoted.join(QStringLiteral(", "))));
}

} // namespace textDevices

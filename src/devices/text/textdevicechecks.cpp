#include "devices/text/textdevicechecks.h"

#include <cmath>
#include <limits>

namespace textDevices {

int toIntSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    // Both bounds are exact doubles; everything strictly between them
    // truncates to a representable integer.
    if (value >= 2147483648.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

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

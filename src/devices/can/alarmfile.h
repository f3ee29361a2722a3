#pragma once

#include "quarn_export.h"

#include <QMap>
#include <QString>

#include <yaml-cpp/yaml.h>

#include <limits>
#include <string>

namespace emg {

/// One alarm code of the alarm file.
struct Alarm
{
    QString text;
    /// 0 for "Alarm", 1 for "Warning".
    qint32 type = 0;
};

/// The named group that alarm codes belong to.
struct AlarmGroup
{
    QString name;
    QMap<quint16, Alarm> alarms;
};

using AlarmTable = QMap<quint8, AlarmGroup>;

/// Reads a YAML alarm-code file. False, with a text for the user, when the
/// file cannot be read, is not YAML or does not follow the alarm grammar.
QUARN_EXPORT bool loadAlarmFile(const QString& path, AlarmTable& table, QString& errorText);

} // namespace emg

namespace YAML {

/// Reads the scalar under `key` as a hexadecimal number ("0x" prefix
/// optional) that fits T; false for a missing, non-scalar, malformed,
/// negative or too large value. Throws only for an invalid `node`.
template<typename T>
bool fromHex(const Node& node, const std::string& key, T& value)
{
    const Node entry = node[key];
    if (!entry.IsDefined() || !entry.IsScalar())
        return false;
    bool ok = false;
    const qlonglong number = QString::fromStdString(entry.Scalar()).toLongLong(&ok, 16);
    if (!ok || number < 0 || number > qlonglong(std::numeric_limits<T>::max()))
        return false;
    value = T(number);
    return true;
}

} // namespace YAML

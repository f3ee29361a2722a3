/*
 * Copies an object's parameters to and from one INI group named after that object. Both directions
 * ask groupName() first and stop on an empty answer, leaving file and parameters untouched. Values
 * travel as text, through setParam() when reading and raw() when saving.
 */
#include "config/iniserialiser.h"

#include "model/editparameters.h"
#include "model/namedobject.h"
#include "model/param.h"

#include <QDebug>
#include <QSettings>
#include <QStringList>
#include <QVariant>

IniSerialiser::IniSerialiser(EditParameters* target)
    : m_target(target)
{
}

QString IniSerialiser::groupName() const
{
    // A null target fails this cast too and ends in the same warning.
    const auto* named = dynamic_cast<const NamedObject*>(m_target);
    if (!named) {
        qWarning() << "IniSerialiser: the parameters have no owner with a name; nothing is read or saved";
        return QString();
    }
    return named->getObjectName() + QStringLiteral("_params");
}

void IniSerialiser::readFrom(QString path)
{
    const QString group = groupName();
    if (group.isEmpty())
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(group);
    // Keys of nested groups are included, in the form "sub/key".
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        const QVariant value = settings.value(key);
        // An unquoted value with commas reads back as a list of texts.
        const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                                  : value.toString();
        m_target->setParam(key, text);
    }
    settings.endGroup();
}

void IniSerialiser::saveTo(QString path)
{
    const QString group = groupName();
    if (group.isEmpty())
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(group);
    // Nothing is removed first, so keys in the group that match no parameter stay in the file.
    for (const Param* param : m_target->params())
        settings.setValue(param->name(), param->raw());
    settings.endGroup();
    // setValue() only changes memory; writing now lets status() report a failure.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning() << "IniSerialiser: parameters of" << group << "could not be written to" << path;
}

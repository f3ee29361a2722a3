#include "model/parametersentity.h"

#include <QDebug>

ParametersEntity::ParametersEntity()
    : m_placeholder(QStringLiteral("No param"), true)
{
}

ParametersEntity::~ParametersEntity() = default;

Param* ParametersEntity::addParam(const QString& name, const QString& defaultValue, const QStringList& options,
                                  bool strict, const QMap<QString, QStringList>& enabledConditions)
{
    Param param(name, false);
    param.setStrictOptions(strict);
    param.setOptions(options);
    param.setDefaultValue(defaultValue);
    param.setEnabledConditions(enabledConditions);
    m_params.insert(name, param);
    m_order.append(name);
    return &m_params[name];
}

Param* ParametersEntity::addParam(const QString& name, const QStringList& options, bool strict,
                                  const QMap<QString, QStringList>& enabledConditions)
{
    Param param(name, true);
    param.setStrictOptions(strict);
    param.setOptions(options);
    param.setEnabledConditions(enabledConditions);
    m_params.insert(name, param);
    m_order.append(name);
    return &m_params[name];
}

void ParametersEntity::setParam(QString paramName, QString paramValue)
{
    if (!m_params.contains(paramName)) {
        qWarning() << getObjectName() << ": Param key does not exist:" << paramName
                   << "! Try one of the following: " << qUtf8Printable(m_params.keys().join(QLatin1Char('/')));
        return;
    }
    m_params[paramName].setValue(paramValue.trimmed());
    sendParamChanged();
}

QList<const Param*> ParametersEntity::params() const
{
    QList<const Param*> result;
    result.reserve(m_order.size());
    for (const QString& name : m_order) {
        const auto it = m_params.find(name);
        if (it != m_params.constEnd())
            result.append(&it.value());
    }
    return result;
}

Param* ParametersEntity::getParam(QString name)
{
    if (!m_params.contains(name)) {
        qWarning().noquote() << "Not found" << QStringLiteral("BaseEntity%1::getParam(%2)").arg(getObjectName(), name);
        return &m_placeholder;
    }
    return &m_params[name];
}

bool ParametersEntity::paramsOk()
{
    bool ok = true;
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
        const Param& param = it.value();
        if (param.isOk())
            continue;
        ok = false;
        // A parameter without a display name is named by its key, so that
        // its failure still shows in the text.
        const QString label = param.displayName().isEmpty() ? param.name() : param.displayName();
        if (label.isEmpty() || m_errorText.contains(label))
            continue;
        m_errorText += QCoreApplication::translate("QObject", "Parameter %1 %2")
                           .arg(QLatin1Char('"') + label + QLatin1Char('"'), param.error());
    }
    return ok;
}

bool ParametersEntity::error(QString text)
{
    m_errorText = text;
    return false;
}

bool ParametersEntity::alert(QString text)
{
    m_errorText = text;
    return true;
}

void ParametersEntity::copyParameters(const ParametersEntity& other)
{
    m_params = other.m_params;
    m_order = other.m_order;
}

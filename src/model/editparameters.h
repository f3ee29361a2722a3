#pragma once

#include "quarn_export.h"

#include <QList>
#include <QString>

class Param;

/// How the configuration reader and writer edit a device's parameters
/// without depending on its class.
class QUARN_EXPORT EditParameters
{
public:
    virtual void setParam(QString paramName, QString paramValue) = 0;
    virtual QList<const Param*> params() const = 0;
    virtual Param* getParam(QString name) = 0;
    virtual ~EditParameters() = default;
};

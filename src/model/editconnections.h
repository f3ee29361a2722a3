#pragma once

#include "model/connection.h"
#include "quarn_export.h"

#include <QList>
#include <QString>

/// How the configuration reader hands a device the connection strings of
/// its entry and reads its incoming connections back.
class QUARN_EXPORT EditConnections
{
public:
    virtual void addSignal(const QString& text) = 0;
    virtual QList<Connection> getIncomingConnections() const = 0;
    virtual ~EditConnections() = default;
};

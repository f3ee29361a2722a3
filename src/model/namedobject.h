#pragma once

#include "quarn_export.h"

#include <QString>

/// The name an object is known by in messages.
class QUARN_EXPORT NamedObject
{
public:
    virtual QString getObjectName() const = 0;
    virtual ~NamedObject() = default;
};

#pragma once

#include "quarn_export.h"

#include <QObject>

/// The handle type of the objects the manager puts between a signal and a
/// slot whose argument types differ; each subclass converts both ways
/// between its two types.
class QUARN_EXPORT BaseConverter : public QObject
{
    Q_OBJECT
public:
    BaseConverter();
    ~BaseConverter() override;

private:
    Q_DISABLE_COPY(BaseConverter)
};

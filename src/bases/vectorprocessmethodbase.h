#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// The base of devices that take vectors of samples and let the user choose
/// whether a vector is one sample on several channels ("by vector") or a run
/// of samples of one channel ("by element").
class QUARN_EXPORT VectorProcessMethodBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(VectorProcessMethodBase)
public:
    VectorProcessMethodBase();
    ~VectorProcessMethodBase() override;

    /// Reads "process vectors" into `processEntireVectors`; always true; a
    /// value outside the options is reported by the parameter check.
    bool initialise() override;

protected:
    /// True when "process vectors" is exactly "by vector". The comparison keeps
    /// letter case, while the option check does not: "By Vector" is accepted
    /// and processes by element. Read it only after initialise() has run.
    bool processEntireVectors = true;
};

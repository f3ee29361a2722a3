#pragma once

#include "model/basesystemdevice.h"
#include "quarn_export.h"

#include <QString>

/// Asks the manager to have the host load another configuration file.
class QUARN_EXPORT RunConfig : public BaseSystemDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(RunConfig)
public:
    RunConfig();
    ~RunConfig() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

public slots:
    void runConfig();

private:
    // Until the parameter has been read there is no file to ask for.
    bool m_hasFilename = false;
    QString m_filename;
};

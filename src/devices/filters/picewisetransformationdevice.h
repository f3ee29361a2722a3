#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <map>

/// Maps values through a table of points read from a text file of numbers
/// "x y" in pairs: straight lines between neighbouring points, held at the end
/// points' values outside the table.
class QUARN_EXPORT PicewiseTransformationDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PicewiseTransformationDevice)
public:
    PicewiseTransformationDevice();
    ~PicewiseTransformationDevice() override;

    /// Reads the table afresh from "Function_file".
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDataProcessing); }

signals:
    void output(double data);

public slots:
    void input(double input);

private:
    // Within one file the first pair for an x wins.
    std::map<double, double> m_function;
};

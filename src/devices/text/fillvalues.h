#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>

/// Overwrites a range of a byte array, a vector of doubles or a vector of
/// complex numbers with one configured value.
class QUARN_EXPORT FillValues : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(FillValues)
public:
    FillValues();
    ~FillValues() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    void input(QByteArray bytes);
    void input(DoubleVec values);
    void input(ComplexVec values);

signals:
    void output(QByteArray bytes);
    void output(DoubleVec values);
    void output(ComplexVec values);

private:
    /// Sets the elements of the configured range that lie inside the array.
    template <typename Array, typename Element>
    void fill(Array& array, const Element& value) const;

    double m_value = 0;
    int m_startIndex = 0;
    int m_length = 0;
};

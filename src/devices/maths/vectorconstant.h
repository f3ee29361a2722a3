#pragma once

#include "bases/sizelimits.h"
#include "model/basedevice.h"
#include "quarn_export.h"
#include "model/vectortype.h"

namespace vectorConst {

/// The generators of `VectorConstant`.
enum FuncNames { Constant = 0, HannWindow = 1, Sine = 2, Cosine = 3, Sequence = 4 };

} // namespace vectorConst

/// Emits a vector made by one of five generators (constant, Hann window,
/// sine, cosine, arithmetic sequence) after initialisation and on update().
class QUARN_EXPORT VectorConstant : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(VectorConstant)
public:
    /// The longest vector generated; "size" above it fails the initialisation
    /// instead of trying to allocate gigabytes.
    static constexpr qint32 maxSize = maxElementCount;

    VectorConstant();
    ~VectorConstant() override;

    bool initialise() override;
    void postInitialisation() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

signals:
    void output(DoubleVec output);

public slots:
    void update();

private:
    void emitValue();
    void constFunc(DoubleVec& vector) const;
    void hannFunc(DoubleVec& vector) const;
    void sinFunc(DoubleVec& vector) const;
    void cosFunc(DoubleVec& vector) const;
    void sequenceFunc(DoubleVec& vector) const;

    vectorConst::FuncNames m_function = vectorConst::Constant;
    qint32 m_size = 0;
    double m_a = 0;
    double m_b = 0;
};

#pragma once

#include "bases/functiondevicebase.h"
#include "bases/functionrecords.h"
#include "quarn_export.h"
#include "bases/twodoubleinputdevicebase.h"

/// Applies one of 22 named functions to the operands A and B and emits the
/// result on every input, or, with "Strict two values", once every operand
/// the function reads has arrived anew.
class QUARN_EXPORT FunctionDevice : public TwoDoubleInputDeviceBase, public FunctionDeviceBase<Function>
{
    Q_OBJECT
    Q_DISABLE_COPY(FunctionDevice)
public:
    FunctionDevice();
    ~FunctionDevice() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

    bool initialise() override;
    /// True when A is set and, for a function of two inputs, B as well.
    bool isDataReady(int inputs) override;

    /// Brings an angle in degrees into -180..180, both bounds kept: 540
    /// gives 180, -540 gives -180. Not a number for an infinite angle.
    static double normalise180(double degrees);
    /// Brings an angle in degrees into 0..360, both bounds kept: 720 gives
    /// 360, -360 gives 0. Not a number for an infinite angle.
    static double normalise360(double degrees);
    /// Truncates toward zero to a 32-bit integer; values beyond the range
    /// saturate and not-a-number gives 0.
    static qint32 truncateToInt32(double value);
    /// The remainder of the truncating division of the operands, each
    /// truncated by truncateToInt32(), with the sign of `dividend`. False,
    /// leaving `result` alone, when the divisor truncates to 0.
    static bool integerRemainder(double dividend, double divisor, double* result);
    /// `factor` times the sine of an angle in degrees.
    static double scaledSin(double factor, double degrees);
    /// `factor` times the arc sine of `value`, in degrees.
    static double scaledAsin(double factor, double value);
    /// `factor` times the cosine of an angle in degrees.
    static double scaledCos(double factor, double degrees);
    /// `factor` times the arc cosine of `value`, in degrees.
    static double scaledAcos(double factor, double value);

public slots:
    /// Also forgets the running extreme of "Min(A)" and "Max(A)".
    void reset() override;

signals:
    void output(double value);

protected:
    void onDoubleInputChanged() override;

private:
    double additionFunction();
    double subtractionFunction();
    double multiplicationFunction();
    double divisionFunction();
    double remainderFunction();
    double sinFunction();
    double asinFunction();
    double cosFunction();
    double acosFunction();
    double atan2Function();
    double absFunction();
    double powerFunction();
    double norm180Function();
    double norm360Function();
    double minFunction();
    double maxFunction();
    double meanFunction();
    double squareMeanFunction();
    double minusAFunction();
    double logFunction();
    double lnFunction();
    double oneOverFunction();

    /// The running extreme shared by "Min(A)" and "Max(A)".
    bool m_hasExtreme = false;
    double m_extreme = 0;
};

#pragma once

#include "bases/bandmatrix.h"
#include "quarn_export.h"

#include <vector>

namespace pelu {

/// A curve through calibration points: a cubic spline with chosen end
/// conditions, or straight pieces, extrapolated from its end pieces. Input
/// that breaks its rules is refused and leaves the spline empty; an empty
/// spline evaluates to NaN.
class QUARN_EXPORT spline
{
public:
    enum bd_type { first_derivative = 1, second_derivative = 2 };

    /// Sets the end conditions; refused (false) once the spline holds points
    /// or with a type outside bd_type.
    bool set_boundary(bd_type left, double left_value, bd_type right, double right_value,
                      bool force_linear_extrapolation = false);
    /// Takes at least 3 points with strictly increasing x and as many y as x.
    /// False, and the spline empty, when the points break that rule.
    bool set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic_spline = true);
    bool empty() const { return m_x.empty(); }
    double operator()(double x) const;

private:
    std::vector<double> m_x;
    std::vector<double> m_y;
    // Piece i is f(x) = a_i·h³ + b_i·h² + c_i·h + y_i with h = x − x_i.
    std::vector<double> m_a;
    std::vector<double> m_b;
    std::vector<double> m_c;
    // The extrapolation left of x_0.
    double m_b0 = 0;
    double m_c0 = 0;
    bd_type m_left = second_derivative;
    bd_type m_right = second_derivative;
    double m_leftValue = 0;
    double m_rightValue = 0;
    bool m_forceLinearExtrapolation = false;
};

} // namespace pelu

/*
 * Builds a piecewise cubic or linear curve through points and evaluates it. set_boundary() has to
 * come before set_points(), which solves a tridiagonal system for the quadratic coefficients and
 * derives the others from them. operator() then finds the piece by binary search, or extrapolates
 * with separate coefficients on the left and those of the last point on the right.
 */
#include "bases/spline.h"

#include <algorithm>
#include <limits>

namespace pelu {

namespace {

constexpr double oneThird = 1.0 / 3.0;
constexpr double twoThirds = 2.0 / 3.0;

bool isBoundaryType(spline::bd_type type)
{
    return type == spline::first_derivative || type == spline::second_derivative;
}

} // namespace

bool spline::set_boundary(bd_type left, double left_value, bd_type right, double right_value,
                          bool force_linear_extrapolation)
{
    if (!m_x.empty() || !isBoundaryType(left) || !isBoundaryType(right))
        return false;
    m_left = left;
    m_right = right;
    m_leftValue = left_value;
    m_rightValue = right_value;
    m_forceLinearExtrapolation = force_linear_extrapolation;
    return true;
}

bool spline::set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic_spline)
{
    // Cleared before the checks, so a refusal leaves the spline empty even if it held points.
    m_x.clear();
    m_y.clear();
    m_a.clear();
    m_b.clear();
    m_c.clear();

    const size_t n = x.size();
    if (n != y.size() || n < 3)
        return false;
    for (size_t i = 0; i + 1 < n; ++i) {
        // Written so that NaN fails as well.
        if (!(x[i] < x[i + 1]))
            return false;
    }
    m_x = x;
    m_y = y;

    if (cubic_spline) {
        const int dim = int(n);
        band_matrix A(dim, 1, 1);
        std::vector<double> rhs(n, 0.0);
        // Each inner row makes the slopes of two neighbouring pieces agree at their shared point.
        // For x = 0, 1, 2 and y = 0, 1, 0 with zero second derivatives at the ends, 4/3 · b1 = −2
        // gives b1 = −1.5.
        for (int i = 1; i < dim - 1; ++i) {
            const size_t u = size_t(i);
            A(i, i - 1) = oneThird * (x[u] - x[u - 1]);
            A(i, i) = twoThirds * (x[u + 1] - x[u - 1]);
            A(i, i + 1) = oneThird * (x[u + 1] - x[u]);
            rhs[u] = (y[u + 1] - y[u]) / (x[u + 1] - x[u]) - (y[u] - y[u - 1]) / (x[u] - x[u - 1]);
        }
        // The second derivative at a point is 2b, hence the 2 on the diagonal; the other case
        // fixes the slope c.
        if (m_left == second_derivative) {
            A(0, 0) = 2.0;
            A(0, 1) = 0.0;
            rhs[0] = m_leftValue;
        } else {
            A(0, 0) = 2.0 * (x[1] - x[0]);
            A(0, 1) = 1.0 * (x[1] - x[0]);
            rhs[0] = 3.0 * ((y[1] - y[0]) / (x[1] - x[0]) - m_leftValue);
        }
        const int m = dim - 1;
        const size_t um = size_t(m);
        if (m_right == second_derivative) {
            A(m, m) = 2.0;
            A(m, m - 1) = 0.0;
            rhs[um] = m_rightValue;
        } else {
            A(m, m) = 2.0 * (x[um] - x[um - 1]);
            A(m, m - 1) = 1.0 * (x[um] - x[um - 1]);
            rhs[um] = 3.0 * (m_rightValue - (y[um] - y[um - 1]) / (x[um] - x[um - 1]));
        }

        m_b = A.lu_solve(rhs);
        m_a.assign(n, 0.0);
        m_c.assign(n, 0.0);
        for (size_t i = 0; i + 1 < n; ++i) {
            const double h = x[i + 1] - x[i];
            m_a[i] = oneThird * (m_b[i + 1] - m_b[i]) / h;
            // Chosen so that the piece ends at y[i + 1]. In the example above, a0 = −0.5 and c0 =
            // 1.5, which add up to 1.
            m_c[i] = (y[i + 1] - y[i]) / h - oneThird * (2.0 * m_b[i] + m_b[i + 1]) * h;
        }
    } else {
        m_a.assign(n, 0.0);
        m_b.assign(n, 0.0);
        m_c.assign(n, 0.0);
        for (size_t i = 0; i + 1 < n; ++i)
            m_c[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    }

    m_b0 = m_forceLinearExtrapolation ? 0.0 : m_b[0];
    m_c0 = m_c[0];

    const double h = x[n - 1] - x[n - 2];
    m_a[n - 1] = 0.0;
    // The slope of the last piece at its end, so the extrapolation continues without a kink.
    m_c[n - 1] = 3.0 * m_a[n - 2] * h * h + 2.0 * m_b[n - 2] * h + m_c[n - 2];
    if (m_forceLinearExtrapolation)
        m_b[n - 1] = 0.0;
    return true;
}

double spline::operator()(double x) const
{
    if (m_x.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const size_t n = m_x.size();
    const auto found = std::lower_bound(m_x.begin(), m_x.end(), x);
    // An x equal to an inner point uses the piece ending there; the clamp keeps x at or below the
    // first point in piece 0.
    const size_t idx = size_t(std::max(int(found - m_x.begin()) - 1, 0));
    const double h = x - m_x[idx];
    if (x < m_x[0])
        return (m_b0 * h + m_c0) * h + m_y[0];
    if (x > m_x[n - 1])
        return (m_b[n - 1] * h + m_c[n - 1]) * h + m_y[n - 1];
    return ((m_a[idx] * h + m_b[idx]) * h + m_c[idx]) * h + m_y[idx];
}

} // namespace pelu

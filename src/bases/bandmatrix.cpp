/*
 * Stores a square band matrix as one vector per diagonal and solves A·x = b with it.
 * lu_decompose() scales the rows and overwrites the band with both factors; l_solve() then applies
 * the saved scales and substitutes forward, and r_solve() substitutes backward on that result.
 * Both read the factors, so lu_decompose() has to come first, as it does in lu_solve().
 */
#include "bases/bandmatrix.h"

#include <algorithm>
#include <stdexcept>

namespace pelu {

band_matrix::band_matrix(int dim, int n_u, int n_l)
{
    resize(dim, n_u, n_l);
}

void band_matrix::resize(int dim, int n_u, int n_l)
{
    if (dim <= 0 || n_u < 0 || n_l < 0)
        throw std::invalid_argument("band_matrix::resize: dimension must be positive, bands not negative");
    m_upper.resize(size_t(n_u) + 1);
    m_lower.resize(size_t(n_l) + 1);
    for (auto& band : m_upper)
        band.resize(size_t(dim));
    for (auto& band : m_lower)
        band.resize(size_t(dim));
}

int band_matrix::dim() const
{
    return m_upper.empty() ? 0 : int(m_upper.front().size());
}

double& band_matrix::element(int i, int j)
{
    const int n = dim();
    // Element (2, 3) gives k = 1 and m_upper[1][2]; element (3, 1) gives k = -2 and m_lower[2][3].
    const int k = j - i;
    if (i < 0 || j < 0 || i >= n || j >= n || k > num_upper() || -k > num_lower())
        throw std::out_of_range("band_matrix: element outside the matrix or its band");
    return k >= 0 ? m_upper[size_t(k)][size_t(i)] : m_lower[size_t(-k)][size_t(i)];
}

double& band_matrix::operator()(int i, int j)
{
    return element(i, j);
}

double band_matrix::operator()(int i, int j) const
{
    return const_cast<band_matrix*>(this)->element(i, j);
}

double& band_matrix::saved_diag(int i)
{
    if (i < 0 || i >= dim())
        throw std::out_of_range("band_matrix: saved diagonal index outside the matrix");
    return m_lower[0][size_t(i)];
}

double band_matrix::saved_diag(int i) const
{
    return const_cast<band_matrix*>(this)->saved_diag(i);
}

void band_matrix::lu_decompose()
{
    const int n = dim();
    auto& self = *this;

    // Rows scaled to a unit diagonal first; the scales are needed again to
    // scale the right-hand side in l_solve().
    for (int i = 0; i < n; ++i) {
        saved_diag(i) = 1.0 / self(i, i);
        const int first = std::max(0, i - num_lower());
        const int last = std::min(n - 1, i + num_upper());
        for (int j = first; j <= last; ++j)
            self(i, j) *= saved_diag(i);
        // Multiplying by the reciprocal can miss 1 by rounding, so the diagonal is set exactly.
        self(i, i) = 1.0;
    }

    for (int k = 0; k < n; ++k) {
        const int lastRow = std::min(n - 1, k + num_lower());
        for (int i = k + 1; i <= lastRow; ++i) {
            const double factor = self(i, k) / self(k, k);
            // The factor takes the place of the eliminated element; the unit diagonal of L is
            // implied, not stored.
            self(i, k) = factor;
            const int lastColumn = std::min(n - 1, k + num_upper());
            for (int j = k + 1; j <= lastColumn; ++j)
                self(i, j) -= factor * self(k, j);
        }
    }
}

std::vector<double> band_matrix::l_solve(const std::vector<double>& b) const
{
    const int n = dim();
    if (int(b.size()) != n)
        return {};
    std::vector<double> y(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int j = std::max(0, i - num_lower()); j < i; ++j)
            sum += (*this)(i, j) * y[size_t(j)];
        // b needs the scale its row got before elimination. Rows (2, 1) and (1, 3) with b = (3, 4)
        // give y = (1.5, 5/6).
        y[size_t(i)] = b[size_t(i)] * saved_diag(i) - sum;
    }
    return y;
}

std::vector<double> band_matrix::r_solve(const std::vector<double>& b) const
{
    const int n = dim();
    if (int(b.size()) != n)
        return {};
    std::vector<double> x(size_t(n), 0.0);
    // Runs upwards because row i needs the x values to its right; the y above yields x = (1, 1).
    for (int i = n - 1; i >= 0; --i) {
        double sum = 0;
        const int last = std::min(n - 1, i + num_upper());
        for (int j = i + 1; j <= last; ++j)
            sum += (*this)(i, j) * x[size_t(j)];
        x[size_t(i)] = (b[size_t(i)] - sum) / (*this)(i, i);
    }
    return x;
}

std::vector<double> band_matrix::lu_solve(const std::vector<double>& b, bool is_lu_decomposed)
{
    // Checked before decomposing, so a b of the wrong length leaves the matrix unchanged.
    if (int(b.size()) != dim())
        return {};
    // The factors replace the matrix, so further right-hand sides must pass true, or the factors
    // themselves would be decomposed.
    if (!is_lu_decomposed)
        lu_decompose();
    return r_solve(l_solve(b));
}

} // namespace pelu

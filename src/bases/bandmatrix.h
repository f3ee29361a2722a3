#pragma once

#include "quarn_export.h"

#include <vector>

namespace pelu {

/// A square matrix that stores only a band around its diagonal, with an LU
/// solution by Gaussian elimination without pivoting. Element access outside
/// the matrix or the band throws std::out_of_range.
class QUARN_EXPORT band_matrix
{
public:
    band_matrix() = default;
    band_matrix(int dim, int n_u, int n_l);

    /// Needs dim > 0 and n_u, n_l >= 0 (throws std::invalid_argument otherwise);
    /// values stay where the new shape still holds them.
    void resize(int dim, int n_u, int n_l);
    int dim() const;
    int num_upper() const { return int(m_upper.size()) - 1; }
    int num_lower() const { return int(m_lower.size()) - 1; }

    double& operator()(int i, int j);
    double operator()(int i, int j) const;
    /// The row scales that lu_decompose() keeps for l_solve().
    double& saved_diag(int i);
    double saved_diag(int i) const;

    /// Replaces the matrix by its LU factors in place; a zero pivot gives
    /// infinite or NaN factors rather than a failure.
    void lu_decompose();
    /// Solve L·y = b and R·x = b; a b of a length other than dim() gives an
    /// empty vector.
    std::vector<double> l_solve(const std::vector<double>& b) const;
    std::vector<double> r_solve(const std::vector<double>& b) const;
    /// Decomposes first unless `is_lu_decomposed`, then solves A·x = b.
    std::vector<double> lu_solve(const std::vector<double>& b, bool is_lu_decomposed = false);

private:
    double& element(int i, int j);

    // Upper band k holds element (i, i + k) at index i, band 0 being the
    // diagonal; lower band k >= 1 holds (i, i - k). Lower band 0 is the saved
    // diagonal.
    std::vector<std::vector<double>> m_upper;
    std::vector<std::vector<double>> m_lower;
};

} // namespace pelu

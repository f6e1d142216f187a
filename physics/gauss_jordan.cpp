/*
 * Solves linear systems and inverts matrices in place by Gauss-Jordan elimination with full
 * pivoting. Each round takes the largest entry among the rows and columns not yet used, swaps it
 * onto the diagonal and clears its column from the other rows, while the inverse grows in the
 * cells this frees. InvertByGaussJordan runs the same elimination and keeps only the matrix side.
 */
#include "physics/gauss_jordan.h"

#include <cmath>
#include <utility>
#include <vector>

#include "physics/offset_array.h"

int16_t GaussJordan(double** a, int32_t n, double** b, int32_t m) {
    const size_t size = size_t(n) + 1;
    std::vector<int32_t> indexRow(size), indexCol(size), pivoted(size, 0);
    for (int32_t i = 1; i <= n; ++i) {
        double big = 0.0;
        int32_t row = 0, col = 0;
        for (int32_t j = 1; j <= n; ++j) {
            if (pivoted[size_t(j)] == 1) continue;
            for (int32_t k = 1; k <= n; ++k) {
                if (pivoted[size_t(k)] == 0) {
                    if (std::fabs(a[j][k]) >= big) {  // a later candidate wins ties
                        big = std::fabs(a[j][k]);
                        row = j;
                        col = k;
                    }
                } else if (pivoted[size_t(k)] > 1) {
                    return 1;
                }
            }
        }
        // No candidate compared (all not-a-number): as singular as a zero pivot.
        if (col == 0) return 2;
        ++pivoted[size_t(col)];
        if (row != col) {
            for (int32_t l = 1; l <= n; ++l) std::swap(a[row][l], a[col][l]);
            for (int32_t l = 1; l <= m; ++l) std::swap(b[row][l], b[col][l]);
        }
        indexRow[size_t(i)] = row;
        indexCol[size_t(i)] = col;
        if (a[col][col] == 0.0) return 2;
        const double pivotInverse = 1.0 / a[col][col];
        // The pivot's cell is reused for the inverse: set to 1 before the scaling, it ends as
        // 1/pivot, so a 1 x 1 matrix holding 4 becomes 0.25.
        a[col][col] = 1.0;
        for (int32_t l = 1; l <= n; ++l) a[col][l] *= pivotInverse;
        for (int32_t l = 1; l <= m; ++l) b[col][l] *= pivotInverse;
        for (int32_t ll = 1; ll <= n; ++ll) {
            if (ll == col) continue;
            const double factor = a[ll][col];
            a[ll][col] = 0.0;
            for (int32_t l = 1; l <= n; ++l) a[ll][l] -= a[col][l] * factor;
            for (int32_t l = 1; l <= m; ++l) b[ll][l] -= b[col][l] * factor;
        }
    }
    // The row swaps left the inverse's columns permuted; they are undone as column swaps, last
    // swap first.
    for (int32_t l = n; l >= 1; --l) {
        if (indexRow[size_t(l)] == indexCol[size_t(l)]) continue;
        for (int32_t k = 1; k <= n; ++k) std::swap(a[k][indexRow[size_t(l)]], a[k][indexCol[size_t(l)]]);
    }
    return 0;
}

int16_t InvertByGaussJordan(double** a, int32_t n) {
    int16_t status = 0;
    double** rhs = AllocDoubleMatrix(1, n, 1, n, status);
    if (status != 0) return 4;
    // The elimination never reads b when it updates a, so this fill has no effect on the inverse.
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j) rhs[i][j] = 1.0;
    status = GaussJordan(a, n, rhs, n);
    FreeDoubleMatrix(rhs, 1, n, 1, n);
    return status;
}

/*
 * Splits a square matrix into triangular factors in place, column by column, choosing each pivot
 * by its size relative to the largest original entry of its row. LuDeterminant runs this first and
 * then needs only the diagonal and the parity of the row swaps.
 */
#include "physics/lu_decompose.h"

#include <cmath>
#include <vector>

#include "physics/numerical_error.h"

void LuDecompose(double** a, int32_t n, int32_t* index, double& parity) {
    constexpr double kTiny = 1.0e-20;
    std::vector<double> scale(size_t(n) + 1);
    parity = 1.0;
    for (int32_t i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int32_t j = 1; j <= n; ++j) {
            const double t = std::fabs(a[i][j]);
            if (t > big) big = t;
        }
        if (big == 0.0) ReportNumericalError("Singular matrix in routine ludcmp");
        scale[size_t(i)] = 1.0 / big;
    }
    for (int32_t j = 1; j <= n; ++j) {
        for (int32_t i = 1; i < j; ++i) {
            double sum = a[i][j];
            for (int32_t k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        int32_t imax = j;
        for (int32_t i = j; i <= n; ++i) {
            double sum = a[i][j];
            for (int32_t k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const double t = scale[size_t(i)] * std::fabs(sum);
            if (t >= big) {  // the last of equal candidates wins
                big = t;
                imax = i;
            }
        }
        if (imax != j) {
            for (int32_t k = 1; k <= n; ++k) {
                const double t = a[imax][k];
                a[imax][k] = a[j][k];
                a[j][k] = t;
            }
            parity = -parity;
            // Row j now holds its pivot and is no longer a candidate, so only the displaced row's
            // scale has to move, to imax.
            scale[size_t(imax)] = scale[size_t(j)];
        }
        index[j] = imax;
        // The substitute keeps the division below finite, and log10 in LuDeterminant at -20
        // instead of minus infinity.
        if (a[j][j] == 0.0) a[j][j] = kTiny;
        if (j != n) {
            for (int32_t i = j + 1; i <= n; ++i) a[i][j] /= a[j][j];
        }
    }
}

double LuDeterminant(double** a, int32_t n) {
    std::vector<int32_t> index(size_t(n) + 1);
    double parity = 1.0;
    LuDecompose(a, n, index.data(), parity);
    // Signs are counted apart because the logarithm takes only magnitudes: parity -1 with pivots 2
    // and -3 counts two negatives, giving +6.
    int32_t negatives = parity < 0.0 ? 1 : 0;
    double logSum = std::log10(std::fabs(parity));
    for (int32_t i = 1; i <= n; ++i) {
        if (a[i][i] < 0.0) ++negatives;
        logSum += std::log10(std::fabs(a[i][i]));
    }
    return std::pow(-1.0, double(negatives)) * std::pow(10.0, logSum);
}

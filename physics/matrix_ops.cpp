/*
 * Plain loops over matrices indexed from 1, writing into storage the caller supplies; row and
 * column 0 are never touched.
 */
#include "physics/matrix_ops.h"

void SubtractMatrix(double** a, int32_t n, int32_t m, double** b) {
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= m; ++j) a[i][j] -= b[i][j];
}

void TransposeMatrix(double** a, int32_t n, int32_t m, double** t) {
    // t must not be a: t[2][1] = a[1][2] would overwrite a[2][1] before it is read.
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= m; ++j) t[j][i] = a[i][j];
}

void MultiplyMatrix(double** a, int32_t n, int32_t m, double** b, int32_t p, double** c) {
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t k = 1; k <= p; ++k) {
            double sum = 0.0;
            for (int32_t j = 1; j <= m; ++j) sum += a[i][j] * b[j][k];
            // Stored while later sums still read a and b, hence the ban on sharing storage.
            c[i][k] = sum;
        }
    }
}

void ColumnMeans(double** a, int32_t n, int32_t m, double** r) {
    for (int32_t j = 1; j <= m; ++j) {
        double sum = 0.0;
        for (int32_t i = 1; i <= n; ++i) sum += a[i][j];
        r[1][j] = sum / n;
    }
}

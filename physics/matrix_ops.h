// Elementary operations on offset matrices with indices from 1 (offset_array.h). Dimensions are
// the caller's; no routine allocates.
#pragma once

#include <cstdint>

// a[i][j] -= b[i][j] for i = 1 .. n, j = 1 .. m.
void SubtractMatrix(double** a, int32_t n, int32_t m, double** b);
// t[j][i] = a[i][j] for i = 1 .. n, j = 1 .. m (t has m rows and n columns).
void TransposeMatrix(double** a, int32_t n, int32_t m, double** t);
// c = a·b: c[i][k] = sum over j = 1 .. m of a[i][j]·b[j][k], i = 1 .. n, k = 1 .. p. c must not be
// a or b.
void MultiplyMatrix(double** a, int32_t n, int32_t m, double** b, int32_t p, double** c);
// r[1][j] = mean over i = 1 .. n of a[i][j], j = 1 .. m (r needs one row).
void ColumnMeans(double** a, int32_t n, int32_t m, double** r);

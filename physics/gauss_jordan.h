// Gauss-Jordan elimination with full pivoting on offset matrices with indices from 1 (Press et
// al., "Numerical Recipes in C", gaussj), and the matrix inverse built on it.
#pragma once

#include <cstdint>

// Solves a·x = b for the m right-hand-side columns of b (rows 1 .. n, columns 1 .. m). On status 0
// a (1 .. n square) holds its inverse and b the solutions. Status 1: a pivot column came up twice
// (singular); status 2: a zero pivot (singular). On 1 or 2, a and b are left partly transformed.
int16_t GaussJordan(double** a, int32_t n, double** b, int32_t m);

// Replaces a (1 .. n square) by its inverse. Status of GaussJordan, or 4 when the working
// right-hand side could not be allocated (a unchanged).
int16_t InvertByGaussJordan(double** a, int32_t n);

// LU decomposition (Crout's method with implicit partial pivoting) of a square offset matrix with
// indices 1 .. n, and the determinant built on it. The algorithm is the classic one of the
// numerical-methods literature (Press et al., "Numerical Recipes in C", ludcmp).
#pragma once

#include <cstdint>

// Replaces a (rows and columns 1 .. n) by its LU factors (L below the diagonal with a unit
// diagonal not stored, U on and above it) of a row-permuted copy of itself. index[1 .. n]
// receives the row exchanged with each row, parity +1 or -1 for an even or odd number of
// exchanges. A row of zeros goes to ReportNumericalError ("Singular matrix in routine ludcmp"),
// which throws NumericalFailure; an exactly zero pivot is replaced by 1e-20.
void LuDecompose(double** a, int32_t n, int32_t* index, double& parity);

// Determinant of a (1 .. n); a is destroyed (left holding its LU factors). Formed as
// (-1)^k * 10^(sum of log10 |pivot|), k the number of negative factors including the parity,
// so that large matrices do not overflow part way.
double LuDeterminant(double** a, int32_t n);

// Vectors and matrices addressed from a chosen lower index (callers use 0 or 1): v[low] .. v[high]
// and m[rowLow..rowHigh][colLow..colHigh] are the valid elements.
//
// Allocation status (out): 0 on success, 4 when a block was not obtained; the result is then
// null. Every element is 0 after allocation. A matrix is an array of row addresses, each row a
// separate block; a matrix whose allocation failed part way has already released the rows it had
// obtained. The Free routines take the bounds the block was allocated with and accept null.
#pragma once

#include <cstdint>

int32_t* AllocIntVector(int32_t low, int32_t high, int16_t& status);
double* AllocDoubleVector(int32_t low, int32_t high, int16_t& status);
double** AllocDoubleMatrix(int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh,
                           int16_t& status);

void FreeIntVector(int32_t* vector, int32_t low);
void FreeDoubleVector(double* vector, int32_t low, int32_t high);
void FreeDoubleMatrix(double** matrix, int32_t rowLow, int32_t rowHigh, int32_t colLow,
                      int32_t colHigh);

// Arrays (h_va): rows x columns of one element type (usually double), stored row by row in a
// vector that the array owns. Array channels of a database read into and write from arrays: one
// row per sample, one column per value of the sample.
#pragma once

#include "host/host_base.h"

// Creates an array of `rows` x `columns` dummies of element type `type` (numeric types only).
// 0 on a bad argument or out of memory.
VEXO_API h_va hCreat_VA(int32_t type, int32_t rows, int32_t columns);
// Creates an array of `rows` x `columns` from vector `vv`, whose elements are taken row by row
// (element r * columns + c is row r, column c) and converted to `vv`'s type. The vector is copied
// and stays the caller's. A vector shorter than rows x columns leaves dummies; 0 on a bad argument.
VEXO_API h_va hCreatVV_VA(h_vv vv, int32_t rows, int32_t columns);
// Destroys an array and its vector (null ignored).
VEXO_API void Destr_VA(h_va va);
// Number of rows (0 for null).
VEXO_API int32_t lLen_VA(h_va va);
// Number of columns (0 for null).
VEXO_API int32_t lCol_VA(h_va va);
// Changes the number of rows; new rows are dummies.
VEXO_API void SetLn_VA(h_va va, int32_t rows);
// The vector that stores the array (rows x columns elements, row by row). It belongs to the array:
// do not destroy or resize it.
VEXO_API h_vv hGetVV_VA(h_va va);

constexpr int16_t VA_ROW = 0;
constexpr int16_t VA_COL = 1;
// Copies row (`dim` VA_ROW) or column (VA_COL) number `no` into `vv` (resized, converted).
VEXO_API int16_t sGetVV_VA(h_va va, int16_t dim, int32_t no, h_vv vv);
// Stores `vv` as row or column `no` (converted); elements past vv's end become dummies, extra
// elements of vv are ignored. Rows past the end are added.
VEXO_API int16_t sSetVV_VA(h_va va, int16_t dim, int32_t no, h_vv vv);
// Reorders the rows: new row i = old row index[i]; the array takes the index's length in rows.
// 1 (array unchanged) when an index entry is outside the array.
VEXO_API int16_t sIndexOrder_VA(h_vv index, h_va va);

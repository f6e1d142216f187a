// Owned offset vectors (indices low .. high) and matrices (rows rowLow .. rowHigh, columns
// colLow .. colHigh), zero-filled, released on every way out of the scope that holds them. The
// classifiers' code between an allocation and a numerical routine that may abandon the
// computation relies on this.
#pragma once

#include <cstdint>

#include "physics/offset_array.h"

struct OFFSET_MATRIX {
    double** m = nullptr;
    int32_t rowLow = 0, rowHigh = -1, colLow = 0, colHigh = -1;

    OFFSET_MATRIX() = default;
    OFFSET_MATRIX(const OFFSET_MATRIX&) = delete;
    OFFSET_MATRIX& operator=(const OFFSET_MATRIX&) = delete;
    ~OFFSET_MATRIX() { Release(); }

    // Status 0, or 4 when a block was not obtained (m is then null).
    int16_t Alloc(int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
        Release();
        int16_t status = 0;
        m = AllocDoubleMatrix(r0, r1, c0, c1, status);
        if (status != 0 || !m) {
            m = nullptr;
            return 4;
        }
        rowLow = r0, rowHigh = r1, colLow = c0, colHigh = c1;
        return 0;
    }
    void Release() {
        if (m) FreeDoubleMatrix(m, rowLow, rowHigh, colLow, colHigh);
        m = nullptr;
    }
    double* operator[](int32_t i) const { return m[i]; }
};

struct OFFSET_VECTOR {
    double* v = nullptr;
    int32_t low = 0, high = -1;

    OFFSET_VECTOR() = default;
    OFFSET_VECTOR(const OFFSET_VECTOR&) = delete;
    OFFSET_VECTOR& operator=(const OFFSET_VECTOR&) = delete;
    ~OFFSET_VECTOR() { Release(); }

    // Status 0, or 4 when the block was not obtained (v is then null).
    int16_t Alloc(int32_t lo, int32_t hi) {
        Release();
        int16_t status = 0;
        v = AllocDoubleVector(lo, hi, status);
        if (status != 0 || !v) {
            v = nullptr;
            return 4;
        }
        low = lo, high = hi;
        return 0;
    }
    void Release() {
        if (v) FreeDoubleVector(v, low, high);
        v = nullptr;
    }
    double& operator[](int32_t i) const { return v[i]; }
};

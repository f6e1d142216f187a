#include "physics/offset_array.h"

#include <cstdlib>

// An offset block never points outside its allocation: for low >= 0 the block holds indices
// 0 .. high (the first `low` elements are unused padding), for low < 0 it holds low .. high and
// the returned address lies inside it. So index arithmetic stays within the object.
namespace {

template <typename T>
T* alloc_offset(int32_t low, int32_t high, int16_t& status) {
    const int64_t first = low < 0 ? low : 0;
    int64_t count = int64_t(high) - first + 1;
    if (count < 1) count = 1;
    T* block = static_cast<T*>(std::calloc(size_t(count), sizeof(T)));
    if (!block) {
        status = 4;
        return nullptr;
    }
    status = 0;
    return block - first;
}

template <typename T>
void free_offset(T* vector, int32_t low) {
    if (!vector) return;
    std::free(low < 0 ? vector + low : vector);
}

}  // namespace

int32_t* AllocIntVector(int32_t low, int32_t high, int16_t& status) {
    return alloc_offset<int32_t>(low, high, status);
}

double* AllocDoubleVector(int32_t low, int32_t high, int16_t& status) {
    return alloc_offset<double>(low, high, status);
}

double** AllocDoubleMatrix(int32_t rowLow, int32_t rowHigh, int32_t colLow, int32_t colHigh,
                           int16_t& status) {
    double** rows = alloc_offset<double*>(rowLow, rowHigh, status);
    if (!rows) return nullptr;
    for (int32_t i = rowLow; i <= rowHigh; ++i) {
        rows[i] = alloc_offset<double>(colLow, colHigh, status);
        if (!rows[i]) {
            // Release what was obtained so that a failed allocation leaves nothing behind.
            for (int32_t k = i - 1; k >= rowLow; --k) free_offset(rows[k], colLow);
            free_offset(rows, rowLow);
            status = 4;
            return nullptr;
        }
    }
    status = 0;
    return rows;
}

void FreeIntVector(int32_t* vector, int32_t low) { free_offset(vector, low); }

void FreeDoubleVector(double* vector, int32_t low, int32_t high) { free_offset(vector, low); }

void FreeDoubleMatrix(double** matrix, int32_t rowLow, int32_t rowHigh, int32_t colLow,
                      int32_t colHigh) {
    if (!matrix) return;
    for (int32_t i = rowHigh; i >= rowLow; --i) free_offset(matrix[i], colLow);
    free_offset(matrix, rowLow);
}

// The array behind h_va: rows x columns stored row by row in a vector the array owns.
#pragma once

#include "host/host_base.h"
#include "vexo/core/vector.h"

#include <memory>

namespace vexo::data {

struct Array {
    Array(int32_t type, size_t columns) : v(std::make_unique<Vector>(type)), cols(columns) {}
    size_t rows() const { return cols ? v->size() / cols : 0; }
    std::unique_ptr<Vector> v;
    size_t cols;
};

inline Array* array_of(h_va va) { return reinterpret_cast<Array*>(va); }
inline h_va handle_of(Array* a) { return reinterpret_cast<h_va>(a); }

}  // namespace vexo::data

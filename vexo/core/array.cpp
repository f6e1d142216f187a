// Arrays: rows x columns over a vector, row by row.
#include "vexo/core/array.h"

#include "host/va.h"
#include "host/vv.h"

#include <algorithm>
#include <cstring>
#include <new>

using vexo::data::Array;
using vexo::data::array_of;
using vexo::data::Vector;
using vexo::data::vector_of;

// Text types are refused, and at least one column is required, while 0 rows are fine. The element
// count is multiplied as size_t, because 100000 x 50000 would overflow 32 bits. The caller owns
// the handle and gives it back to Destr_VA.
h_va hCreat_VA(int32_t type, int32_t rows, int32_t columns) {
    if (!vexo::data::valid_type(type) || vexo::data::is_text(type) || rows < 0 || columns < 1)
        return nullptr;
    try {
        auto a = std::make_unique<Array>(type, static_cast<size_t>(columns));
        a->v->resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
        return vexo::data::handle_of(a.release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

h_va hCreatVV_VA(h_vv vv, int32_t rows, int32_t columns) {
    if (!vv || vexo::data::is_text(lGetType_VV(vv))) return nullptr;
    h_va va = hCreat_VA(lGetType_VV(vv), rows, columns);
    if (!va) return nullptr;
    Vector& d = *array_of(va)->v;
    const Vector& s = *vector_of(vv);
    // Both have the same element type, so bytes can be copied; the shorter of the two sets the
    // count, and surplus elements of the source are left out.
    const size_t n = std::min(d.size(), s.size()) * s.element_bytes();
    if (n) std::memcpy(d.data(), s.data(), n);  // an empty vector may have no storage at all
    return va;
}

// The unique_ptr deletes the array on leaving the function; a null handle does nothing.
void Destr_VA(h_va va) { std::unique_ptr<Array> owned(array_of(va)); }

int32_t lLen_VA(h_va va) { return va ? static_cast<int32_t>(array_of(va)->rows()) : 0; }

int32_t lCol_VA(h_va va) { return va ? static_cast<int32_t>(array_of(va)->cols) : 0; }

void SetLn_VA(h_va va, int32_t rows) {
    if (!va || rows < 0) return;
    try {
        // Rows lie one after another, so a new row count leaves the position of the remaining
        // elements unchanged.
        array_of(va)->v->resize(static_cast<size_t>(rows) * array_of(va)->cols);
    } catch (const std::bad_alloc&) {
    }
}

// The vector still belongs to the array and goes away with it.
h_vv hGetVV_VA(h_va va) { return va ? vexo::data::handle_of(array_of(va)->v.get()) : nullptr; }

int16_t sGetVV_VA(h_va va, int16_t dim, int32_t no, h_vv vv) {
    if (!va || !vv || no < 0 || (dim != VA_ROW && dim != VA_COL)) return 1;
    const Array& a = *array_of(va);
    size_t n = dim == VA_ROW ? a.cols : a.rows();
    size_t limit = dim == VA_ROW ? a.rows() : a.cols;
    if (static_cast<size_t>(no) >= limit) return 1;
    Vector& out = *vector_of(vv);
    try {
        out.resize_for_overwrite(n);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    for (size_t i = 0; i < n; ++i) {
        // With 4 columns, row 2 reads elements 8 to 11 and column 2 reads 2, 6, 10 and so on.
        size_t k = dim == VA_ROW ? static_cast<size_t>(no) * a.cols + i : i * a.cols + static_cast<size_t>(no);
        vexo::data::convert(a.v->type(), a.v->at(k), out.type(), out.at(i), 1);
    }
    return 0;
}

int16_t sSetVV_VA(h_va va, int16_t dim, int32_t no, h_vv vv) {
    if (!va || !vv || no < 0 || (dim != VA_ROW && dim != VA_COL)) return 1;
    Array& a = *array_of(va);
    if (dim == VA_COL && static_cast<size_t>(no) >= a.cols) return 1;
    const Vector& in = *vector_of(vv);
    try {
        // Writing behind the last row adds rows, 3 rows becoming 6 for row 5. A column cannot be
        // added this way, because a different width would shift the elements of every later row.
        if (dim == VA_ROW && static_cast<size_t>(no) >= a.rows())
            a.v->resize((static_cast<size_t>(no) + 1) * a.cols);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    size_t n = dim == VA_ROW ? a.cols : a.rows();
    for (size_t i = 0; i < n; ++i) {
        size_t k = dim == VA_ROW ? static_cast<size_t>(no) * a.cols + i : i * a.cols + static_cast<size_t>(no);
        // A vector that is too short leaves dummies in the rest of the row or column; extra values
        // are ignored.
        if (i < in.size()) vexo::data::convert(in.type(), in.at(i), a.v->type(), a.v->at(k), 1);
        else vexo::data::fill_dummy(a.v->type(), a.v->at(k), 1);
    }
    return 0;
}

int16_t sIndexOrder_VA(h_vv index, h_va va) {
    if (!va) return 1;
    return vexo::data::index_order(index, *array_of(va)->v, array_of(va)->cols);
}

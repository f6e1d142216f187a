// The typed vector behind h_vv: a growable buffer of elements of one element type.
#pragma once

#include "host/host_base.h"
#include "vexo/core/element.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vexo::data {

class Vector {
public:
    explicit Vector(int32_t type) : type_(type), esize_(element_size(type)) {}

    int32_t type() const { return type_; }
    size_t element_bytes() const { return esize_; }
    size_t size() const { return size_; }
    unsigned char* data() { return buf_.get(); }
    const unsigned char* data() const { return buf_.get(); }
    unsigned char* at(size_t i) { return buf_.get() + i * esize_; }
    const unsigned char* at(size_t i) const { return buf_.get() + i * esize_; }

    // New elements are dummies. Throws std::bad_alloc.
    void resize(size_t n);
    // Resizes without initialising new elements (the caller overwrites them all).
    void resize_for_overwrite(size_t n);

    double get(size_t i) const { return to_double(type_, at(i)); }
    void set(size_t i, double v) { from_double(type_, at(i), v); }

    // Exchanges the elements (and storage) of two vectors of one element type.
    void swap(Vector& other) noexcept {
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        buf_.swap(other.buf_);
    }

    // The elements as doubles.
    std::vector<double> doubles() const;
    // Replaces the contents by `n` doubles converted to the vector's type.
    void assign_doubles(const double* v, size_t n);

private:
    void reserve(size_t n);

    int32_t type_;
    size_t esize_;
    size_t size_ = 0, capacity_ = 0;
    std::unique_ptr<unsigned char[]> buf_;
};

// Reorders rows of `width` elements by an index vector: new row i = old row index[i]. 1 (vector
// unchanged) for an entry outside the vector.
int16_t index_order(h_vv index, Vector& v, size_t width);

// The vector behind a handle (null for null) and the handle of a vector.
inline Vector* vector_of(h_vv vv) { return reinterpret_cast<Vector*>(vv); }
inline h_vv handle_of(Vector* v) { return reinterpret_cast<h_vv>(v); }

}  // namespace vexo::data

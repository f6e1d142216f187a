// Vectors: creation, elements, fill and copy, masks and transforms, the sequential reader and the
// block processing call. Sorting, interpolation and filtering are in vector_numeric.cpp.
#include "vexo/core/vector.h"

#include "host/vv.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vexo::data {

// Allocates before changing any member, so a failed allocation leaves the vector as it was. Growth
// moves the buffer, and pointers obtained earlier from at() or data() become invalid.
void Vector::reserve(size_t n) {
    if (n <= capacity_) return;
    // Grows by at least half, so that repeated appending does not copy each time: with capacity
    // 100, asking for 101 gives 150.
    size_t cap = std::max(n, capacity_ + capacity_ / 2);
    auto nb = std::make_unique_for_overwrite<unsigned char[]>(cap * esize_ + 1);
    if (size_) std::memcpy(nb.get(), buf_.get(), size_ * esize_);
    buf_ = std::move(nb);
    capacity_ = cap;
}

// Added elements become dummies. Shrinking keeps the buffer, and growing again fills the regained
// elements with dummies instead of exposing their old values.
void Vector::resize(size_t n) {
    size_t old = size_;
    resize_for_overwrite(n);
    if (n > old) fill_dummy(type_, at(old), n - old);
}

// Elements added here are uninitialised; the caller must write them before they are read.
void Vector::resize_for_overwrite(size_t n) {
    reserve(n);
    size_ = n;
}

std::vector<double> Vector::doubles() const {
    std::vector<double> out(size_);
    convert(type_, data(), GS_DOUBLE, out.data(), size_);
    return out;
}

// The vector takes on length `n` but keeps its own element type, to which the values are
// converted.
void Vector::assign_doubles(const double* v, size_t n) {
    resize_for_overwrite(n);
    convert(GS_DOUBLE, v, type_, data(), n);
}

}  // namespace vexo::data

using vexo::data::Vector;
using vexo::data::vector_of;

// Every entry point catches allocation failures: no exception crosses the C boundary.
#define VV_GUARD(fail) \
    catch (const std::bad_alloc&) { return fail; }

// Returns null for an invalid type, a negative length or a failed allocation. The new vector
// belongs to the caller, who frees it with Destr_VV.
h_vv hCreat_VV(int32_t type, int32_t len) {
    if (!vexo::data::valid_type(type) || len < 0) return nullptr;
    try {
        auto v = std::make_unique<Vector>(type);
        v->resize(static_cast<size_t>(len));
        return vexo::data::handle_of(v.release());
    }
    VV_GUARD(nullptr)
}

void Destr_VV(h_vv vv) { std::unique_ptr<Vector> owned(vector_of(vv)); }

int32_t Len_VV(h_vv vv) { return vv ? static_cast<int32_t>(vector_of(vv)->size()) : 0; }

void SetLn_VV(h_vv vv, int32_t len) {
    if (!vv || len < 0) return;
    try {
        // On a failed allocation the old length stays and nothing is reported; Len_VV shows
        // whether the change took place.
        vector_of(vv)->resize(static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
    }
}

// A null handle gives a number past GS_TYPE_MAX, outside the range of types.
int32_t lGetType_VV(h_vv vv) { return vv ? vector_of(vv)->type() : GS_TYPE_MAX + 1; }

int16_t GetE_VV(h_vv vv, int32_t index, void* value) {
    if (!vv || !value || index < 0 || static_cast<size_t>(index) >= vector_of(vv)->size()) return 1;
    Vector& v = *vector_of(vv);
    // Copies the raw element without conversion, so `value` must have room for one element of the
    // vector's type.
    std::memcpy(value, v.at(static_cast<size_t>(index)), v.element_bytes());
    return 0;
}

int16_t SetE_VV(h_vv vv, int32_t index, const void* value) {
    if (!vv || !value || index < 0) return 1;
    Vector& v = *vector_of(vv);
    try {
        // Writing past the end extends the vector. With length 3, setting index 5 makes the length
        // 6 and leaves elements 3 and 4 as dummies.
        if (static_cast<size_t>(index) >= v.size()) v.resize(static_cast<size_t>(index) + 1);
    }
    VV_GUARD(1)
    std::memcpy(v.at(static_cast<size_t>(index)), value, v.element_bytes());
    return 0;
}

double dGetE_VV(h_vv vv, int32_t index) {
    if (!vv || index < 0 || static_cast<size_t>(index) >= vector_of(vv)->size()) return GS_R8DM;
    return vector_of(vv)->get(static_cast<size_t>(index));
}

// Extends the vector as SetE_VV does, but converts the value from double to the element type.
int16_t SetDE_VV(h_vv vv, int32_t index, double value) {
    if (!vv || index < 0) return 1;
    Vector& v = *vector_of(vv);
    try {
        if (static_cast<size_t>(index) >= v.size()) v.resize(static_cast<size_t>(index) + 1);
    }
    VV_GUARD(1)
    v.set(static_cast<size_t>(index), value);
    return 0;
}

void Fill_VV(h_vv vv, double value) {
    if (!vv) return;
    Vector& v = *vector_of(vv);
    if (v.size() == 0) return;
    // The value is converted once, into element 0; the others receive copies of its bytes.
    v.set(0, value);
    for (size_t i = 1; i < v.size(); ++i) std::memcpy(v.at(i), v.at(0), v.element_bytes());
}

// `dest` takes the length of `src` but keeps its own type. If it cannot grow, it stays unchanged.
void Copy_VV(h_vv dest, h_vv src) {
    if (!dest || !src || dest == src) return;
    Vector& d = *vector_of(dest);
    const Vector& s = *vector_of(src);
    try {
        // Skipping the dummy fill is fine because the conversion below covers s.size() elements,
        // the whole new length.
        d.resize_for_overwrite(s.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    vexo::data::convert(s.type(), s.data(), d.type(), d.data(), s.size());
}

// Finds the first dummy, or the first non-dummy when `dummy` is 0; a nonzero `last` searches from
// the end. The index counts from the start either way: for (dummy, 5, 7, dummy) with last 1 and
// dummy 0, the result is 2. Returns -1 when nothing matches.
int32_t lFindDum_VV(h_vv vv, int16_t last, int16_t dummy) {
    if (!vv) return -1;
    const Vector& v = *vector_of(vv);
    auto n = static_cast<int64_t>(v.size());
    bool want = dummy != 0;
    for (int64_t k = 0; k < n; ++k) {
        int64_t i = last ? n - 1 - k : k;
        if (vexo::data::is_dummy(v.type(), v.at(static_cast<size_t>(i))) == want)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int16_t sMask_VV(h_vv vv, h_vv mask) {
    if (!vv || !mask) return 1;
    Vector& v = *vector_of(vv);
    const Vector& m = *vector_of(mask);
    // Elements beyond the end of a shorter mask are blanked too, as if the mask held dummies
    // there.
    for (size_t i = 0; i < v.size(); ++i)
        if (i >= m.size() || vexo::data::is_dummy(m.type(), m.at(i)))
            vexo::data::fill_dummy(v.type(), v.at(i), 1);
    return 0;
}

// The offset is added before multiplying: 10 with offset -2 and multiplier 3 becomes 24. Dummies
// stay dummies, and text vectors are refused.
int16_t sTrans_VV(h_vv vv, double offset, double multiplier) {
    if (!vv) return 1;
    Vector& v = *vector_of(vv);
    if (vexo::data::is_text(v.type())) return 1;
    // Doubles are changed directly in the buffer, without a get and set for each element.
    if (v.type() == GS_DOUBLE) {
        auto* d = reinterpret_cast<double*>(v.data());
        for (size_t i = 0; i < v.size(); ++i)
            if (d[i] != GS_R8DM) d[i] = (d[i] + offset) * multiplier;
        return 0;
    }
    for (size_t i = 0; i < v.size(); ++i) {
        double x = v.get(i);
        if (x != GS_R8DM) v.set(i, (x + offset) * multiplier);
    }
    return 0;
}

// Runs `fn` over the range in blocks of up to 4096 elements: 10000 elements arrive as 4096, 4096
// and 1808. Inputs are presented as doubles, while outputs are pointers to elements of the
// vector's own type. A nonzero result from `fn` stops the run and is returned; blocks already
// written stay.
int16_t sFastProcessEx2_VV(VV_FAST_PROCESS fn, void* user, int32_t n_in, const h_vv* in,
                           int32_t n_out, const h_vv* out, int32_t first, int32_t count) {
    constexpr int32_t kMax = 8;
    constexpr size_t kBlock = 4096;
    if (!fn || n_in < 1 || n_in > kMax || n_out < 0 || n_out > kMax || !in || (n_out && !out) ||
        first < 0)
        return 1;
    size_t shortest = SIZE_MAX;
    for (int32_t k = 0; k < n_in; ++k) {
        if (!in[k] || vexo::data::is_text(vector_of(in[k])->type())) return 1;
        shortest = std::min(shortest, vector_of(in[k])->size());
    }
    for (int32_t k = 0; k < n_out; ++k)
        if (!out[k]) return 1;
    size_t begin = static_cast<size_t>(first);
    // A negative count means up to the end of the shortest input.
    size_t end = count < 0 ? shortest : begin + static_cast<size_t>(count);
    // `begin > end` catches a start beyond the shortest input when the count is negative.
    if (end > shortest || begin > end) return 1;
    try {
        // Outputs grow before the loop takes any pointers, since a later reallocation would
        // invalidate them. An output longer than `end` keeps its length and its tail.
        for (int32_t k = 0; k < n_out; ++k)
            if (vector_of(out[k])->size() < end) vector_of(out[k])->resize(end);
        std::vector<std::vector<double>> blocks(static_cast<size_t>(n_in));
        const double* in_ptr[kMax] = {};
        void* out_ptr[kMax] = {};
        for (size_t b = begin; b < end; b += kBlock) {
            size_t m = std::min(kBlock, end - b);
            for (int32_t k = 0; k < n_in; ++k) {
                const Vector& v = *vector_of(in[k]);
                // Double inputs are passed without copying; other types are converted into a
                // buffer per input that is reused from block to block.
                if (v.type() == GS_DOUBLE) {
                    in_ptr[k] = reinterpret_cast<const double*>(v.at(b));
                } else {
                    auto& blk = blocks[static_cast<size_t>(k)];
                    blk.resize(m);
                    vexo::data::convert(v.type(), v.at(b), GS_DOUBLE, blk.data(), m);
                    in_ptr[k] = blk.data();
                }
            }
            for (int32_t k = 0; k < n_out; ++k) out_ptr[k] = vector_of(out[k])->at(b);
            int16_t rc = fn(user, static_cast<int32_t>(b), static_cast<int32_t>(m), in_ptr, out_ptr);
            if (rc) return rc;
        }
    }
    VV_GUARD(1)
    return 0;
}

// --- Sequential reader ---------------------------------------------------------------------------

namespace {
// Refers to the vector without owning it: the vector must outlive the walker, and Destr_VVV frees
// the walker alone.
struct Walker {
    Vector* v;
    // The range still to be read, `end` excluded. It starts empty, so pNext_VVV returns null until
    // sStartNext_VVV sets it.
    size_t next = 0, end = 0;
};
Walker* walker_of(h_vvv it) { return reinterpret_cast<Walker*>(it); }
}  // namespace

h_vvv hCreat_VVV(h_vv vv) {
    if (!vv) return nullptr;
    try {
        auto w = std::make_unique<Walker>(Walker{vector_of(vv)});
        return reinterpret_cast<h_vvv>(w.release());
    }
    VV_GUARD(nullptr)
}

void Destr_VVV(h_vvv it) { std::unique_ptr<Walker> owned(walker_of(it)); }

int16_t sStartNext_VVV(h_vvv it, int32_t first, int32_t count) {
    if (!it || first < 0) return 1;
    Walker& w = *walker_of(it);
    size_t n = w.v->size();
    // Starting exactly at the end is an error, except on an empty vector, where first 0 succeeds
    // and begins an empty walk.
    if (static_cast<size_t>(first) > n || (static_cast<size_t>(first) == n && n != 0)) return 1;
    w.next = static_cast<size_t>(first);
    // A count that runs past the end is cut: with 10 elements, first 8 and count 5, the walk
    // covers elements 8 and 9.
    w.end = count < 0 ? n : std::min(n, w.next + static_cast<size_t>(count));
    return 0;
}

void* pNext_VVV(h_vvv it) {
    if (!it) return nullptr;
    Walker& w = *walker_of(it);
    // The second test matters when the vector has been shortened since the walk began.
    if (w.next >= w.end || w.next >= w.v->size()) return nullptr;
    return w.v->at(w.next++);
}

// Random access by index; it ignores the walk's range and does not move its position.
void* pPoint_VVV(h_vvv it, int32_t index) {
    if (!it || index < 0 || static_cast<size_t>(index) >= walker_of(it)->v->size()) return nullptr;
    return walker_of(it)->v->at(static_cast<size_t>(index));
}

void EndNext_VVV(h_vvv it) {
    // An empty range makes further pNext_VVV calls return null until a new start.
    if (it) walker_of(it)->next = walker_of(it)->end = 0;
}

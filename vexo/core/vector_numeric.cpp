// Vector numerics: sort indices, reordering, dummy interpolation, the convolution filter and
// interpolation at new abscissae.
#include "host/vv.h"
#include "vexo/core/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

namespace vexo::data {
namespace {

// One sort key: numeric keys compare as doubles, text keys byte-wise; dummies sort last.
struct Key {
    const Vector* v = nullptr;
    bool descending = false;

    // <0, 0, >0 for element a against element b, dummies last in either order.
    int compare(size_t a, size_t b) const {
        bool da = is_dummy(v->type(), v->at(a)), db = is_dummy(v->type(), v->at(b));
        if (da || db) return da == db ? 0 : (da ? 1 : -1);
        int c;
        if (is_text(v->type())) {
            c = std::strncmp(reinterpret_cast<const char*>(v->at(a)),
                             reinterpret_cast<const char*>(v->at(b)), v->element_bytes());
        } else {
            double x = v->get(a), y = v->get(b);
            c = x < y ? -1 : (x > y ? 1 : 0);
        }
        return descending ? -c : c;
    }
};

// Numeric keys, converted once into records that the sort moves whole: comparing doubles and
// flags is what the sort repeats, and equal keys fall back to the element number, which makes
// the (unstable, faster) sort give the stable order.
struct Record {
    double value[4];
    uint8_t dummy[4];
    uint32_t element;
};

std::vector<Record> numeric_records(const Key* k, int nkeys, size_t n) {
    std::vector<Record> r(n);
    std::vector<double> column(n);
    for (int i = 0; i < nkeys; ++i) {
        convert(k[i].v->type(), k[i].v->data(), GS_DOUBLE, column.data(), n);
        for (size_t e = 0; e < n; ++e) {
            // NaN sorts with the dummies.
            r[e].dummy[i] = column[e] == GS_R8DM || std::isnan(column[e]);
            r[e].value[i] = k[i].descending ? -column[e] : column[e];
        }
    }
    for (size_t e = 0; e < n; ++e) r[e].element = static_cast<uint32_t>(e);
    return r;
}

bool record_less(const Record& a, const Record& b, int nkeys) {
    for (int i = 0; i < nkeys; ++i) {
        if (a.dummy[i] != b.dummy[i]) return b.dummy[i];  // dummies last in either order
        if (a.dummy[i]) continue;
        if (a.value[i] != b.value[i]) return a.value[i] < b.value[i];
    }
    return a.element < b.element;
}

int16_t sort_index(const h_vv* keys, const int16_t* orders, int nkeys, h_vv index) {
    if (!index || is_text(vector_of(index)->type())) return 1;
    Key k[4];
    bool numeric = true;
    for (int i = 0; i < nkeys; ++i) {
        if (!keys[i]) return 1;
        k[i] = Key{vector_of(keys[i]), orders[i] == VV_SORT_DESCENDING};
        if (k[i].v->size() != k[0].v->size()) return 1;
        numeric = numeric && !is_text(k[i].v->type());
    }
    try {
        size_t n = k[0].v->size();
        std::vector<uint32_t> order(n);
        if (nkeys == 1 && !k[0].descending &&
            (k[0].v->type() == GS_LONG || k[0].v->type() == GS_ULONG)) {
            // One 32-bit key (an "Index"): the key's rank (33 bits, the dummy above every value)
            // and the element number (31 bits) packed into one integer sort in the stable order.
            std::vector<uint64_t> packed(n);
            const auto* key = reinterpret_cast<const int32_t*>(k[0].v->data());
            for (size_t e = 0; e < n; ++e) {
                const uint64_t rank = key[e] == GS_S4DM
                                          ? uint64_t{1} << 32
                                          : static_cast<uint32_t>(key[e]) ^ 0x80000000u;
                packed[e] = rank << 31 | e;
            }
            std::sort(packed.begin(), packed.end());
            for (size_t e = 0; e < n; ++e)
                order[e] = static_cast<uint32_t>(packed[e] & 0x7fffffffu);
        } else if (numeric) {
            std::vector<Record> r = numeric_records(k, nkeys, n);
            std::sort(r.begin(), r.end(), [nkeys](const Record& a, const Record& b) {
                return record_less(a, b, nkeys);
            });
            for (size_t e = 0; e < n; ++e) order[e] = r[e].element;
        } else {
            std::iota(order.begin(), order.end(), 0u);
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
                for (int i = 0; i < nkeys; ++i) {
                    int c = k[i].compare(a, b);
                    if (c) return c < 0;
                }
                return false;
            });
        }
        Vector& out = *vector_of(index);
        out.resize_for_overwrite(n);
        if (n == 0) return 0;  // an empty vector has no storage to copy into
        if (out.type() == GS_LONG || out.type() == GS_ULONG)
            std::memcpy(out.data(), order.data(), n * sizeof(uint32_t));
        else
            for (size_t i = 0; i < n; ++i) out.set(i, order[i]);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// Reads an index vector into positions, each checked against `limit`.
bool read_index(h_vv index, size_t limit, std::vector<size_t>& pos) {
    const Vector& ix = *vector_of(index);
    if (is_text(ix.type())) return false;
    pos.resize(ix.size());
    if (ix.type() == GS_LONG) {  // the sort's own index vectors: no conversion
        const auto* p = reinterpret_cast<const int32_t*>(ix.data());
        for (size_t i = 0; i < ix.size(); ++i) {
            if (p[i] < 0 || static_cast<size_t>(p[i]) >= limit) return false;
            pos[i] = static_cast<size_t>(p[i]);
        }
        return true;
    }
    for (size_t i = 0; i < ix.size(); ++i) {
        double d = ix.get(i);
        if (d == GS_R8DM || d < 0 || d >= static_cast<double>(limit) || d != std::floor(d))
            return false;
        pos[i] = static_cast<size_t>(d);
    }
    return true;
}

// new[i] = old[pos[i]] for rows of B bytes (a fixed size, so each copy is one load and store).
template <size_t B>
void gather(unsigned char* dst, const unsigned char* src, const std::vector<size_t>& pos) {
    for (size_t i = 0; i < pos.size(); ++i) std::memcpy(dst + i * B, src + pos[i] * B, B);
}

}  // namespace

// Reorders the rows (of `width` elements) of a vector: new row i = old row pos[i].
bool reorder_rows(Vector& v, const std::vector<size_t>& pos, size_t width) {
    size_t row = v.element_bytes() * width;
    // Gathered into new storage that then takes the old one's place: one pass over the rows.
    Vector out(v.type());
    out.resize_for_overwrite(pos.size() * width);
    switch (row) {
    case 8: gather<8>(out.data(), v.data(), pos); break;
    case 4: gather<4>(out.data(), v.data(), pos); break;
    case 2: gather<2>(out.data(), v.data(), pos); break;
    default:
        for (size_t i = 0; i < pos.size(); ++i)
            std::memcpy(out.data() + i * row, v.data() + pos[i] * row, row);
    }
    v.swap(out);
    return true;
}

// Reorder by an index vector with rows of `width` elements (1 for vectors).
int16_t index_order(h_vv index, Vector& v, size_t width) {
    if (!index || width == 0) return 1;
    try {
        std::vector<size_t> pos;
        if (!read_index(index, v.size() / width, pos)) return 1;
        reorder_rows(v, pos, width);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// A piecewise cubic Hermite interpolant over increasing abscissae (linear when `linear`).
class Interpolant {
public:
    // x strictly increasing, at least two points.
    Interpolant(std::vector<double> x, std::vector<double> y, int16_t kind)
        : x_(std::move(x)), y_(std::move(y)), slope_(x_.size()), linear_(kind == VV_SPLINE_LINEAR) {
        if (linear_) return;
        if (kind == VV_SPLINE_AKIMA && x_.size() >= 3)
            akima();
        else
            natural();
    }

    double operator()(double t) const {
        size_t n = x_.size();
        size_t k = static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), t) - x_.begin());
        k = std::clamp<size_t>(k, 1, n - 1) - 1;
        double h = x_[k + 1] - x_[k], s = (t - x_[k]) / h;
        if (linear_) return y_[k] + s * (y_[k + 1] - y_[k]);
        double s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * y_[k] + (s3 - 2 * s2 + s) * h * slope_[k] +
               (-2 * s3 + 3 * s2) * y_[k + 1] + (s3 - s2) * h * slope_[k + 1];
    }

private:
    // Natural cubic spline: second derivatives from the tridiagonal system (zero at the ends),
    // then the slopes at the knots.
    void natural() {
        size_t n = x_.size();
        std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i) {
            double h0 = x_[i] - x_[i - 1], h1 = x_[i + 1] - x_[i];
            double a = h0 / 6, b = (h0 + h1) / 3, cc = h1 / 6;
            double r = (y_[i + 1] - y_[i]) / h1 - (y_[i] - y_[i - 1]) / h0;
            double den = b - a * c[i - 1];
            c[i] = cc / den;
            d[i] = (r - a * d[i - 1]) / den;
        }
        for (size_t i = n - 1; i-- > 1;) m[i] = d[i] - c[i] * m[i + 1];
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 < n) {
                double h = x_[i + 1] - x_[i];
                slope_[i] = (y_[i + 1] - y_[i]) / h - h * (2 * m[i] + m[i + 1]) / 6;
            } else {
                double h = x_[i] - x_[i - 1];
                slope_[i] = (y_[i] - y_[i - 1]) / h + h * (m[i - 1] + 2 * m[i]) / 6;
            }
        }
    }

    // Akima (1970): slopes from weighted neighbouring secants, with two extra secants at each end.
    void akima() {
        size_t n = x_.size();
        std::vector<double> sec(n + 3);
        for (size_t i = 0; i + 1 < n; ++i) sec[i + 2] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);
        sec[1] = 2 * sec[2] - sec[3];
        sec[0] = 2 * sec[1] - sec[2];
        sec[n + 1] = 2 * sec[n] - sec[n - 1];
        sec[n + 2] = 2 * sec[n + 1] - sec[n];
        for (size_t i = 0; i < n; ++i) {
            double w1 = std::fabs(sec[i + 3] - sec[i + 2]), w2 = std::fabs(sec[i + 1] - sec[i]);
            slope_[i] = (w1 + w2 == 0) ? 0.5 * (sec[i + 1] + sec[i + 2])
                                       : (w1 * sec[i + 1] + w2 * sec[i + 2]) / (w1 + w2);
        }
    }

    std::vector<double> x_, y_, slope_;
    bool linear_;
};

}  // namespace vexo::data

using vexo::data::Vector;
using vexo::data::vector_of;

int16_t sSortIndex1_VV(h_vv key, h_vv index, int16_t order) {
    h_vv k[] = {key};
    int16_t o[] = {order};
    return vexo::data::sort_index(k, o, 1, index);
}

int16_t sSortIndex2_VV(h_vv key1, h_vv key2, h_vv index, int16_t order1, int16_t order2) {
    h_vv k[] = {key1, key2};
    int16_t o[] = {order1, order2};
    return vexo::data::sort_index(k, o, 2, index);
}

int16_t sSortIndex3_VV(h_vv key1, h_vv key2, h_vv key3, h_vv index, int16_t order1, int16_t order2,
                       int16_t order3) {
    h_vv k[] = {key1, key2, key3};
    int16_t o[] = {order1, order2, order3};
    return vexo::data::sort_index(k, o, 3, index);
}

int16_t sSortIndex4_VV(h_vv key1, h_vv key2, h_vv key3, h_vv key4, h_vv index, int16_t order1,
                       int16_t order2, int16_t order3, int16_t order4) {
    h_vv k[] = {key1, key2, key3, key4};
    int16_t o[] = {order1, order2, order3, order4};
    return vexo::data::sort_index(k, o, 4, index);
}

int16_t sIndexOrder_VV(h_vv index, h_vv vv) {
    if (!vv) return 1;
    return vexo::data::index_order(index, *vector_of(vv), 1);
}

namespace {

// Whether a numeric vector holds a dummy (scanned in its own type, without a copy).
bool any_dummy(const Vector& v) {
    if (v.type() == GS_DOUBLE) {
        // 8 at a time in vector registers (two doubles a register, the width every x86-64
        // and ARM64 processor has); the first block holding a dummy ends the scan.
        using Lanes = double __attribute__((vector_size(16)));
        const unsigned char* d = v.data();
        const size_t n = v.size();
        const Lanes dummies = {GS_R8DM, GS_R8DM};
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            Lanes block[4];
            std::memcpy(block, d + i * sizeof(double), sizeof block);
            const auto found = (block[0] == dummies) | (block[1] == dummies) |
                               (block[2] == dummies) | (block[3] == dummies);
            if (found[0] | found[1]) return true;
        }
        const auto* rest = reinterpret_cast<const double*>(d);
        for (; i < n; ++i)
            if (rest[i] == GS_R8DM) return true;
        return false;
    }
    for (size_t i = 0, n = v.size(); i < n; ++i)
        if (v.get(i) == GS_R8DM) return true;
    return false;
}

}  // namespace

int16_t sInterp_VV(h_vv vv, int16_t inside, int16_t edge) {
    if (!vv || inside < VV_INTERP_NONE || inside > VV_INTERP_CUBIC || edge < VV_INTERP_NONE ||
        edge > VV_INTERP_CUBIC)
        return 1;
    Vector& v = *vector_of(vv);
    if (vexo::data::is_text(v.type())) return 1;
    if (!any_dummy(v)) return 0;  // nothing to fill
    try {
        std::vector<double> y = v.doubles();
        std::vector<size_t> p;
        for (size_t i = 0; i < y.size(); ++i)
            if (y[i] != GS_R8DM) p.push_back(i);
        if (p.empty() || p.size() == y.size()) return 0;  // nothing to fill
        size_t n = y.size(), first = p.front(), last = p.back();
        if (inside != VV_INTERP_NONE && p.size() >= 2 && last - first + 1 > p.size()) {
            std::unique_ptr<vexo::data::Interpolant> spline;
            if (inside == VV_INTERP_CUBIC) {
                std::vector<double> px(p.begin(), p.end()), py;
                for (size_t i : p) py.push_back(y[i]);
                spline = std::make_unique<vexo::data::Interpolant>(px, py, VV_SPLINE_CUBIC);
            }
            for (size_t k = 0; k + 1 < p.size(); ++k) {
                size_t a = p[k], b = p[k + 1];
                for (size_t i = a + 1; i < b; ++i) {
                    if (inside == VV_INTERP_NEAREST)
                        y[i] = (i - a <= b - i) ? y[a] : y[b];
                    else if (inside == VV_INTERP_LINEAR)
                        y[i] = y[a] + (y[b] - y[a]) * static_cast<double>(i - a) /
                                          static_cast<double>(b - a);
                    else
                        y[i] = (*spline)(static_cast<double>(i));
                }
            }
        }
        if (edge != VV_INTERP_NONE) {
            bool lin = edge == VV_INTERP_LINEAR && p.size() >= 2;
            double s0 = lin ? (y[p[1]] - y[first]) / static_cast<double>(p[1] - first) : 0;
            size_t pl = p[p.size() - (p.size() >= 2 ? 2 : 1)];
            double s1 = lin ? (y[last] - y[pl]) / static_cast<double>(last - pl) : 0;
            for (size_t i = 0; i < first; ++i)
                y[i] = y[first] - s0 * static_cast<double>(first - i);
            for (size_t i = last + 1; i < n; ++i)
                y[i] = y[last] + s1 * static_cast<double>(i - last);
        }
        v.assign_doubles(y.data(), y.size());
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

int16_t sConvFilt_VV(h_vv in, h_vv out, const double* coefficients, int32_t n, int16_t edge) {
    if (!in || !out || !coefficients || n < 1 || n % 2 == 0 ||
        (edge != VV_FILT_DUMMY && edge != VV_FILT_RENORMALISE))
        return 1;
    const Vector& src = *vector_of(in);
    if (vexo::data::is_text(src.type()) || vexo::data::is_text(vector_of(out)->type())) return 1;
    try {
        // A double input is read in place (a copy only when it is also the output).
        std::vector<double> copy;
        const double* x = reinterpret_cast<const double*>(src.data());
        if (src.type() != GS_DOUBLE || in == out) {
            copy = src.doubles();
            x = copy.data();
        }
        // Every output is written below (a dummy where no sum is made).
        const size_t size = src.size();
        auto y = std::make_unique_for_overwrite<double[]>(size);
        double total = 0;
        for (int32_t k = 0; k < n; ++k) total += coefficients[k];
        auto len = static_cast<int64_t>(src.size());
        int64_t half = n / 2;
        // Without dummies the windows inside the vector are whole: the plain sum, term by term
        // over the whole inside (the same sums in the same order, in vector registers).
        const bool whole = !any_dummy(src);
        if (whole && len > 2 * half) {
            // Two outputs a vector register; each sum adds its terms in the order of k.
            using Lanes = double __attribute__((vector_size(16)));
            double* yi = y.get() + half;
            const int64_t inside = len - 2 * half;
            int64_t i = 0;
            for (; i + 2 <= inside; i += 2) {
                Lanes sum = {0, 0}, term;
                for (int64_t k = 0; k < n; ++k) {
                    std::memcpy(&term, x + i + k, sizeof term);
                    sum += coefficients[k] * term;
                }
                std::memcpy(yi + i, &sum, sizeof sum);
            }
            for (; i < inside; ++i) {
                double sum = 0;
                for (int64_t k = 0; k < n; ++k) sum += coefficients[k] * x[i + k];
                yi[i] = sum;
            }
        }
        for (int64_t i = 0; i < len; ++i) {
            if (whole && i >= half && i + half < len) {
                i = len - half - 1;  // done above
                continue;
            }
            y[static_cast<size_t>(i)] = GS_R8DM;
            if (x[static_cast<size_t>(i)] == GS_R8DM) continue;
            double sum = 0, w = 0;
            bool missing = false;
            for (int64_t k = 0; k < n; ++k) {
                int64_t j = i + k - half;
                if (j < 0 || j >= len || x[static_cast<size_t>(j)] == GS_R8DM) {
                    missing = true;
                    continue;
                }
                sum += coefficients[k] * x[static_cast<size_t>(j)];
                w += coefficients[k];
            }
            if (!missing)
                y[static_cast<size_t>(i)] = sum;
            else if (edge == VV_FILT_RENORMALISE && w != 0)
                y[static_cast<size_t>(i)] = total != 0 ? sum * total / w : sum;
        }
        vector_of(out)->assign_doubles(y.get(), size);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

int16_t sSpline2_VV(h_vv x, h_vv y, h_vv xnew, h_vv ynew, int16_t kind) {
    if (!x || !y || !xnew || !ynew || kind < VV_SPLINE_CUBIC || kind > VV_SPLINE_AKIMA) return 1;
    const Vector &vx = *vector_of(x), &vy = *vector_of(y), &vt = *vector_of(xnew);
    if (vexo::data::is_text(vx.type()) || vexo::data::is_text(vy.type()) ||
        vexo::data::is_text(vt.type()) || vexo::data::is_text(vector_of(ynew)->type()))
        return 1;
    try {
        std::vector<std::pair<double, double>> pts;
        size_t n = std::min(vx.size(), vy.size());
        for (size_t i = 0; i < n; ++i) {
            double a = vx.get(i), b = vy.get(i);
            if (a != GS_R8DM && b != GS_R8DM) pts.emplace_back(a, b);
        }
        std::stable_sort(pts.begin(), pts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<double> px, py;
        for (size_t i = 0; i < pts.size();) {
            size_t j = i;
            double s = 0;
            while (j < pts.size() && pts[j].first == pts[i].first) s += pts[j++].second;
            px.push_back(pts[i].first);
            py.push_back(s / static_cast<double>(j - i));
            i = j;
        }
        if (px.size() < 2) return 1;
        double lo = px.front(), hi = px.back();
        vexo::data::Interpolant f(std::move(px), std::move(py), kind);
        std::vector<double> out(vt.size(), GS_R8DM);
        for (size_t i = 0; i < vt.size(); ++i) {
            double t = vt.get(i);
            if (t != GS_R8DM && t >= lo && t <= hi) out[i] = f(t);
        }
        vector_of(ynew)->assign_doubles(out.data(), out.size());
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

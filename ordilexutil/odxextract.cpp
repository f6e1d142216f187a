#include "ordilexutil/odxextract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/stack.h"
#include "host/vv.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr double D = GS_R8DM;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr int32_t kMinSamples = 5;
constexpr const char* kNoInterval = "Unable to assertain sample or direction to extract profile.";

bool dummy(double v) { return v == D; }

// --- Block layout --------------------------------------------------------------------------------
// A block is a run of areas, each `w` entries of the capacity wide: X, Y, Z, the nData measured
// areas and nData model areas of `width` values per sample, pitch, roll, yaw.
struct Layout {
    int32_t nData, width;
    int32_t areas() const { return 6 + 2 * nData; }
    int32_t wide(int32_t a) const { return a >= 3 && a < 3 + 2 * nData ? width : 1; }
    int64_t start(int32_t a) const {  // in units of the capacity
        int64_t s = 0;
        for (int32_t k = 0; k < a; ++k) s += wide(k);
        return s;
    }
};

// Moves the areas of `data` from the stride `from` to the stride `to` (the block is large enough
// for both); the first min(from, to) entries of each area are kept.
void move_areas(double* data, const Layout& l, int32_t from, int32_t to) {
    if (from == to || !data) return;
    const int64_t keep = std::min(from, to);
    auto move = [&](int32_t a) {
        std::memmove(data + l.start(a) * to, data + l.start(a) * from,
                     static_cast<size_t>(keep * l.wide(a)) * sizeof(double));
    };
    if (to > from)
        for (int32_t a = l.areas() - 1; a >= 0; --a) move(a);
    else
        for (int32_t a = 0; a < l.areas(); ++a) move(a);
}

template <class T>
bool realloc_array(h_mp mp, T** p, int64_t n, const char* tag) {
    void* q = *p ? IRealloc_MP(mp, *p, n * static_cast<int64_t>(sizeof(T)), tag)
                 : IAlloc_MP(mp, n * static_cast<int64_t>(sizeof(T)), tag);
    if (!q) return false;
    *p = static_cast<T*>(q);
    return true;
}

// Copies sample `from` of block `a` into entry `to` of block `b` (same nData and width).
void copy_sample(const ODX_TARGETBLOCK& a, int32_t from, ODX_TARGETBLOCK& b, int32_t to) {
    ODXBlockX(b)[to] = ODXBlockX(a)[from];
    ODXBlockY(b)[to] = ODXBlockY(a)[from];
    ODXBlockZ(b)[to] = ODXBlockZ(a)[from];
    for (int32_t k = 0; k < a.nData; ++k) {
        std::memcpy(ODXBlockData(b, k) + static_cast<int64_t>(to) * b.width,
                    ODXBlockData(a, k) + static_cast<int64_t>(from) * a.width,
                    static_cast<size_t>(a.width) * sizeof(double));
        std::memcpy(ODXBlockModel(b, k) + static_cast<int64_t>(to) * b.width,
                    ODXBlockModel(a, k) + static_cast<int64_t>(from) * a.width,
                    static_cast<size_t>(a.width) * sizeof(double));
    }
    for (int32_t axis = 0; axis < 3; ++axis)
        ODXBlockOrientation(b, axis)[to] = ODXBlockOrientation(a, axis)[from];
    b.index[to] = a.index[from];
    if (b.coil) b.coil[to] = a.coil ? a.coil[from] : GS_S4DM;
}

// Sets entries [from, to) of the model areas (and of the measured areas too when `data`) to dummy.
void dummy_model(ODX_TARGETBLOCK& b, int32_t from, int32_t to, bool data) {
    for (int32_t k = 0; k < b.nData; ++k) {
        std::fill(ODXBlockModel(b, k) + static_cast<int64_t>(from) * b.width,
                  ODXBlockModel(b, k) + static_cast<int64_t>(to) * b.width, D);
        if (data)
            std::fill(ODXBlockData(b, k) + static_cast<int64_t>(from) * b.width,
                      ODXBlockData(b, k) + static_cast<int64_t>(to) * b.width, D);
    }
}

// The position of the sample with "Index" `value` in the first `count` entries of `index`
// (ascending), -1 when there is none.
int32_t find_index(const int32_t* index, int32_t count, int64_t value) {
    const int32_t* end = index + count;
    const int32_t* p =
        std::lower_bound(index, end, value, [](int32_t a, int64_t v) { return a < v; });
    return p != end && *p == value ? static_cast<int32_t>(p - index) : -1;
}

// --- Window extraction ---------------------------------------------------------------------------

class Extraction {
public:
    Extraction(h_ap ap, h_db site, int32_t type, double x, double y, double radius,
               const std::wstring* sensors, int32_t n, ODX_TARGETBLOCK* window,
               ODX_TARGETBLOCK* profile, ODX_NEARSAMPLE* nearest)
        : ap_(ap), site_(site), type_(type), tx_(x), ty_(y), r_(radius), sensors_(sensors), n_(n),
          w_(*window), profile_(profile), near_(*nearest), locks_(site) {}

    int16_t run(const char* binLine, const char* altChan, double height, const char* coilChan,
                int32_t ngaps, double devangle, int32_t growth);

private:
    int16_t channels(const char* altChan, const char* coilChan);
    int16_t read(double height);
    void find_stretch();
    int16_t read_orientation(int32_t axis, int32_t m);
    int16_t grow(int32_t capacity);
    int16_t scan(int32_t step);
    void take(int32_t i);
    int16_t sort_by_index();
    int16_t walk_profile(int32_t ngaps, double devangle);
    bool append(int32_t p);
    void thin();
    int16_t finish();
    int32_t nearest_position() const { return find_index(w_.index, w_.count, near_.index); }

    h_ap ap_;
    h_db site_;
    int32_t type_;
    double tx_, ty_, r_;
    const std::wstring* sensors_;
    int32_t n_;
    ODX_TARGETBLOCK& w_;
    ODX_TARGETBLOCK* profile_;
    ODX_NEARSAMPLE& near_;
    odx::ScopedLocks locks_;
    DB_SYMB line_ = NULLSYMB;
    int16_t orientation_ = 0;
    bool coil_ = false;
    // Channels and series of the line.
    DB_SYMB xc_ = NULLSYMB, yc_ = NULLSYMB, zc_ = NULLSYMB, ic_ = NULLSYMB, cc_ = NULLSYMB;
    DB_SYMB oc_[3] = {NULLSYMB, NULLSYMB, NULLSYMB};
    std::vector<DB_SYMB> dc_;
    odx::ScopedVV x_, y_, z_, index_, coilv_, orient_[3];
    std::vector<odx::ScopedVV> data_;
    const double *px_ = nullptr, *py_ = nullptr, *pz_ = nullptr, *po_[3] = {};
    std::vector<const double*> pd_;
    const int32_t *pi_ = nullptr, *pc_ = nullptr;
    int32_t len_ = 0, width_ = 1;
    int32_t lo_ = 0, hi_ = -1;  // the stretch of rows the window can take
    int32_t written_ = 0;       // entries of the block this extraction wrote
    double fidStart_ = D, fidIncr_ = D;
};

int16_t Extraction::run(const char* binLine, const char* altChan, double height,
                        const char* coilChan, int32_t ngaps, double devangle, int32_t growth) {
    near_ = ODX_NEARSAMPLE{};
    line_ = binLine && binLine[0] ? hFindSymb_DB(site_, binLine, DB_SYMB_LINE) : NULLSYMB;
    if (line_ == NULLSYMB) return 2;
    // The line first: from the first lock on, the handle reads one state of the file, and every
    // further lookup and read runs in it.
    if (!locks_.Lock(line_, DB_LOCK_READONLY)) return 1;
    int16_t rc = channels(altChan, coilChan);
    if (rc == 0) rc = read(height);
    if (rc != 0) return rc;
    const int32_t divisor = std::max(growth, 1);
    const int32_t step = std::max<int32_t>(ODX_BLOCK_MIN_GROWTH, len_ / divisor - w_.capacity);
    if (grow(std::max(w_.capacity, ODX_BLOCK_CAPACITY)) != 0) return 1;
    w_.count = 0;
    if (scan(step) != 0) return 1;
    locks_.ReleaseAll();
    if (near_.row < 0) {
        ODXRegistUserErr(ap_, 5, "sODXGetVDBVector_DB", "Site");
        return 3;
    }
    if (w_.count < kMinSamples) return 3;
    if (sort_by_index() != 0) return 1;
    if (profile_ && walk_profile(ngaps, devangle) != 0) return 1;
    written_ = w_.count;
    if (w_.count > ODX_BLOCK_CAPACITY) thin();
    return finish();
}

// The channels, locked read-only.
int16_t Extraction::channels(const char* altChan, const char* coilChan) {
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(site_, 0, xName, sizeof xName);
    sGetXYZChan_DB(site_, 1, yName, sizeof yName);
    auto lock = [&](const char* name, DB_SYMB* symb) {
        if (sGetnLockChanODX(site_, name, DB_LOCK_READONLY, "Site", symb) != 0) return false;
        locks_.Hold(*symb);
        return true;
    };
    if (!lock(xName, &xc_) || !lock(yName, &yc_)) return 1;
    if (altChan && altChan[0] && !lock(altChan, &zc_)) return 1;
    const int32_t named = type_ == ODX_SENSOR_EM63 ? std::min(n_, 1) : n_;
    for (int32_t i = 0; i < named; ++i) {
        const std::string name = ODXUTF8FromWide(sensors_[i]);
        if (name.empty()) continue;
        DB_SYMB c = NULLSYMB;
        if (!lock(name.c_str(), &c)) return 1;
        dc_.push_back(c);
    }
    if (type_ == ODX_SENSOR_EM63 && !dc_.empty())
        sGetInfoSymb_DB(site_, dc_[0], DB_INFO_ARRAY_WIDTH, GS_LONG, &width_);
    width_ = std::max(width_, 1);
    coil_ = coilChan && coilChan[0];
    if (coil_ && !lock(coilChan, &cc_)) return 1;
    orientation_ = sODXGetOrientationFlg(sensors_, type_, n_);
    for (int32_t a = 0; orientation_ && a < 3; ++a) {
        const std::string name = ODXUTF8FromWide(sensors_[n_ + a]);
        if (!name.empty() && !lock(name.c_str(), &oc_[a])) return 1;
    }
    return lock("Index", &ic_) ? 0 : 1;
}

// X of the whole line; the other series over the stretch of rows that the window
// can take (the line is sorted by X), which the scan finds first. A series read over a stretch
// gives the values the whole series would.
int16_t Extraction::read(double height) {
    x_ = odx::ScopedVV(GS_DOUBLE, 0);
    if (!x_.ok() || sReadData_DB(site_, line_, xc_, x_, &fidStart_, &fidIncr_) != 0) return 1;
    len_ = Len_VV(x_);
    px_ = odx::VVPtr<double>(x_);
    auto shorter = [&](DB_SYMB c) { return lGetLength_DB(site_, line_, c) < len_; };
    if (zc_ != NULLSYMB && shorter(zc_)) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, "sODXGetVDBVector_DB",
                     "Inconsistant altitude data.  Please check the site database.");
        return 1;
    }
    if (coil_ && shorter(cc_)) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, "sODXGetVDBVector_DB",
                     "Inconsistant Coil channel data.  Please check the site database.");
        return 1;
    }
    for (int32_t a = 0; orientation_ && a < 3; ++a)
        if (oc_[a] != NULLSYMB && lGetLength_DB(site_, line_, oc_[a]) == 0) return 4;
    find_stretch();
    if (lo_ > hi_) return 0;
    const int32_t m = hi_ - lo_ + 1;
    auto read = [&](DB_SYMB c, odx::ScopedVV& vv, int32_t type) {
        vv = odx::ScopedVV(type, 0);
        return vv.ok() && sReadDataAt_DB(site_, line_, c, vv, lo_, m) == 0;
    };
    if (!read(yc_, y_, GS_DOUBLE) || !read(ic_, index_, GS_LONG)) return 1;
    if (zc_ != NULLSYMB) {
        if (!read(zc_, z_, GS_DOUBLE)) return 1;
    } else {
        z_ = odx::ScopedVV(GS_DOUBLE, m);
        Fill_VV(z_, height);
    }
    if (coil_ && !read(cc_, coilv_, GS_LONG)) return 1;
    for (DB_SYMB c : dc_) {
        data_.emplace_back();
        if (!read(c, data_.back(), GS_DOUBLE)) return 1;
    }
    for (int32_t a = 0; a < 3; ++a)
        if (read_orientation(a, m) != 0) return 1;
    py_ = odx::VVPtr<double>(y_);
    pz_ = odx::VVPtr<double>(z_);
    pi_ = odx::VVPtr<int32_t>(index_);
    pc_ = coil_ ? odx::VVPtr<int32_t>(coilv_) : nullptr;
    for (auto& d : data_) pd_.push_back(odx::VVPtr<double>(d));
    return py_ && pz_ && pi_ && (!coil_ || pc_) ? 0 : 1;
}

// The rows [lo_, hi_] whose X lies within the radius of the target's. From the line's start the
// scan jumps ahead by |dx| / radius samples and steps back over what the jump passed in the
// window, so that no sample of the window is missed.
void Extraction::find_stretch() {
    lo_ = 0;
    hi_ = -1;
    int32_t i = 0;
    while (i < len_) {
        if (dummy(px_[i])) {
            ++i;
            continue;
        }
        const double dx = px_[i] - tx_;
        if (dx > r_) return;
        if (-dx <= r_) break;
        const int32_t from = i;
        i = static_cast<int32_t>(std::min<double>(len_, i + std::max(1.0, std::trunc(-dx / r_))));
        while (i - 1 > from && (dummy(px_[i - 1]) || px_[i - 1] - tx_ >= -r_)) --i;
    }
    if (i >= len_) return;
    lo_ = i;
    hi_ = i;
    for (int32_t j = i; j < len_; ++j) {
        if (dummy(px_[j])) continue;
        if (px_[j] - tx_ > r_) break;
        hi_ = j;
    }
}

// Pitch, roll or yaw over the stretch: 0.0 when not named or the flag is off; else read with its
// dummies interpolated, reading outward until a defined value (or the line's end) bounds the
// stretch on each side, so that the interpolation is that of the whole series; yaw turned into
// the model's angle.
int16_t Extraction::read_orientation(int32_t a, int32_t m) {
    if (!orientation_ || oc_[a] == NULLSYMB) {
        orient_[a] = odx::ScopedVV(GS_DOUBLE, m);
        if (!orient_[a].ok()) return 1;
        Fill_VV(orient_[a], 0.0);
        po_[a] = odx::VVPtr<double>(orient_[a]);
        return 0;
    }
    int32_t from = lo_, to = hi_, grow = 16;
    for (;;) {
        orient_[a] = odx::ScopedVV(GS_DOUBLE, 0);
        if (!orient_[a].ok() ||
            sReadDataAt_DB(site_, line_, oc_[a], orient_[a], from, to - from + 1) != 0)
            return 1;
        const bool lowBound = from == 0 || !dummy(dGetE_VV(orient_[a], 0));
        const bool highBound = to == len_ - 1 || !dummy(dGetE_VV(orient_[a], to - from));
        if (lowBound && highBound) break;
        if (!lowBound) from = std::max(0, from - grow);
        if (!highBound) to = std::min(len_ - 1, to + grow);
        grow *= 2;
    }
    sInterp_VV(orient_[a], VV_INTERP_LINEAR, VV_INTERP_CUBIC);
    if (a == 2) sTrans_VV(orient_[a], -90.0, -1.0);  // heading -> the model's yaw
    po_[a] = odx::VVPtr<double>(orient_[a]) + (lo_ - from);
    return 0;
}

int16_t Extraction::grow(int32_t capacity) {
    return sODXReserveTargetBlock(ap_, &w_, capacity, static_cast<int32_t>(dc_.size()), width_,
                                  coil_ || w_.coil);
}

// Every sample of the stretch with X, Y and Z defined and Y within the radius.
int16_t Extraction::scan(int32_t step) {
    for (int32_t i = lo_; i <= hi_; ++i) {
        const int32_t k = i - lo_;
        if (dummy(px_[i]) || dummy(py_[k]) || dummy(pz_[k]) || std::fabs(py_[k] - ty_) > r_)
            continue;
        if (w_.count == w_.capacity && grow(w_.capacity + step) != 0) return 1;
        take(i);
    }
    return 0;
}

// Appends row i of the line (k of the stretch) to the window; the nearest sample so far is the
// first met at the smallest distance.
void Extraction::take(int32_t i) {
    const int32_t c = w_.count++, k = i - lo_;
    ODXBlockX(w_)[c] = px_[i];
    ODXBlockY(w_)[c] = py_[k];
    ODXBlockZ(w_)[c] = pz_[k];
    for (size_t d = 0; d < pd_.size(); ++d) {
        double* to = ODXBlockData(w_, static_cast<int32_t>(d)) + static_cast<int64_t>(c) * width_;
        const double* from = pd_[d] + static_cast<int64_t>(k) * width_;
        if (width_ == 1)
            *to = *from;
        else
            std::memcpy(to, from, static_cast<size_t>(width_) * sizeof(double));
    }
    for (int32_t a = 0; a < 3; ++a) ODXBlockOrientation(w_, a)[c] = po_[a][k];
    w_.index[c] = pi_[k];
    if (w_.coil) w_.coil[c] = pc_ ? pc_[k] : GS_S4DM;
    const double dx = px_[i] - tx_, dy = py_[k] - ty_, d2 = dx * dx + dy * dy;
    if (d2 < near_.dist2) {
        near_.line = line_;
        near_.row = i;
        near_.fidStart = fidStart_;
        near_.fidIncr = fidIncr_;
        near_.dist2 = d2;
        near_.index = pi_[k];
    }
}

// The samples in "Index" order.
int16_t Extraction::sort_by_index() {
    const int32_t n = w_.count;
    odx::ScopedVV key(GS_LONG, n), order(GS_LONG, 0);
    if (!key.ok() || !order.ok()) return 1;
    std::memcpy(odx::VVData(key), w_.index, static_cast<size_t>(n) * sizeof(int32_t));
    if (sSortIndex1_VV(key, order, VV_SORT_ASCENDING) != 0) return 1;
    h_vvv it = hCreat_VVV(order);
    if (!it) return 1;
    int16_t rc = 0;
    for (double* col : {ODXBlockX(w_), ODXBlockY(w_), ODXBlockZ(w_), ODXBlockOrientation(w_, 0),
                        ODXBlockOrientation(w_, 1), ODXBlockOrientation(w_, 2)})
        rc |= sODXReorderVectorVV(it, n, w_.scratch, col);
    for (int32_t k = 0; k < w_.nData; ++k)
        rc |= sODXReorderVectorVV(it, n, w_.scratch, ODXBlockData(w_, k), w_.width);
    rc |= sODXReorderVectorVV(it, n, w_.iscratch, w_.index);
    if (w_.coil) rc |= sODXReorderVectorVV(it, n, w_.iscratch, w_.coil);
    Destr_VVV(it);
    return rc;
}

// The profile through the nearest sample, walked backwards then forwards by "Index".
int16_t Extraction::walk_profile(int32_t ngaps, double devangle) {
    ODX_TARGETBLOCK& p = *profile_;
    if (sODXReserveTargetBlock(ap_, &p, std::max(p.capacity, ODX_BLOCK_MIN_GROWTH), w_.nData,
                               w_.width, w_.coil != nullptr) != 0)
        return 1;
    p.count = 0;
    double xs[5], ys[5];
    for (int32_t d = -2; d <= 2; ++d) {
        const int32_t at = find_index(w_.index, w_.count, static_cast<int64_t>(near_.index) + d);
        xs[d + 2] = at < 0 ? D : ODXBlockX(w_)[at];
        ys[d + 2] = at < 0 ? D : ODXBlockY(w_)[at];
    }
    double interval = D, direction = D;
    if (sODXGetIncrements(&interval, &direction, xs, ys) != 0) {
        ODXRegistErr(ap_, ODX_ERR_MESSAGE, "sODXGetVDBVector_DB", kNoInterval);
        return 1;
    }
    const double gap = ngaps * interval;
    if (!append(nearest_position())) return 1;
    auto walk = [&](int64_t from, int64_t to, int64_t dir) {
        for (int64_t v = from; dir < 0 ? v >= to : v <= to; v += dir) {
            const int32_t at = find_index(w_.index, w_.count, v);
            if (at < 0) return true;
            const int32_t last = p.count - 1;
            double length, azimuth;
            if (sODXStepTest(&length, &azimuth, &direction, devangle, gap, ODXBlockX(w_)[at],
                             ODXBlockY(w_)[at], ODXBlockX(p)[last], ODXBlockY(p)[last]) != 0)
                return true;
            if (!append(at)) return false;
        }
        return true;
    };
    if (!walk(static_cast<int64_t>(near_.index) - 1, w_.index[0], -1)) return 1;
    for (int32_t a = 0, b = p.count - 1; a < b; ++a, --b) {
        std::swap(ODXBlockX(p)[a], ODXBlockX(p)[b]);
        std::swap(ODXBlockY(p)[a], ODXBlockY(p)[b]);
        std::swap(ODXBlockZ(p)[a], ODXBlockZ(p)[b]);
        for (int32_t k = 0; k < p.nData; ++k)
            std::swap_ranges(ODXBlockData(p, k) + static_cast<int64_t>(a) * p.width,
                             ODXBlockData(p, k) + static_cast<int64_t>(a + 1) * p.width,
                             ODXBlockData(p, k) + static_cast<int64_t>(b) * p.width);
        for (int32_t axis = 0; axis < 3; ++axis)
            std::swap(ODXBlockOrientation(p, axis)[a], ODXBlockOrientation(p, axis)[b]);
        std::swap(p.index[a], p.index[b]);
        if (p.coil) std::swap(p.coil[a], p.coil[b]);
    }
    direction += kPi;
    while (direction > ODX_DIRECTION_LIMIT) direction -= kTwoPi;
    return walk(static_cast<int64_t>(near_.index) + 1, w_.index[w_.count - 1], 1) ? 0 : 1;
}

// Appends window sample `at` to the profile (measured values copied, model dummy), growing the
// profile by 512 samples when it is full.
bool Extraction::append(int32_t at) {
    ODX_TARGETBLOCK& p = *profile_;
    if (p.count == p.capacity && sODXReserveTargetBlock(ap_, &p, p.capacity + ODX_BLOCK_MIN_GROWTH,
                                                        p.nData, p.width, p.coil != nullptr) != 0)
        return false;
    copy_sample(w_, at, p, p.count);
    dummy_model(p, p.count, p.count + 1, false);
    ++p.count;
    return true;
}

// More than 16384 samples are thinned; the nearest sample and its neighbours by "Index"
// always stay.
void Extraction::thin() {
    const int32_t n = w_.count;
    const int32_t k = n <= 2 * ODX_BLOCK_CAPACITY
                          ? ODX_BLOCK_CAPACITY / (n - ODX_BLOCK_CAPACITY) + 1
                          : n / ODX_BLOCK_CAPACITY + 1;
    int32_t kept = 0;
    for (int32_t p = 0; p < n; ++p) {
        const bool multiple = p % k == 0;
        bool keep = n <= 2 * ODX_BLOCK_CAPACITY ? !(p >= 1 && multiple) : (p == 0 || multiple);
        if (std::abs(static_cast<int64_t>(w_.index[p]) - near_.index) <= 1) keep = true;
        if (!keep) continue;
        if (kept != p) copy_sample(w_, p, w_, kept);
        ++kept;
    }
    w_.count = kept;
}

// At most 16383 samples and the terminator, laid out for a capacity of 16384; from the
// terminator on every column is dummy.
int16_t Extraction::finish() {
    const Layout layout{w_.nData, w_.width};
    if (w_.capacity != ODX_BLOCK_CAPACITY) {
        move_areas(w_.data, layout, w_.capacity, ODX_BLOCK_CAPACITY);
        w_.capacity = ODX_BLOCK_CAPACITY;  // the arrays stay as large as they grew
        w_.dummyFrom = 0;
    }
    w_.count = std::min(w_.count, ODX_BLOCK_MAX_SAMPLES);
    const int32_t c = w_.count, cap = w_.capacity;
    // What may not be dummy past the count: what this extraction wrote, and what was not
    // dummy before it.
    const int32_t end =
        w_.dummyFrom > 0 ? std::min(cap, std::max({w_.dummyFrom, written_, c + 1})) : cap;
    std::fill(ODXBlockX(w_) + c, ODXBlockX(w_) + end, D);
    std::fill(ODXBlockY(w_) + c, ODXBlockY(w_) + end, D);
    std::fill(ODXBlockZ(w_) + c, ODXBlockZ(w_) + end, D);
    dummy_model(w_, 0, c, false);
    dummy_model(w_, c, end, true);
    for (int32_t a = 0; a < 3; ++a) {
        double* o = ODXBlockOrientation(w_, a);
        if (!orientation_) std::fill(o, o + c, 0.0);
        std::fill(o + c, o + end, D);
    }
    w_.index[c] = GS_S4DM;
    if (w_.coil) w_.coil[c] = GS_S4DM;
    w_.dummyFrom = c;
    near_.position = nearest_position();
    return 0;
}

}  // namespace

int16_t sODXReserveTargetBlock(h_ap ap, ODX_TARGETBLOCK* b, int32_t capacity, int32_t nData,
                               int32_t width, bool coil) {
    if (!b || capacity < 0 || nData < 0 || width < 1) return 1;
    const bool sameLayout = b->nData == nData && b->width == width && b->data;
    const bool coilMissing = coil && !b->coil;
    if (sameLayout && capacity <= b->capacity && !coilMissing) return 0;
    const int32_t target = std::max(capacity, sameLayout ? b->capacity : 0);
    h_mp mp = hGethMP_AP(ap);
    const char* tag = "sODXReserveTargetBlock";
    const Layout layout{nData, width};
    const int64_t old = sameLayout ? lODXBlockDoubles(b->capacity, nData, width) : 0;
    if (!realloc_array(mp, &b->data, std::max(old, lODXBlockDoubles(target, nData, width)), tag) ||
        !realloc_array(mp, &b->index, target + 1, tag) ||
        !realloc_array(mp, &b->iscratch, target + 1, tag) ||
        !realloc_array(mp, &b->scratch, static_cast<int64_t>(target + 1) * width, tag) ||
        ((coil || b->coil) && !realloc_array(mp, &b->coil, target + 1, tag)))
        return 1;
    if (sameLayout)
        move_areas(b->data, layout, b->capacity, target);
    else
        b->count = 0;
    b->dummyFrom = 0;
    b->capacity = target;
    b->nData = nData;
    b->width = width;
    return 0;
}

void vODXFreeTargetBlock(h_ap ap, ODX_TARGETBLOCK* b) {
    if (!b) return;
    h_mp mp = hGethMP_AP(ap);
    Free_MP(mp, b->data);
    Free_MP(mp, b->index);
    Free_MP(mp, b->coil);
    Free_MP(mp, b->scratch);
    Free_MP(mp, b->iscratch);
    *b = ODX_TARGETBLOCK{};
}

int16_t sODXGetVDBVector_DB(h_ap ap, h_db site, int32_t sensorType, double x, double y,
                            double radius, const char* binLine, const std::wstring* sensors,
                            int32_t n, const char* altChan, double height, const char* coilChan,
                            ODX_TARGETBLOCK* window, ODX_TARGETBLOCK* profile,
                            ODX_NEARSAMPLE* nearest, int32_t ngaps, double devangle,
                            int32_t growth) {
    STACK_FRAME("sODXGetVDBVector_DB", kModule);
    ODX_NEARSAMPLE unused;
    if (!site || !window || !sensors || n < 1 || !(radius > 0)) return 1;
    Extraction e(ap, site, sensorType, x, y, radius, sensors, n, window, profile,
                 nearest ? nearest : &unused);
    return e.run(binLine, altChan, height, coilChan, ngaps, devangle, growth);
}

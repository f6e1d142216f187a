// Profiles: the sample interval and direction of a line, the step test, the re-centring of a
// profile on a fitted position, the proximity copy between two lines, and the reorder routines.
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
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxscope.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr double D = GS_R8DM;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kQuarterTurn = 1.57;  // radians: directions this far apart are unwrapped
constexpr const char* kNoInterval = "Unable to assertain sample or direction to extract profile.";

bool dummy(double v) { return v == D; }

// Azimuth of the step from (x0, y0) to (x1, y1) in [0, 2 pi).
double azimuth_of(double x0, double y0, double x1, double y1) {
    // The angle is counted anticlockwise from the X axis: a step of (0, 1) gives pi/2 and one of
    // (0, -1) gives 3 pi/2.
    double a = std::atan2(y1 - y0, x1 - x0);
    return a < 0 ? a + kTwoPi : a;
}

}  // namespace

// Returns 1 when the step breaks the profile and 0 when the profile may go on. A dummy reference
// is set to the azimuth of the first measurable step, which then passes the direction test, and
// later calls with the same variable are held to it.
int16_t sODXStepTest(double* length, double* azimuth, double* reference, double devangle,
                     double maxGap, double xNew, double yNew, double xPrev, double yPrev) {
    // Nothing can be measured with a dummy position, so the step passes and the three outputs keep
    // what the caller had in them.
    if (dummy(xNew) || dummy(yNew) || dummy(xPrev) || dummy(yPrev)) return 0;
    const double dx = xPrev - xNew, dy = yPrev - yNew;
    const double len = std::sqrt(dx * dx + dy * dy);
    double az = azimuth_of(xNew, yNew, xPrev, yPrev);
    if (dummy(*reference)) *reference = az;
    const double ref = *reference;
    // Takes out the jump at the 0 / 2 pi seam: with reference 0.1, an azimuth of 6.2 becomes
    // -0.083 and differs by 0.183 instead of 6.1.
    if (az < ref - kQuarterTurn) az += kTwoPi;
    if (az > ref + kQuarterTurn) az -= kTwoPi;
    if (std::fabs(az - ref) > kQuarterTurn)
        while (az > ODX_DIRECTION_LIMIT) az -= kTwoPi;
    if (length) *length = len;
    if (azimuth) *azimuth = az;
    if (len > maxGap) return 1;
    if (std::fabs(ref - az) <= devangle) return 0;
    const bool eastWest =
        std::fabs(az) < 0.2618 || (az > 2.879792653589793 && az < 3.403392653589793);
    if (eastWest) return std::fabs(std::sin(ref) - std::sin(az)) > std::sin(devangle) ? 1 : 0;
    return 1;
}

// Averages the steps between up to five positions given in line order. On failure the interval is
// the dummy and the direction is left as it was.
int16_t sODXGetIncrements(double* interval, double* direction, const double x[5],
                          const double y[5]) {
    STACK_FRAME("sODXGetIncrements", kModule);
    if (interval) *interval = D;
    double kx[5], ky[5];
    int32_t m = 0;
    // Closing up over dummies makes a step span the hole: positions at 0, 1, dummy, 3 and 4 along
    // X give steps of 1, 2 and 1.
    for (int32_t k = 0; k < 5; ++k)
        if (!dummy(x[k]) && !dummy(y[k])) kx[m] = x[k], ky[m++] = y[k];
    if (m < 2) return 1;
    // Steps j = 0 .. m-2: length, azimuth (unwrapped along the steps) and orientation sign.
    double d[4], a[4], sign[5] = {0, 0, 0, 0, 0};
    int32_t positive = 0, negative = 0;
    for (int32_t j = 0; j + 1 < m; ++j) {
        const double dx = kx[j + 1] - kx[j], dy = ky[j + 1] - ky[j];
        d[j] = std::sqrt(dx * dx + dy * dy);
        a[j] = std::atan2(dy, dx);
        // Angles start at -10 degrees rather than 0, so that steps scattered about the X axis
        // average properly: -0.1 and 0.1 give 0, where 6.18 and 0.1 would give 3.14.
        if (a[j] < -0.174533) a[j] += kTwoPi;
        if (j == 0) continue;
        if (a[j] - a[j - 1] > kQuarterTurn)
            a[j] -= kTwoPi;
        else if (a[j - 1] - a[j] > kQuarterTurn)
            a[j] += kTwoPi;
        while (a[j] > kTwoPi) a[j] -= kTwoPi;
        // Positive when X and Y both grow or both fall, negative when they run against each other;
        // a step along an axis gives 0 and counts as positive.
        sign[j] = dx * dy;
        (sign[j] >= 0 ? positive : negative) += 1;
    }
    // Step j counts when the orientation of step j + 1 (0 after the last) has the majority sign.
    const bool majorityPositive = positive >= negative;
    double sumD = 0, sumA = 0;
    int32_t counted = 0;
    // With two positions no signs are counted, the tie makes the majority positive and the single
    // step is the result. Positions (0, 0), (1, 1), (2, 2) and (4, 4) give steps of 1.41, 1.41 and
    // 2.83: interval 1.89, direction 0.785.
    for (int32_t j = 0; j + 1 < m; ++j) {
        if ((sign[j + 1] >= 0) != majorityPositive) continue;
        sumD += d[j];
        sumA += a[j];
        ++counted;
    }
    if (counted == 0) return 1;
    double dir = sumA / counted;
    if (dir < 0) dir += kTwoPi;
    if (dir > ODX_DIRECTION_LIMIT) dir -= kTwoPi;
    if (interval) *interval = sumD / counted;
    if (direction) *direction = dir;
    return 0;
}

namespace {
const int32_t* index_of(h_vvv it, int32_t count) {
    return count > 0 && it ? static_cast<const int32_t*>(pPoint_VVV(it, 0)) : nullptr;
}
// Row i of the result is the old row index[i]: index {2, 0, 1} turns {10, 20, 30} into {30, 10,
// 20}. The result is built in scratch, which needs room for count * width values, because writing
// in place would overwrite rows still to be read.
template <class T>
int16_t reorder(h_vvv it, int32_t count, T* scratch, T* array, int32_t width) {
    if (count <= 0) return 0;
    const int32_t* index = index_of(it, count);
    if (!index || !pPoint_VVV(it, count - 1) || !scratch || !array) return 1;
    const auto w = static_cast<size_t>(width);
    // The whole index is checked before the first write, so a bad entry leaves the array as it
    // was. Repeated entries are accepted: their row appears twice and another is lost.
    for (int32_t i = 0; i < count; ++i)
        if (index[i] < 0 || index[i] >= count) return 1;
    if (w == 1)
        for (int32_t i = 0; i < count; ++i) scratch[i] = array[index[i]];
    else
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(scratch + i * w, array + static_cast<size_t>(index[i]) * w, w * sizeof(T));
    std::memcpy(array, scratch, static_cast<size_t>(count) * w * sizeof(T));
    return 0;
}
}  // namespace

int16_t sODXReorderVectorVV(h_vvv it, int32_t count, double* scratch, double* array) {
    return reorder(it, count, scratch, array, 1);
}
int16_t sODXReorderVectorVV(h_vvv it, int32_t count, int32_t* scratch, int32_t* array) {
    return reorder(it, count, scratch, array, 1);
}
int16_t sODXReorderVectorVV(h_vvv it, int32_t count, double* scratch, double* array,
                            int32_t width) {
    // The width becomes a size_t in reorder, where a negative one would turn into a huge row
    // length.
    return width < 1 ? 1 : reorder(it, count, scratch, array, width);
}

namespace {

// The extraction's samples by "Index", for the re-centring walk.
class ByIndex {
public:
    // Sorting by value and then by position lets find() search by halves; of samples sharing an
    // "Index" it returns the one earliest in the arrays. At least one sample is needed, or
    // smallest() and largest() have nothing to read.
    ByIndex(const int32_t* index, int32_t count) {
        for (int32_t p = 0; p < count; ++p) order_.emplace_back(index[p], p);
        std::sort(order_.begin(), order_.end());
    }
    // Position of the sample with "Index" `value`, -1 when there is none.
    int32_t find(int64_t value) const {
        auto it = std::lower_bound(
            order_.begin(), order_.end(), value,
            [](const std::pair<int32_t, int32_t>& a, int64_t v) { return a.first < v; });
        return it != order_.end() && it->first == value ? it->second : -1;
    }
    int32_t smallest() const { return order_.front().first; }
    int32_t largest() const { return order_.back().first; }

private:
    std::vector<std::pair<int32_t, int32_t>> order_;
};

// The re-centred profile being written into the caller's arrays.
struct AdjustedProfile {
    // Source blocks are stride apart, written blocks capacity apart. With stride 100 and capacity
    // 20, channel 2 of sample 7 is read at 207 and, as the fourth sample written, goes to 43.
    const double *wx, *wy, *wz, *wdata, *worient;
    const int32_t* windex;
    double *px, *py, *pz, *pdata, *porient;
    int32_t* pindex;
    int32_t nData, stride, capacity, count = 0;
    bool orientation;

    bool full() const { return count >= capacity; }
    // There is no room check here: callers ask full() first, since a write past capacity would run
    // into the next channel's block.
    void append(int32_t at) {
        const int32_t c = count++;
        px[c] = wx[at];
        py[c] = wy[at];
        pz[c] = wz[at];
        for (int32_t k = 0; k < nData; ++k)
            pdata[static_cast<int64_t>(k) * capacity + c] =
                wdata[static_cast<int64_t>(k) * stride + at];
        for (int32_t a = 0; orientation && a < 3; ++a)
            porient[static_cast<int64_t>(a) * capacity + c] =
                worient[static_cast<int64_t>(a) * stride + at];
        pindex[c] = windex[at];
    }
    // Turns the backward walk round, so that the nearest sample, written first, ends up last and
    // the forward walk can append straight after it.
    void reverse() {
        for (int32_t a = 0, b = count - 1; a < b; ++a, --b) {
            std::swap(px[a], px[b]);
            std::swap(py[a], py[b]);
            std::swap(pz[a], pz[b]);
            for (int32_t k = 0; k < nData; ++k)
                std::swap(pdata[static_cast<int64_t>(k) * capacity + a],
                          pdata[static_cast<int64_t>(k) * capacity + b]);
            for (int32_t o = 0; orientation && o < 3; ++o)
                std::swap(porient[static_cast<int64_t>(o) * capacity + a],
                          porient[static_cast<int64_t>(o) * capacity + b]);
            std::swap(pindex[a], pindex[b]);
        }
    }
};

// The sample nearest to (x, y) within `radius` in X and Y; -1 when there is none.
int32_t nearest_within(const double* x, const double* y, int32_t count, double cx, double cy,
                       double radius) {
    int32_t best = -1;
    double bestD2 = 0;
    for (int32_t p = 0; p < count; ++p) {
        if (dummy(x[p]) || dummy(y[p])) continue;
        const double dx = x[p] - cx, dy = y[p] - cy;
        // The window is a square: with radius 10 a sample 9 away in both X and Y is accepted
        // although it lies 12.7 away. Among equal distances the first sample stays.
        if (std::fabs(dx) > radius || std::fabs(dy) > radius) continue;
        const double d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < bestD2) best = p, bestD2 = d2;
    }
    return best;
}

// The positions of the nearest sample and of the first two samples found on each side of it by
// "Index" (searching outward one value at a time, before then after, until five are placed or a
// search passes the extraction's smallest or largest "Index"); dummies where none was found.
void five_around(const ByIndex& byIndex, int32_t nearest, int64_t centre, const double* wx,
                 const double* wy, double xs[5], double ys[5]) {
    // The slots are in "Index" order with the nearest in the middle. For centre 4 among 1, 2, 4, 5
    // and 7 the search places 5, then 2, then 1 and 7.
    int32_t at[5] = {-1, -1, nearest, -1, -1};
    int32_t before = 0, after = 0;
    for (int64_t r = 1; before + after < 4; ++r) {
        if (centre - r < byIndex.smallest()) break;
        const int32_t b = byIndex.find(centre - r);
        if (b >= 0 && before < 2) at[1 - before++] = b;
        if (before + after == 4) break;
        if (centre + r > byIndex.largest()) break;
        const int32_t a = byIndex.find(centre + r);
        if (a >= 0 && after < 2) at[3 + after++] = a;
    }
    for (int32_t k = 0; k < 5; ++k) {
        xs[k] = at[k] < 0 ? D : wx[at[k]];
        ys[k] = at[k] < 0 ? D : wy[at[k]];
    }
}

}  // namespace

// Measures interval and direction around the nearest sample, then walks out both ways and writes
// what it accepts in ascending "Index" order. Returns 1 when no sample is in the window or no
// interval can be found.
int16_t sODXGetAdjustVDBVector_DB(h_ap ap, double x, double y, double radius, int32_t nData,
                                  int16_t orientation, const double* wx, const double* wy,
                                  const double* wz, const double* wdata, const double* worient,
                                  const int32_t* windex, double* px, double* py, double* pz,
                                  double* pdata, double* porient, int32_t* pindex, int32_t* pcount,
                                  int32_t stride, int32_t count, int32_t pcapacity, double devangle,
                                  int32_t ngaps) {
    STACK_FRAME("sODXGetAdjustVDBVector_DB", kModule);
    if (!wx || !wy || count < 1) return 1;
    const int32_t nearest = nearest_within(wx, wy, count, x, y, radius);
    if (nearest < 0) return 1;
    // Without an output index the call only tests whether a sample lies near the position, and the
    // other outputs may be null.
    if (!pindex) return 0;
    if (!windex || !wz || !px || !py || !pz || !pcount || pcapacity < 1 ||
        (nData > 0 && (!wdata || !pdata)) || (orientation && (!worient || !porient)))
        return 1;
    const ByIndex byIndex(windex, count);
    const int64_t centre = windex[nearest];

    double xs[5], ys[5];
    five_around(byIndex, nearest, centre, wx, wy, xs, ys);
    double interval = D, direction = D;
    if (sODXGetIncrements(&interval, &direction, xs, ys) != 0) {
        ODXRegistErr(ap, ODX_ERR_MESSAGE, "sODXGetAdjustVDBVector_DB", kNoInterval);
        return 1;
    }
    // The longest step allowed: with ngaps 3 and an interval of 0.5 it is 1.5. This limit holds
    // beside the count of missing "Index" values.
    const double gap = ngaps * interval;
    AdjustedProfile p{wx,    wy,     wz,        wdata, worient,         windex,
                      px,    py,     pz,        pdata, porient,         pindex,
                      nData, stride, pcapacity, 0,     orientation != 0};
    p.append(nearest);
    // Walks by "Index" from the centre, stepping over at most ngaps missing values in a row; each
    // accepted sample is the previous one of the next step. Forwards, the step test sees the walk
    // the other way round, so that its azimuth points along the walk like the reference.
    auto walk = [&](int64_t dir, int64_t end) {
        int32_t previous = nearest, missing = 0;
        for (int64_t v = centre + dir; dir < 0 ? v >= end : v <= end; v += dir) {
            // The backward walk goes first and may use up the room: with a capacity of 5 and ten
            // good samples on each side, the result is four before, the centre and none after.
            if (p.full()) return;
            const int32_t s = byIndex.find(v);
            if (s < 0) {
                if (++missing > ngaps) return;
                continue;
            }
            missing = 0;
            double length, azimuth;
            // The direction is a number by now, so the step test does not replace it. A sample
            // with a dummy position passes the test and is copied, and the step leading on from it
            // passes too.
            const bool stop = dir < 0 ? sODXStepTest(&length, &azimuth, &direction, devangle, gap,
                                                     wx[s], wy[s], wx[previous], wy[previous]) != 0
                                      : sODXStepTest(&length, &azimuth, &direction, devangle, gap,
                                                     wx[previous], wy[previous], wx[s], wy[s]) != 0;
            if (stop) return;
            p.append(s);
            previous = s;
        }
    };
    walk(-1, byIndex.smallest());
    p.reverse();
    walk(1, byIndex.largest());
    *pcount = p.count;
    return 0;
}

namespace {

// Whether the step from sample a to sample b (a < b) stays within the reference step's limits.
bool step_within(const double* x, const double* y, int32_t a, int32_t b, double reference,
                 double maxStep, double angleLimit) {
    // Unlike sODXStepTest, which lets a dummy position pass, this test ends the run there.
    if (dummy(x[a]) || dummy(y[a]) || dummy(x[b]) || dummy(y[b])) return false;
    const double len = std::hypot(x[b] - x[a], y[b] - y[a]);
    double az = azimuth_of(x[a], y[a], x[b], y[b]);
    if (az - reference > kQuarterTurn)
        az -= kTwoPi;
    else if (reference - az > kQuarterTurn)
        az += kTwoPi;
    return len <= maxStep && std::fabs(az - reference) <= angleLimit;
}

// Copies rows [first, last] of every channel from line `from` to line `to`.
int16_t copy_rows(h_ap ap, h_db db, DB_SYMB from, DB_SYMB to, int32_t first, int32_t last) {
    odx::ScopedLocks locks(db);
    if (!locks.Lock(from, DB_LOCK_READWRITE) || !locks.Lock(to, DB_LOCK_READWRITE)) return 1;
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || sListSymb_DB(db, list, DB_SYMB_CHAN) != 0) return 1;
    const auto* chans = odx::VVPtr<DB_SYMB_LST>(list);
    for (int32_t c = 0; c < Len_VV(list); ++c) {
        const DB_SYMB chan = chans[c].symb;
        int32_t width = 1;
        sGetInfoSymb_DB(db, chan, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        odx::ScopedVV all(sChanType_DB(db, chan), 0), part(sChanType_DB(db, chan), 0);
        if (!all.ok() || !part.ok()) {
            ODXRegistErr(ap, ODX_ERR_VV_NOT_CREATED, "FsODXExtractByProximityVector_DB");
            return 1;
        }
        double start = D, incr = D;
        if (!locks.Lock(chan, DB_LOCK_READWRITE) ||
            sReadData_DB(db, from, chan, all, &start, &incr) != 0)
            return 1;
        const int32_t rows = Len_VV(all) / std::max(width, 1);
        // A channel may have fewer rows than the range asks for: the range is cut to its end, and
        // when it ends before `first`, n is 0 and an empty VV is written.
        const int32_t end = std::min(last, rows - 1);
        const int32_t n = end >= first ? end - first + 1 : 0;
        SetLn_VV(part, n * width);
        const auto bytes = static_cast<size_t>(lElementSize_GS(lGetType_VV(all)));
        if (n > 0)
            std::memcpy(odx::VVData(part),
                        static_cast<const unsigned char*>(odx::VVData(all)) + bytes * first * width,
                        bytes * static_cast<size_t>(n) * width);
        // Copied rows keep their place along the line: start 100, increment 0.5 and first row 4
        // give a new start of 102.
        const double s = dummy(start) ? 0.0 : start, i = dummy(incr) ? 1.0 : incr;
        if (sWriteData_DB(db, to, chan, part, s + first * i, i) != 0) return 1;
    }
    return 0;
}

}  // namespace

// Positions in x and y double as row numbers in the source line's channels. Returns 0 without
// touching the database when no sample is in the window.
int16_t FsODXExtractByProximityVector_DB(h_ap ap, h_db db, int32_t source, int32_t dest, double tx,
                                         double ty, double radius, const double* x, const double* y,
                                         int32_t count, double stepFactor, double angleLimit) {
    STACK_FRAME("FsODXExtractByProximityVector_DB", kModule);
    if (!db || !x || !y || count < 1) return 1;
    const int32_t nearest = nearest_within(x, y, count, tx, ty, radius);
    if (nearest < 0) return 0;
    // The reference step runs across the nearest sample, or from it to its one neighbour at an
    // end of the arrays.
    const int32_t a = std::max(nearest - 1, 0), b = std::min(nearest + 1, count - 1);
    int32_t first = nearest, last = nearest;
    if (a < b && !dummy(x[a]) && !dummy(y[a]) && !dummy(x[b]) && !dummy(y[b])) {
        const double reference = azimuth_of(x[a], y[a], x[b], y[b]);
        // Inside the arrays the distance from a to b covers two steps, at their ends only one.
        // With samples 1 apart and a factor of 1.5 the limit is 3 in the middle and 1.5 at an end.
        const double maxStep = std::hypot(x[b] - x[a], y[b] - y[a]) * stepFactor;
        // Each step is held to the reference at the nearest sample, not to the step before it, so
        // a slowly bending line is cut off once it has turned by more than angleLimit.
        while (last + 1 < count &&
               step_within(x, y, last, last + 1, reference, maxStep, angleLimit))
            ++last;
        while (first > 0 && step_within(x, y, first - 1, first, reference, maxStep, angleLimit))
            --first;
    }
    char fromName[64], toName[64];
    SetLineName_DB(source, DB_LINE_TYPE_GROUP, 0, fromName, sizeof fromName);
    SetLineName_DB(dest, DB_LINE_TYPE_NORMAL, 1, toName, sizeof toName);
    const DB_SYMB from = hNewSymb_DB(db, fromName, DB_SYMB_LINE, DB_NEW_EXISTING, 100);
    const DB_SYMB to = hNewSymb_DB(db, toName, DB_SYMB_LINE, DB_NEW_EXISTING, 100);
    if (from == NULLSYMB || to == NULLSYMB) return 1;
    if (copy_rows(ap, db, from, to, first, last) != 0) return 1;
    return sCommit_DB(db);
}

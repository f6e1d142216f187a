// The C boundary of polygon sets (host/ply.h).
#include "host/ap.h"
#include "host/ply.h"
#include "vexo/core/host_dirs.h"
#include "vexo/core/polygon.h"
#include "vexo/core/vector.h"

#include <clipper.hpp>

#include <fstream>
#include <new>
#include <sstream>

using vexo::data::Vector;
using vexo::data::vector_of;
using vexo::geo::PolygonSet;
using vexo::geo::Ring;

namespace {

// A handle is the address of a PolygonSet made by hCreat_PLY. The cast checks nothing, so callers
// test for null before they dereference the result.
PolygonSet* set_of(h_ply ply) { return reinterpret_cast<PolygonSet*>(ply); }

// Takes a null handle as not numeric, so one call covers both the presence and the type of a
// vector before vector_of is dereferenced.
bool numeric(h_vv vv) { return vv && !vexo::data::is_text(vector_of(vv)->type()); }

// The ring of two coordinate vectors, dummies left out. False when it is not a ring.
bool ring_of(h_vv x, h_vv y, Ring& r) {
    if (!numeric(x) || !numeric(y)) return false;
    const Vector &vx = *vector_of(x), &vy = *vector_of(y);
    // Vertices pair up by index, so vectors of different lengths are refused, not cut to the
    // shorter one.
    if (vx.size() != vy.size()) return false;
    for (size_t i = 0; i < vx.size(); ++i) {
        double a = vx.get(i), b = vy.get(i);
        // A dummy in either coordinate drops the whole vertex: x = (1, dummy, 3) with y = (4, 5,
        // 6) leaves (1, 4) and (3, 6).
        if (a == GS_R8DM || b == GS_R8DM) continue;
        // Unlike a dummy, a NaN or a magnitude above 1e15 rejects the whole ring.
        if (!vexo::geo::valid_coordinate(a) || !vexo::geo::valid_coordinate(b)) return false;
        r.push_back({a, b});
    }
    while (r.size() > 1 && r.front() == r.back()) r.pop_back();
    // Counted after the closing repeats are gone: a square given as five points holds four
    // vertices and passes, while A, B, A shrinks to two and fails.
    return r.size() >= 3;
}

// Ring 0 is the outer ring and rings 1 to n are the holes, so ring 2 is holes[1]. An index out of
// range gives null. The pointer leads into the set itself and holds only until the set changes.
const Ring* ring_at(h_ply ply, int32_t poly, int32_t ring) {
    if (!ply || poly < 0 || ring < 0) return nullptr;
    const auto& polys = set_of(ply)->polygons;
    if (static_cast<size_t>(poly) >= polys.size()) return nullptr;
    const auto& p = polys[static_cast<size_t>(poly)];
    if (ring == 0) return &p.outer;
    return static_cast<size_t>(ring) <= p.holes.size() ? &p.holes[static_cast<size_t>(ring) - 1]
                                                      : nullptr;
}

void register_error(h_ap ap, int32_t number, const std::string& p1, const std::string& p2,
                    const char* function) {
    // Without an error handle the failure shows only in the caller's return code.
    if (!ap) return;
    SetParmS_AP(ap, "%1", p1.c_str());
    SetParmS_AP(ap, "%2", p2.c_str());
    RegistErr_AP(ap, number, function);
}

}  // namespace

// Exceptions (out of memory, a Clipper failure) never cross the boundary.
#define PLY_GUARD(fail)                  \
    catch (const std::exception&) {      \
        return fail;                     \
    }

h_ply hCreat_PLY() {
    try {
        return reinterpret_cast<h_ply>(new PolygonSet());
    }
    PLY_GUARD(nullptr)
}

void Destr_PLY(h_ply ply) { delete set_of(ply); }

void Clear_PLY(h_ply ply) {
    if (ply) set_of(ply)->polygons.clear();
}

void Copy_PLY(h_ply dest, h_ply src) {
    // The result is void, so a null handle and a failed allocation both go unreported. Copying a
    // set onto itself is skipped.
    if (!dest || !src || dest == src) return;
    try {
        *set_of(dest) = *set_of(src);
    } catch (const std::bad_alloc&) {
    }
}

int16_t sAddPolygon_PLY(h_ply ply, h_vv x, h_vv y) {
    if (!ply) return 1;
    try {
        // The ring is built apart from the set, so refused vectors leave the set as it was.
        Ring r;
        if (!ring_of(x, y, r)) return 1;
        set_of(ply)->polygons.push_back({std::move(r), {}});
        return 0;
    }
    PLY_GUARD(1)
}

int16_t sAddHole_PLY(h_ply ply, h_vv x, h_vv y) {
    // A hole joins the polygon added last, so at least one must exist. Holes therefore have to be
    // added before the next polygon.
    if (!ply || set_of(ply)->polygons.empty()) return 1;
    try {
        Ring r;
        if (!ring_of(x, y, r)) return 1;
        set_of(ply)->polygons.back().holes.push_back(std::move(r));
        return 0;
    }
    PLY_GUARD(1)
}

int32_t lNumPolys_PLY(h_ply ply) {
    return ply ? static_cast<int32_t>(set_of(ply)->polygons.size()) : 0;
}

int32_t lNumRings_PLY(h_ply ply, int32_t poly) {
    // Asking for the outer ring checks the handle and the polygon index in one step; the indexing
    // below relies on it.
    if (!ring_at(ply, poly, 0)) return 0;
    return 1 + static_cast<int32_t>(set_of(ply)->polygons[static_cast<size_t>(poly)].holes.size());
}

int16_t sGetRing_PLY(h_ply ply, int32_t poly, int32_t ring, h_vv x, h_vv y) {
    const Ring* r = ring_at(ply, poly, ring);
    // Both targets are checked before either is written, so a text vector for y does not leave x
    // already overwritten.
    if (!r || !numeric(x) || !numeric(y)) return 1;
    try {
        std::vector<double> vx, vy;
        for (const auto& v : *r) {
            vx.push_back(v.x);
            vy.push_back(v.y);
        }
        vector_of(x)->assign_doubles(vx.data(), vx.size());
        vector_of(y)->assign_doubles(vy.data(), vy.size());
        return 0;
    }
    PLY_GUARD(1)
}

double dArea_PLY(h_ply ply) {
    if (!ply) return 0;
    try {
        // The region is prepared anew for this one call. Overlapping polygons are united first, so
        // shared ground counts once.
        return vexo::geo::Region(*set_of(ply)).area();
    }
    PLY_GUARD(0)
}

int16_t sInside_PLY(h_ply ply, double x, double y) {
    if (!ply) return 0;
    try {
        // Each call prepares the whole region for a single point. For many points sPolygonMask_VV
        // does that work once. A point on the boundary gives 1.
        return vexo::geo::Region(*set_of(ply)).contains(x, y) ? 1 : 0;
    }
    PLY_GUARD(0)
}

int16_t sLoadTable_PLY(h_ap ap, h_ply ply, const char* file) {
    constexpr const char* kName = "sLoadTable_PLY";
    if (!ply || !file) return 1;
    try {
        // Binary mode passes the bytes through as they are; the parser itself drops the '\r' of
        // CRLF line ends.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            register_error(ap, 20104, file, "The polygon file is missing or cannot be read.",
                           kName);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            register_error(ap, 20104, file, "The polygon file cannot be read.", kName);
            return 1;
        }
        // The file is parsed into a set of its own and moved into the handle only on success, so a
        // bad file keeps the polygons already held.
        std::string error;
        PolygonSet set;
        if (!vexo::geo::parse_polygons(text.str(), set, error)) {
            register_error(ap, 10000, std::string("Reading the polygon file \"") + file + "\"",
                           error, kName);
            return 1;
        }
        *set_of(ply) = std::move(set);
        return 0;
    }
    PLY_GUARD(1)
}

int16_t sSaveTable_PLY(h_ap ap, h_ply ply, const char* file) {
    // Flags of 0 leave PLY_SAVE_NOT_DURABLE unset, so the plain save asks for a durable write.
    return sSaveTableEx_PLY(ap, ply, file, 0);
}

int16_t sSaveTableEx_PLY(h_ap ap, h_ply ply, const char* file, int32_t flags) {
    if (!ply || !file) return 1;
    try {
        std::string error;
        if (vexo::write_file_atomically(file, vexo::geo::format_polygons(*set_of(ply)), &error,
                                        (flags & PLY_SAVE_NOT_DURABLE) == 0))
            return 0;
        register_error(ap, 22003, file, error, "sSaveTable_PLY");
        return 1;
    }
    PLY_GUARD(1)
}

int16_t sClip_PLY(h_ply a, h_ply b, h_ply result) {
    if (!a || !b || !result) return 1;
    // The intersection is complete before it is assigned, so `result` may be the same handle as
    // `a` or `b`.
    try {
        *set_of(result) = vexo::geo::intersect(*set_of(a), *set_of(b));
        return 0;
    }
    PLY_GUARD(1)
}

int16_t sPolygonMask_VV(h_vv x, h_vv y, h_vv data, h_ply ply, int16_t mode) {
    // Only the types and the mode are checked here. The lengths may differ, which the loop below
    // handles.
    if (!numeric(x) || !numeric(y) || !numeric(data) || !ply ||
        (mode != PLY_MASK_OUTSIDE && mode != PLY_MASK_INSIDE))
        return 1;
    try {
        // Prepared once for all points, since building the region costs far more than a single
        // test.
        const vexo::geo::Region region(*set_of(ply));
        const Vector &vx = *vector_of(x), &vy = *vector_of(y);
        std::vector<double> values = vector_of(data)->doubles();
        for (size_t i = 0; i < values.size(); ++i) {
            // A value without both coordinates counts as outside. With three values and two x
            // entries, the third becomes a dummy in PLY_MASK_OUTSIDE mode and is kept in
            // PLY_MASK_INSIDE mode. Dummy coordinates act the same way, because contains() returns
            // false for them.
            bool known = i < vx.size() && i < vy.size();
            bool inside = known && region.contains(vx.get(i), vy.get(i));
            // The mode names the side that is blanked: with PLY_MASK_INSIDE the points inside
            // become dummies, with PLY_MASK_OUTSIDE the others do.
            if (inside == (mode == PLY_MASK_INSIDE)) values[i] = GS_R8DM;
        }
        // The loop works on a copy, so `data` is not touched if an exception ends it early.
        vector_of(data)->assign_doubles(values.data(), values.size());
        return 0;
    }
    PLY_GUARD(1)
}

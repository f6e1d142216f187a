/*
 * Builds the file names of a target's polygons, writes the square around the target, and masks
 * extracted samples with the analyst's polygons. Saving and masking both get their names from
 * sODXPolygonStem, so they must be given the same site, target, group and identifier to meet on
 * the same files. The square has to be saved before masking, because the mask polygons are clipped
 * against it. Masking works on copied positions and one flag per sample, and the caller's arrays
 * change only after both mask files have been handled.
 */
#include "ordilexutil/odxpolygon.h"

#include "ordilexutil/odxcodes.h"  // ODX_GROUP
#include "host/ap.h"
#include "host/ini.h"
#include "host/ply.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/odxerrors.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char* kModule = "ordilexutil";

// unique_ptr calls its deleter only for a non-null handle, so a failed creation never reaches
// Destr_PLY, and every early return releases what was created.
struct PlyDeleter {
    void operator()(vexo_ply_* p) const { Destr_PLY(p); }
};
using OwnedPly = std::unique_ptr<vexo_ply_, PlyDeleter>;
struct VVDeleter {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using OwnedVV = std::unique_ptr<vexo_vv_, VVDeleter>;

// A key that cannot be read counts as empty, even if the failed call left something in the buffer.
// The callers take empty as the sign to use their fallback.
std::string read_key(h_ini ini, const char* group, const char* key) {
    char value[ODX_PLY_NAME_SIZE] = "";
    if (sGetString_INI(ini, group, key, value, sizeof value) != 0) value[0] = '\0';
    return value;
}

// The bare name of a database: no folder, no extension.
std::string bare_name(const char* name) {
    // The folder goes first, so that a dot in a folder name is not taken for the extension:
    // "/data.v2/site7" gives "site7", not "/data". A leading dot is kept, so ".vdb" stays ".vdb"
    // instead of becoming empty. Only "/" separates folders here; a backslash stays in the name
    // and is then refused by the name check.
    std::string s = name ? name : "";
    size_t slash = s.find_last_of('/');
    if (slash != std::string::npos) s.erase(0, slash + 1);
    size_t dot = s.find_last_of('.');
    if (dot != std::string::npos && dot > 0) s.erase(dot);
    return s;
}

// Registers naming and folder errors under the routine the user called, not under the helper that
// found them. It keeps the caller pointer without copying the text, so that text must outlive the
// object.
class Namer {
public:
    Namer(h_ap ap, const char* caller) : ap_(ap), caller_(caller) {}

    // False after registering why `value` cannot be the name part `what`.
    bool check(const char* what, const std::string& value) const {
        const char* problem = szODXNamePartProblem(value);
        if (!*problem) return true;
        std::string reason = std::string(what) + " \"" + printable(value) + "\" " + problem +
                             ": a part of a polygon file name must not lead out of its folder";
        ODXRegistErr(ap_, ODX_ERR_GENERIC, caller_, "Naming the polygon files", reason.c_str());
        return false;
    }
    bool folder(const std::string& dir) const {
        // The outcome is judged by looking for the folder again, not by MakeDir_SYS, so a folder
        // that something else created in the meantime also counts as success.
        if (!sDirExist_SYS(dir.c_str())) MakeDir_SYS(dir.c_str());
        if (sDirExist_SYS(dir.c_str())) return true;
        ODXRegistErr(ap_, ODX_ERR_CANNOT_CREATE, caller_, dir.c_str(),
                     "the folder of the polygon files cannot be created");
        return false;
    }
    void too_long(const std::string& name) const {
        std::string reason = "the name \"" + name.substr(0, 80) + "...\" is longer than " +
                             std::to_string(ODX_PLY_NAME_SIZE - 11) + " bytes";
        ODXRegistErr(ap_, ODX_ERR_GENERIC, caller_, "Naming the polygon files", reason.c_str());
    }

private:
    // Replaces control characters, which would break up the error text. The cast to unsigned keeps
    // UTF-8 bytes from 0x80 up from comparing as negative and turning into "?".
    static std::string printable(const std::string& s) {
        std::string out;
        for (char c : s) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        return out;
    }
    h_ap ap_;
    const char* caller_;
};

// The "_wrk" folder is made before "plys", so the parent exists when the final folder is created.
// Trailing slashes are dropped because the stem adds its own: "/data/plys//" becomes "/data/plys",
// while "/" alone is kept.
bool polygon_folder(const Namer& n, h_ini ini, std::string& dir) {
    dir = read_key(ini, ODX_GROUP, "DIRECTORY");
    if (dir.empty()) {
        std::string modeling = read_key(ini, "PARENTPROCESS", "MODELING");
        if (!n.check("The key MODELING of group PARENTPROCESS", modeling)) return false;
        char work[ODX_PLY_NAME_SIZE];
        if (sGetWorkDir_SYS(work, sizeof work) != 0) {
            n.too_long("the working folder");
            return false;
        }
        std::string wrk = std::string(work) + modeling + "_wrk";
        if (!n.folder(wrk)) return false;
        dir = wrk + "/plys";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return n.folder(dir);
}

// The anomaly polygon file of a target and its two masking files.
struct PolygonFiles {
    // Unset until sODXPolygonStem has succeeded; the three names are valid only after that.
    char stem[ODX_PLY_NAME_SIZE];
    std::string anomaly() const { return std::string(stem) + ".ply"; }
    std::string exclusion() const { return std::string(stem) + "mask.ply"; }
    std::string inclusion() const { return std::string(stem) + "inside.ply"; }
};

// Sets `data` to dummy for every sample whose flag is dummy (see the layout in the header).
void apply_flags(h_vv flags, double* x, double* data, int32_t columns, int32_t samples,
                 int32_t stride, int32_t per_sample) {
    for (int32_t i = 0; i < samples; ++i) {
        if (dGetE_VV(flags, i) != GS_R8DM) continue;
        if (per_sample > 1) x[i] = GS_R8DM;
        for (int32_t c = 0; c < columns; ++c) {
            // With stride 40 and 4 values per sample, sample 2 of column 1 starts at 1 * 40 + 2 *
            // 4 = 48 and covers 48 to 51. The products are taken in 64 bits because large layouts
            // can exceed an int32_t.
            double* v = data + static_cast<int64_t>(c) * stride +
                        static_cast<int64_t>(i) * per_sample;
            for (int32_t k = 0; k < per_sample; ++k) v[k] = GS_R8DM;
        }
    }
}

// Positions of the samples and a flag per sample (1, dummy once masked).
struct Samples {
    OwnedVV x, y, flags;
    Samples(const double* px, const double* py, int32_t n)
        : x(hCreat_VV(GS_DOUBLE, n)), y(hCreat_VV(GS_DOUBLE, n)), flags(hCreat_VV(GS_DOUBLE, n)) {
        if (!ok()) return;
        for (int32_t i = 0; i < n; ++i) {
            SetDE_VV(x.get(), i, px[i]);
            SetDE_VV(y.get(), i, py[i]);
        }
        // Both masks work on these same flags, so a sample survives only if neither of them turns
        // its flag to dummy.
        Fill_VV(flags.get(), 1.0);
    }
    bool ok() const { return x && y && flags; }
};

// Clips the polygons of `file` (when it exists) against the anomaly polygon and masks the flags
// with the result in `mode`; a file whose polygons miss the anomaly polygon is deleted.
int16_t mask_with(h_ap ap, const std::string& file, h_ply anomaly, int16_t mode, Samples& s) {
    if (!sFileExist_SYS(file.c_str())) return 0;
    OwnedPly polys(hCreat_PLY());
    if (!polys) return 1;
    if (sLoadTable_PLY(ap, polys.get(), file.c_str()) != 0) return 1;
    // The result replaces the loaded polygons. Clipped exclusion polygons therefore cannot mask
    // beyond the square, whereas clipped inclusion polygons mask every sample outside the square
    // as well.
    if (sClip_PLY(polys.get(), anomaly, polys.get()) != 0) return 1;
    if (lNumPolys_PLY(polys.get()) == 0) {
        Del_SYS(file.c_str());
        // Returning before the mask call matters for inclusion polygons: with nothing left after
        // clipping, no sample would lie inside them.
        return 0;
    }
    return sPolygonMask_VV(s.x.get(), s.y.get(), s.flags.get(), polys.get(), mode);
}

}  // namespace

// The ".." test matches anywhere, so "a..b" is refused too. An empty part passes. The drive test
// needs a letter first: "C:x" is refused, "1:x" is not.
const char* szODXNamePartProblem(std::string_view part) {
    if (part.find('\0') != std::string_view::npos) return "contains a NUL character";
    if (part.find("..") != std::string_view::npos) return "contains \"..\"";
    if (part.find('/') != std::string_view::npos) return "contains \"/\"";
    if (part.find('\\') != std::string_view::npos) return "contains \"\\\"";
    if (part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':')
        return "begins with a drive";
    return "";
}

// Site "/d/site7.vdb", target "/d/tgt.vdb", group "A" and identifier "12" give "site7_tgt_A_12" in
// the folder. With a prefix key set, the database names are neither used nor checked. A null group
// or identifier counts as empty, but its underscore stays.
int16_t sODXPolygonStem(h_ap ap, h_ini ini, const char* site, const char* target,
                        const char* group, const char* id, char* stem, int32_t size,
                        const char* caller) {
    STACK_FRAME("sODXPolygonStem", kModule);
    if (!ini || !stem || size < 1) return 1;
    stem[0] = '\0';
    const Namer n(ap, caller);
    std::string dir;
    if (!polygon_folder(n, ini, dir)) return 1;
    std::string prefix = read_key(ini, ODX_GROUP, "POLYGONPREFIX");
    if (!prefix.empty()) {
        if (!n.check("The polygon prefix (key POLYGONPREFIX)", prefix)) return 1;
    } else {
        std::string s = bare_name(site), t = bare_name(target);
        if (!n.check("The site database name", s) || !n.check("The target database name", t))
            return 1;
        prefix = s + "_" + t;
    }
    std::string g = group ? group : "", i = id ? id : "";
    if (!n.check("The target group", g) || !n.check("The target identifier", i)) return 1;
    // The longest suffix ("inside.ply") must fit too.
    std::string name = dir + "/" + prefix + "_" + g + "_" + i;
    // With size 1040 a name of 1029 bytes passes: 1029 + 10 = 1039 leaves one byte for the NUL.
    if (name.size() + 10 >= static_cast<size_t>(size)) {
        n.too_long(name);
        return 1;
    }
    std::snprintf(stem, static_cast<size_t>(size), "%s", name.c_str());
    return 0;
}

int16_t sSaveAnomPlyODX(h_ap ap, h_ini ini, double x, double y, double half, const char* site,
                        const char* target, const char* group, const char* id) {
    constexpr const char* kName = "sSaveAnomPlyODX";
    STACK_FRAME(kName, kModule);
    // Writing the test as !(half > 0) also catches NaN, which half <= 0 would let through.
    if (x == GS_R8DM || y == GS_R8DM || !(half > 0) || half == HUGE_VAL) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, "Writing the anomaly polygon",
                     "the target position or the search radius (the half size of the square) "
                     "is missing or not a positive number");
        return 1;
    }
    PolygonFiles f;
    if (sODXPolygonStem(ap, ini, site, target, group, id, f.stem, sizeof f.stem, kName) != 0)
        return 1;
    // The corners run around the square in order: x = 100, y = 50, half = 2 gives (98, 48), (102,
    // 48), (102, 52), (98, 52).
    const double cx[] = {x - half, x + half, x + half, x - half};
    const double cy[] = {y - half, y - half, y + half, y + half};
    OwnedVV vx(hCreat_VV(GS_DOUBLE, 4)), vy(hCreat_VV(GS_DOUBLE, 4));
    OwnedPly square(hCreat_PLY());
    if (!vx || !vy || !square) {
        ODXRegistErr(ap, ODX_ERR_VV_NOT_CREATED, kName);
        return 1;
    }
    for (int32_t k = 0; k < 4; ++k) {
        SetDE_VV(vx.get(), k, cx[k]);
        SetDE_VV(vy.get(), k, cy[k]);
    }
    if (sAddPolygon_PLY(square.get(), vx.get(), vy.get()) != 0) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, "Writing the anomaly polygon",
                     "the square around the target is not a valid polygon");
        return 1;
    }
    const std::string file = f.anomaly();
    // The old square goes first, so if saving fails, masking cannot pick up a square from an
    // earlier position.
    Del_SYS(file.c_str());
    // The square is made again at every fit of the target: its file need not be forced to disk.
    return sSaveTableEx_PLY(ap, square.get(), file.c_str(), PLY_SAVE_NOT_DURABLE) != 0 ? 1 : 0;
}

int16_t sMaskAnomPlyODX(h_ap ap, h_ini ini, double* x, const double* y, double* data,
                        int32_t columns, int32_t samples, int32_t stride, int32_t per_sample,
                        const char* site, const char* target, const char* group, const char* id) {
    constexpr const char* kName = "sMaskAnomPlyODX";
    STACK_FRAME(kName, kModule);
    const int64_t used = static_cast<int64_t>(samples) * per_sample;
    // A stride of at least samples * per_sample keeps columns from overlapping. Null arrays are
    // accepted only where nothing would be read from them.
    const bool layout = columns >= 0 && samples >= 0 && per_sample >= 1 && stride >= used &&
                        (samples == 0 || (x && y && (columns == 0 || data)));
    ASSERT_SYS(layout);
    if (!layout) return 1;
    PolygonFiles f;
    if (sODXPolygonStem(ap, ini, site, target, group, id, f.stem, sizeof f.stem, kName) != 0)
        return 1;
    const std::string exclusion = f.exclusion(), inclusion = f.inclusion();
    // Leaving here means a missing anomaly polygon is an error only when there is a mask file to
    // clip.
    if (!sFileExist_SYS(exclusion.c_str()) && !sFileExist_SYS(inclusion.c_str())) return 0;
    OwnedPly anomaly(hCreat_PLY());
    if (!anomaly) return 1;
    if (sLoadTable_PLY(ap, anomaly.get(), f.anomaly().c_str()) != 0) return 1;
    Samples s(x, y, samples);
    if (!s.ok()) {
        ODXRegistErr(ap, ODX_ERR_VV_NOT_CREATED, kName);
        return 1;
    }
    if (mask_with(ap, exclusion, anomaly.get(), PLY_MASK_INSIDE, s) != 0 ||
        mask_with(ap, inclusion, anomaly.get(), PLY_MASK_OUTSIDE, s) != 0)
        return 1;
    // Reached only when both masks succeeded, so a failure leaves x and data untouched, though a
    // mask file that missed the square may already be deleted.
    apply_flags(s.flags.get(), x, data, columns, samples, stride, per_sample);
    return 0;
}

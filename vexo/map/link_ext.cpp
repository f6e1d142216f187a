// The host's map link and database link extensions and their saved form.
//
// Saved form (big-endian, 4-byte words): signature 0x56584C46, kind ("LFMX" map link, "LFDX"
// database link), version 1; then texts as a length word and the bytes; then, for the map link,
// the point count n and 4 x n doubles (X, Y, line, fiducial), each 8 bytes IEEE big-endian.
#include "host/ext.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"
#include "vexo/map/map_file.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSignature = 0x56584C46;
constexpr uint32_t kMapKind = 0x4C464D58;  // "LFMX"
constexpr uint32_t kDbKind = 0x4C464458;   // "LFDX"
// header() refuses a block with another version number, so a changed layout needs a new number
// here and a reader that still takes 1.
constexpr uint32_t kVersion = 1;
constexpr const char* kMapExtName = "LFMAPEXT";
constexpr const char* kDbBlobName = "LFDBEXT";

// Appends values to b most significant byte first, whatever the byte order of the machine. The
// order of the calls is the format, so a change here needs the same change in the matching reads.
struct Writer {
    std::vector<uint8_t> b;
    void u32(uint32_t v) {
        // The shift runs 24, 16, 8, 0, so 0x56584C46 goes out as 56 58 4C 46.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    }
    void f64(double d) {
        uint64_t v;
        // Copying the bits instead of converting the value keeps dummies and NaN exactly as they
        // were.
        std::memcpy(&v, &d, 8);
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
};

// Walks over the bytes with a bounds check before each read. Once ok turns false nothing sets it
// back, so a caller can make several reads and test ok once at the end. It refers to the vector
// without copying it, so the vector must outlive the reader.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t p = 0;
    bool ok = true;
    uint32_t u32() {
        if (p + 4 > b.size()) { ok = false; return 0; }
        uint32_t v = (uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) |
                     (uint32_t(b[p + 2]) << 8) | uint32_t(b[p + 3]);
        p += 4;
        return v;
    }
    double f64() {
        uint64_t hi = u32(), lo = u32();
        uint64_t v = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string text() {
        uint32_t n = u32();
        // The length is compared with the bytes left rather than added to p first, so a huge
        // length cannot wrap round. With 3 bytes left, a length of 4 is refused.
        if (!ok || n > b.size() - p) { ok = false; return {}; }
        std::string s(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
        p += n;
        return s;
    }
    // The words are read in file order and the first mismatch stops the chain. On success p stands
    // at 12, at the first text.
    bool header(uint32_t kind) { return u32() == kSignature && u32() == kind && u32() == kVersion && ok; }
};

void register_unreadable(h_ap ap, const char* what, const char* function) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", what);
    RegistErr_AP(ap, 26000, function);
}

void fill(h_vv vv, const std::vector<double>& v) {
    if (!vv) return;
    SetLn_VV(vv, static_cast<int32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) SetDE_VV(vv, static_cast<int32_t>(i), v[i]);
}

}  // namespace

int16_t sCreate_LFMAPEXT(h_ap ap, h_mview view, const char* database, h_vv x, h_vv y, h_vv line,
                         h_vv fid) {
    auto* v = vexo::map::view_of(view);
    auto fail = [&](const char* reason) -> int16_t {
        SetParmS_AP(ap, "%1", "Attaching the map link extension");
        SetParmS_AP(ap, "%2", reason);
        RegistErr_AP(ap, 10000, "sCreate_LFMAPEXT");
        return 1;
    };
    if (!v || !x || !y || !line || !fid) return fail("a view or vector is missing");
    if (!v->writable) return fail("the map view is open for reading only");
    // The X length sets the count and the other three must match it. Zero points are accepted and
    // give a block with a count of 0.
    int32_t n = Len_VV(x);
    if (Len_VV(y) != n || Len_VV(line) != n || Len_VV(fid) != n)
        return fail("the X, Y, line and fiducial vectors differ in length");
    Writer w;
    w.u32(kSignature);
    w.u32(kMapKind);
    w.u32(kVersion);
    w.text(database ? database : "");
    w.u32(static_cast<uint32_t>(n));
    // Whole columns are written one after another, not point by point. sGet_LFMAPEXT relies on
    // this order to fill its four columns.
    for (h_vv vv : {x, y, line, fid})
        for (int32_t i = 0; i < n; ++i) w.f64(dGetE_VV(vv, i));
    // Replaces an earlier link of the same view. The bytes reach the file as an "ext" line when
    // the map is next written.
    v->view->extensions[kMapExtName] = std::move(w.b);
    v->map->touch();
    return 0;
}

// Tests for presence without looking at the bytes, so sGet_LFMAPEXT can still fail after a 1 from
// here.
int16_t sExist_LFMAPEXT(h_mview view) {
    auto* v = vexo::map::view_of(view);
    return v && v->view->extensions.count(kMapExtName) ? 1 : 0;
}

int16_t sGet_LFMAPEXT(h_mview view, char* database, int32_t size, h_vv x, h_vv y, h_vv line,
                      h_vv fid) {
    auto* v = vexo::map::view_of(view);
    if (!v) return 1;
    auto it = v->view->extensions.find(kMapExtName);
    if (it == v->view->extensions.end()) return 1;
    Reader r{it->second};
    std::string name;
    uint32_t n = 0;
    if (r.header(kMapKind)) {
        name = r.text();
        n = r.u32();
        // Each point takes 32 bytes: refuse a count the saved bytes cannot hold.
        if (r.ok && n > (it->second.size() - r.p) / 32) r.ok = false;
    } else {
        r.ok = false;
    }
    std::vector<std::vector<double>> cols(4);
    // The columns are filled locally and copied out after the last check, so a damaged block
    // leaves the caller's name buffer and vectors untouched.
    for (auto& c : cols)
        for (uint32_t i = 0; r.ok && i < n; ++i) c.push_back(r.f64());
    if (!r.ok) {
        register_unreadable(v->map->ap(), "map link extension", "sGet_LFMAPEXT");
        return 1;
    }
    // Outputs passed as null are skipped, so a caller can ask for the name alone.
    if (database) vexo::copy_bounded(name, database, size);
    fill(x, cols[0]);
    fill(y, cols[1]);
    fill(line, cols[2]);
    fill(fid, cols[3]);
    return 0;
}

// Saves the database's own name in a blob inside that database. The commit follows a successful
// write, and its result is the result of the call.
int16_t sCreate_LFDBEXT(h_ap ap, h_db db) {
    if (!db) return 1;
    Writer w;
    w.u32(kSignature);
    w.u32(kDbKind);
    w.u32(kVersion);
    w.text(szGetName_DB(db, 0));
    if (sWriteBlob_DB(db, kDbBlobName, w.b.data(), static_cast<int32_t>(w.b.size())) != 0)
        return 1;
    return sCommit_DB(db);
}

// Returns 0 both for no link and for an unreadable one, but an error is registered just for a bad
// header or name.
int16_t sExist_LFDBEXT(h_db db, char* database, int32_t size) {
    if (!db) return 0;
    // The first read passes no buffer and asks for the size; a negative answer is taken as no
    // blob.
    int32_t n = lReadBlob_DB(db, kDbBlobName, nullptr, 0);
    if (n < 0) return 0;
    std::vector<uint8_t> b(static_cast<size_t>(n));
    // A second read of a different length counts as no link. An empty blob skips this read and
    // then fails the header check.
    if (n > 0 && lReadBlob_DB(db, kDbBlobName, b.data(), n) != n) return 0;
    Reader r{b};
    if (!r.header(kDbKind)) {
        register_unreadable(hGetAP_DB(db), "database link extension", "sExist_LFDBEXT");
        return 0;
    }
    std::string name = r.text();
    if (!r.ok) {
        register_unreadable(hGetAP_DB(db), "database link extension", "sExist_LFDBEXT");
        return 0;
    }
    if (database) vexo::copy_bounded(name, database, size);
    return 1;
}

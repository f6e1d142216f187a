// Reading fitted targets back from the target and subset databases, for the review and refit
// dialogs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsubdb.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr double D = GS_R8DM;
constexpr const char* kOrientationNames[3] = {"Pitch", "Roll", "Yaw"};

std::string text_of(const char* s) { return s ? s : ""; }
// The trim works in place on a C string, so the UTF-8 text goes through a writable,
// null-terminated buffer first. Callers take an empty result to mean a sensor without a name.
std::string name_of(const std::wstring& w) {
    std::string s = ODXUTF8FromWide(w);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    ODXTrimText(buf.data());
    return buf.data();
}
std::string altitude_name(const char* alt) {
    char name[64];
    ODXGetAltitudeChanSTR(name, sizeof name, alt ? alt : "");
    return name;
}

// The samples of one line of the subset database, read under read-only locks.
class LineReader {
public:
    LineReader(h_db db, const char* label) : db_(db), label_(label), locks_(db) {}

    // Locks channel `name` read-only; false (user error 2 registered) when it is absent.
    bool lock(const std::string& name, DB_SYMB* symb) {
        // The channel comes back already locked, so Hold only takes over its release. A channel
        // left out of the lock set would stay locked after the reader is gone.
        if (sGetnLockChanODX(db_, name.c_str(), DB_LOCK_READONLY, label_, symb) != 0) return false;
        locks_.Hold(*symb);
        return true;
    }
    bool lock_line(DB_SYMB line) { return locks_.Lock(line, DB_LOCK_READONLY); }
    // The whole series of `chan` on `line` as doubles.
    bool read(DB_SYMB line, DB_SYMB chan, odx::ScopedVV& vv, int32_t type = GS_DOUBLE) {
        // Each read starts from a new, empty series, so a raw handle taken from `vv` before the
        // call must not be used after it.
        vv = odx::ScopedVV(type, 0);
        return vv.ok() && sReadData_DB(db_, line, chan, vv, nullptr, nullptr) == 0;
    }
    void release() { locks_.ReleaseAll(); }

private:
    h_db db_;
    const char* label_;
    odx::ScopedLocks locks_;
};

// Copies `count` samples into the block: X, Y, Z, the data channels (each `width` values per
// sample), pitch, roll and yaw (0.0 for a null series), coil numbers.
bool fill_block(h_ap ap, ODX_TARGETBLOCK* out, int32_t count, int32_t width, h_vv x, h_vv y, h_vv z,
                const std::vector<odx::ScopedVV>& data, const h_vv orient[3], h_vv coil) {
    const auto nData = static_cast<int32_t>(data.size());
    // Room for count + 1 samples is requested, so even an empty line asks for one, and never less
    // than the block already has. With 100 samples, a capacity of 64 asks for 101 and a capacity
    // of 500 stays at 500.
    if (sODXReserveTargetBlock(ap, out, std::max(count + 1, out->capacity), nData, width,
                               coil != nullptr) != 0)
        return false;
    out->count = count;
    out->dummyFrom = 0;
    // Copies what the series has, at most n values, and sets the rest to `fill`. A series of 3
    // values with n = 5 leaves entries 3 and 4 at the fill value; a null series gives a column of
    // nothing else. Series shorter than X are therefore padded, not refused.
    auto copy = [&](double* to, h_vv from, int64_t n, double fill) {
        const auto* p = from ? odx::VVPtr<double>(from) : nullptr;
        const int64_t have = from ? std::min<int64_t>(Len_VV(from), n) : 0;
        if (have > 0) std::memcpy(to, p, static_cast<size_t>(have) * sizeof(double));
        std::fill(to + have, to + n, fill);
    };
    copy(ODXBlockX(*out), x, count, D);
    copy(ODXBlockY(*out), y, count, D);
    copy(ODXBlockZ(*out), z, count, D);
    // Data columns hold `width` values for each sample, so the length to copy is the product: 10
    // samples of width 4 take 40 values. The other columns hold one value per sample.
    for (int32_t k = 0; k < nData; ++k)
        copy(ODXBlockData(*out, k), data[static_cast<size_t>(k)],
             static_cast<int64_t>(count) * width, D);
    // A series that is present but short is padded with dummies, while an absent one becomes
    // zeros. A read with the orientation turned off thus yields zero angles rather than missing
    // values.
    for (int32_t a = 0; a < 3; ++a)
        copy(ODXBlockOrientation(*out, a), orient[a], count, orient[a] ? D : 0.0);
    if (coil) {
        const auto* c = odx::VVPtr<int32_t>(coil);
        // Samples beyond the end of the coil series get the integer dummy, because the double
        // dummy does not fit this column.
        for (int32_t i = 0; i < count; ++i) out->coil[i] = c && i < Len_VV(coil) ? c[i] : GS_S4DM;
    }
    return true;
}

// Pitch, roll or yaw of a line with its dummies filled (linear inside, the outermost value at
// the ends).
bool read_orientation(LineReader& r, DB_SYMB line, DB_SYMB chan, odx::ScopedVV& vv) {
    if (!r.read(line, chan, vv)) return false;
    sInterp_VV(vv, VV_INTERP_LINEAR, VV_INTERP_CUBIC);
    return true;
}

// Finds a fitted target on its group line: by identifier (a dummy distance) or as the pick
// nearest to (x, y). The group line is locked read-only by `locks`.
int16_t find_target(h_ap ap, h_db target, DB_SYMB line, const char* idChan, const char* id,
                    double x, double y, double distance, int32_t* row) {
    *row = -1;
    // This set holds only the channels used for the search and releases them on return. Both
    // callers lock the group line themselves before they call.
    odx::ScopedLocks locks(target);
    // The dummy distance is the switch between the two searches; x and y are ignored in this
    // branch.
    if (distance == D) {
        DB_SYMB chan = NULLSYMB;
        if (sGetnLockChanODX(target, idChan, DB_LOCK_READONLY, "Fit", &chan) != 0) return 1;
        locks.Hold(chan);
        odx::ScopedVV ids(-64, 0);
        if (!ids.ok() || sReadData_DB(target, line, chan, ids, nullptr, nullptr) != 0) return 1;
        char text[65] = "";
        // The loop stops at the first match, so with duplicate identifiers the lowest row wins.
        for (int32_t i = 0; i < Len_VV(ids) && *row < 0; ++i) {
            GetE_VV(ids, i, text);
            text[64] = '\0';
            if (bODXSameText(text, id)) *row = i;
        }
        // No match is not a failure: the result is 0 with *row still -1. A result of 1 means that
        // a channel or its data could not be had, and callers must test both.
        return 0;
    }
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(target, 0, xName, sizeof xName);
    sGetXYZChan_DB(target, 1, yName, sizeof yName);
    DB_SYMB xc = NULLSYMB, yc = NULLSYMB;
    if (sGetnLockChanODX(target, xName, DB_LOCK_READONLY, "Fit", &xc) != 0) return 1;
    locks.Hold(xc);
    if (sGetnLockChanODX(target, yName, DB_LOCK_READONLY, "Fit", &yc) != 0) return 1;
    locks.Hold(yc);
    odx::ScopedVV xs(GS_DOUBLE, 0), ys(GS_DOUBLE, 0);
    if (!xs.ok() || !ys.ok() || sReadData_DB(target, line, xc, xs, nullptr, nullptr) != 0 ||
        sReadData_DB(target, line, yc, ys, nullptr, nullptr) != 0)
        return 1;
    // `best` carries the search radius into the call, which takes it by address; a copy keeps the
    // caller's distance unchanged.
    double best = distance, px = D, py = D;
    sODXLocatePoint_VV(xs, ys, &best, x, y, &px, &py, row);
    (void)ap;
    return 0;
}

// The "_final" channels the fit of `record` used, by sensor type (see sODXGetFitVector_DB).
std::vector<std::string> fit_channels(int32_t type, const std::wstring* sensors, int32_t n,
                                      const STRUCT_FITRECORD& record) {
    std::vector<std::string> out;
    // These two types use the first sensor only. If it has no name the list is empty, and the read
    // goes on without data columns.
    if (type == ODX_SENSOR_MAG || type == ODX_SENSOR_EM63) {
        const std::string first = name_of(sensors[0]);
        if (!first.empty()) out.push_back(first + "_final");
        return out;
    }
    // The record names one or two sensors, split at the first comma: "A,B" gives "A" and "B", and
    // "A" alone leaves the second entry empty.
    std::string used[2];
    const std::string modelling = record.modelingChannels;
    const size_t comma = modelling.find(',');
    used[0] = comma == std::string::npos ? modelling : modelling.substr(0, comma);
    if (comma != std::string::npos) used[1] = modelling.substr(comma + 1);
    // The result follows the order of the sensor array, not of the record: "B,A" still gives A's
    // channel first if A comes first in the array. The test for an empty name keeps unnamed
    // sensors from matching an empty second entry.
    for (int32_t i = 0; i < n; ++i) {
        const std::string s = name_of(sensors[i]);
        if (!s.empty() &&
            (bODXSameText(s.c_str(), used[0].c_str()) || bODXSameText(s.c_str(), used[1].c_str())))
            out.push_back(s + "_final");
    }
    return out;
}

}  // namespace

int16_t sODXGetSubVector_DB(h_ap ap, const char* file, int32_t sensorType, const char* id,
                            int32_t lineType, const char* altChan, const std::wstring* sensors,
                            int32_t n, const char* suffix, int16_t orientation,
                            ODX_TARGETBLOCK* out) {
    STACK_FRAME("sODXGetSubVector_DB", kModule);
    if (!out || !sensors || (lineType != DB_LINE_TYPE_GROUP && lineType != DB_LINE_TYPE_NORMAL))
        return 1;
    // Declared before the reader, so it is destroyed after it: the locks are released while the
    // database is still open, on every return path.
    odx::ScopedDB db(hGetHandleOutVDB(ap, file, "Subset"));
    if (!db.get()) {
        // Error 1 is added only when the newest registered error is not already number 1, so the
        // same failure is not reported twice. Error indexes start at 0: with 3 errors, index 2 is
        // looked at.
        if (sNumErrors_AP(ap) == 0 ||
            lGetErrorNumber_AP(ap, static_cast<int16_t>(sNumErrors_AP(ap) - 1), nullptr) != 1)
            ODXRegistUserErr(ap, 1, "sODXGetSubVector_DB", "Subset", text_of(file).c_str());
        return 1;
    }
    LineReader r(db.get(), "Subset");
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(db.get(), 0, xName, sizeof xName);
    sGetXYZChan_DB(db.get(), 1, yName, sizeof yName);
    DB_SYMB xc, yc, zc;
    if (!r.lock(xName, &xc) || !r.lock(yName, &yc) || !r.lock(altitude_name(altChan), &zc))
        return 1;
    std::vector<DB_SYMB> dc;
    // For EM63 one array channel carries all the values, so only the first sensor is read.
    const int32_t m = sensorType == ODX_SENSOR_EM63 ? std::min(n, 1) : n;
    for (int32_t i = 0; i < m; ++i) {
        const std::string s = name_of(sensors[i]);
        DB_SYMB c;
        // Unnamed sensors leave no gap in the block: with the names "A", "" and "C", A goes to
        // data column 0 and C to column 1.
        if (s.empty()) continue;
        if (!r.lock(s + text_of(suffix), &c)) return 1;
        dc.push_back(c);
    }
    int32_t number = 0;
    if (sGetIDNumber(ap, id, &number) != 0) return 1;
    char lineName[64];
    // The same number leads to both lines: target 12 gives SetLineName_DB(12, 6, 0) for the group
    // line and SetLineName_DB(12, 0, 1) for the profile line.
    SetLineName_DB(number, lineType, lineType == DB_LINE_TYPE_GROUP ? 0 : 1, lineName,
                   sizeof lineName);
    const DB_SYMB line = hFindSymb_DB(db.get(), lineName, DB_SYMB_LINE);
    if (line == NULLSYMB) {
        ODXRegistUserErr(ap, 4, "sODXGetSubVector_DB", lineName);
        return 1;
    }
    if (!r.lock_line(line)) return 1;
    odx::ScopedVV x, y, z, o[3];
    std::vector<odx::ScopedVV> data(dc.size());
    if (!r.read(line, xc, x) || !r.read(line, yc, y) || !r.read(line, zc, z)) return 1;
    for (size_t k = 0; k < dc.size(); ++k)
        if (!r.read(line, dc[k], data[k])) return 1;
    h_vv orient[3] = {nullptr, nullptr, nullptr};
    // The orientation names follow the n sensors, so with `orientation` set the array needs at
    // least n + 3 entries; for n = 3 they are entries 3, 4 and 5.
    for (int32_t a = 0; orientation && a < 3; ++a) {
        const std::string name = name_of(sensors[n + a]);
        DB_SYMB c;
        if (!r.lock(name.empty() ? kOrientationNames[a] : name, &c) ||
            !read_orientation(r, line, c, o[a]))
            return 1;
        // Only the handle is stored here; `o` owns the series and must live until fill_block has
        // copied it.
        orient[a] = o[a];
    }
    // The width of the first data channel is applied to all of them. Without data channels it
    // stays 1.
    int32_t width = 1;
    if (!dc.empty()) sGetInfoSymb_DB(db.get(), dc[0], DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
    // The length of X sets the sample count for the whole block. No coil series is passed, so no
    // coil column is requested.
    return fill_block(ap, out, Len_VV(x), std::max(width, 1), x, y, z, data, orient, nullptr) ? 0
                                                                                              : 1;
}

int16_t sODXGetFitIDOffset_DB(h_ap ap, h_db target, const char* group, const char* idChan,
                              const char* id, DB_SYMB* line, int32_t* row) {
    STACK_FRAME("sODXGetFitIDOffset_DB", kModule);
    if (line) *line = NULLSYMB;
    if (row) *row = -1;
    if (!target || !line || !row) return 1;
    std::vector<DB_SYMB> lines;
    if (group && group[0]) {
        const DB_SYMB g = hFindSymb_DB(target, group, DB_SYMB_LINE);
        // An unknown group name leaves the list empty; the search then ends with 1 and registers
        // no error of its own here.
        if (g != NULLSYMB) lines.push_back(g);
    } else {
        odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
        if (!list.ok() || sListSymb_DB(target, list, DB_SYMB_LINE) != 0) return 1;
        const auto* l = odx::VVPtr<DB_SYMB_LST>(list);
        for (int32_t i = 0; i < Len_VV(list); ++i) {
            int32_t category = 0;
            sGetInfoSymb_DB(target, l[i].symb, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
            // Category 200 marks target group lines; other lines are passed over.
            if (category == 200) lines.push_back(l[i].symb);
        }
    }
    for (DB_SYMB g : lines) {
        // The lock set lives for one pass, so a line is released before the next one is locked.
        odx::ScopedLocks locks(target);
        // The dummy distance selects the search by identifier, and the zeros for x and y go
        // unused. A line that cannot be locked or read ends the whole search, even if later lines
        // remain.
        if (!locks.Lock(g, DB_LOCK_READONLY) ||
            find_target(ap, target, g, idChan, id, 0, 0, D, row) != 0)
            return 1;
        if (*row >= 0) {
            *line = g;
            return 0;
        }
    }
    return 1;
}

int16_t sODXGetFitData_DB(h_ap ap, h_db target, int32_t sensorType, const char* group,
                          const char* idChan, const char* maskChan, int32_t row,
                          STRUCT_FITRECORD* record, char* subset, int32_t subsetSize) {
    STACK_FRAME("sODXGetFitData_DB", kModule);
    DB_SYMB table[ODX_FIT_CHAN_TABLE];
    if (!target || !record ||
        sFindFitChans(ap, target, nullptr, table, sensorType, "", "", idChan, maskChan) != 0)
        return 1;
    const DB_SYMB line = group && group[0] ? hFindSymb_DB(target, group, DB_SYMB_LINE) : NULLSYMB;
    if (line == NULLSYMB) {
        ODXRegistUserErr(ap, 11, "sODXGetFitData_DB", text_of(group).c_str());
        return 1;
    }
    // The record reader also delivers the identifier; it is not passed on to the caller.
    char id[64];
    return sODXGetFitRecord_DB(ap, target, line, sensorType, subset, subsetSize, id, sizeof id,
                               table, lODXGetNumFitChans(sensorType), row, record);
}

int16_t sODXGetFitVector_DB(h_ap ap, h_ini ini, h_db subset, h_db target, int32_t sensorType,
                            const char* group, const char* idChan, const char* id, double x,
                            double y, double distance, const DB_SYMB* table, int32_t nLock,
                            const std::wstring* sensors, int32_t n, const char* altChan,
                            const char* coilChan, bool wantData, ODX_TARGETBLOCK* data,
                            ODX_FITTARGET* found) {
    STACK_FRAME("sODXGetFitVector_DB", kModule);
    static constexpr const char* kName = "sODXGetFitVector_DB";
    // `found` is reset right after this check, so the later error returns up to the search leave
    // row -1 and count 0.
    if (!found || !target || !table || !sensors) return 1;
    *found = ODX_FITTARGET{};
    int32_t interactive = 0;
    // Without `ini` the run counts as not interactive, and an empty orientation channel is then
    // dropped without a question.
    if (ini) sGetLong_INI(ini, ODX_GROUP, "INTERACTIVE", &interactive);
    int16_t orientation = sODXGetOrientationFlg(sensors, sensorType, n);
    if (!group || !group[0]) return 6;
    const DB_SYMB gline = hFindSymb_DB(target, group, DB_SYMB_LINE);
    if (gline == NULLSYMB) return 4;
    odx::ScopedLocks targetLocks(target);
    if (!targetLocks.Lock(gline, DB_LOCK_READONLY)) return 1;
    if (find_target(ap, target, gline, idChan, id, x, y, distance, &found->row) != 0) return 1;
    if (found->row < 0) return 8;
    found->line = gline;
    if (sODXGetFitRecord_DB(ap, target, gline, sensorType, found->subset, sizeof found->subset,
                            found->id, sizeof found->id, table, nLock, found->row,
                            &found->record) != 0)
        return 50;
    // Start 0 and increment 1 make the fiducial equal to the row index: row 7 lies at fiducial 7.
    found->fidStart = 0;
    found->fidIncr = 1;
    // Callers that want only the record may pass null for `subset` and `data`, as neither is used
    // before this point.
    if (!wantData) return 0;
    if (!subset || !data) return 1;

    LineReader r(subset, "Subset");
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(subset, 0, xName, sizeof xName);
    sGetXYZChan_DB(subset, 1, yName, sizeof yName);
    DB_SYMB xc, yc, zc, cc = NULLSYMB;
    if (!r.lock(xName, &xc) || !r.lock(yName, &yc) || !r.lock(altitude_name(altChan), &zc))
        return 1;
    std::vector<DB_SYMB> dc;
    for (const std::string& name : fit_channels(sensorType, sensors, n, found->record)) {
        DB_SYMB c;
        if (!r.lock(name, &c)) return 1;
        dc.push_back(c);
    }
    if (coilChan && coilChan[0] && !r.lock(coilChan, &cc)) return 1;
    int32_t number = 0;
    // The line number comes from the subset text stored with the fit, not from the identifier that
    // was searched for.
    if (sGetIDNumber(ap, found->subset, &number) != 0) return 1;
    char lineName[64];
    SetLineName_DB(number, DB_LINE_TYPE_GROUP, 0, lineName, sizeof lineName);
    const DB_SYMB line = hFindSymb_DB(subset, lineName, DB_SYMB_LINE);
    if (line == NULLSYMB) {
        ODXRegistUserErr(ap, 7, kName);
        return 1;
    }
    if (!r.lock_line(line)) return 1;
    odx::ScopedVV o[3];
    h_vv orient[3] = {nullptr, nullptr, nullptr};
    for (int32_t a = 0; orientation && a < 3; ++a) {
        const std::string s = name_of(sensors[n + a]);
        const std::string name = s.empty() ? kOrientationNames[a] : s;
        DB_SYMB c;
        if (!r.lock(name, &c) || !read_orientation(r, line, c, o[a])) return 1;
        orient[a] = o[a];
        // Emptiness is judged by the length of the series after the read; one with at least one
        // element is kept.
        if (Len_VV(o[a]) > 0) continue;
        const std::string text = "The orientation channel " + name +
                                 " is entirely empty.  The orientation will be turned off.";
        if (interactive &&
            iAskUser_GUI("Orientation", text.c_str(), GUI_ASK_OK_CANCEL) == GUI_ANSWER_CANCEL)
            return 1;
        // Clearing the flag also ends the loop. All three handles are dropped, so if only yaw is
        // empty, the pitch and roll already read are discarded too and the block gets zeros for
        // all three.
        orientation = 0;
        std::fill(orient, orient + 3, nullptr);
    }
    odx::ScopedVV xs, ys, zs, coil;
    std::vector<odx::ScopedVV> values(dc.size());
    if (!r.read(line, xc, xs) || !r.read(line, yc, ys) || !r.read(line, zc, zs)) return 1;
    for (size_t k = 0; k < dc.size(); ++k)
        if (!r.read(line, dc[k], values[k])) return 1;
    const int32_t count = Len_VV(xs);
    if (cc != NULLSYMB) {
        if (!r.read(line, cc, coil, GS_LONG)) return 1;
        // Coil numbers are not padded like the other series: 118 numbers for 120 samples end the
        // read with 1. Surplus numbers are accepted and ignored.
        if (Len_VV(coil) < count) {
            ODXRegistErr(ap, ODX_ERR_MESSAGE, kName,
                         "Inconsistant Coil channel data.  Please check the site database.");
            return 1;
        }
    }
    int32_t width = 1;
    // Only EM63 channels are read as several values per sample here; other types keep width 1.
    if (sensorType == ODX_SENSOR_EM63 && !dc.empty())
        sGetInfoSymb_DB(subset, dc[0], DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
    // The null coil handle also tells the block that no coil column is needed. `found->count` is
    // set only after the copy has succeeded.
    if (!fill_block(ap, data, count, std::max(width, 1), xs, ys, zs, values, orient,
                    cc != NULLSYMB ? coil.get() : nullptr))
        return 1;
    found->count = count;
    return 0;
}

#include "ordilexutil/odxheading.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr const char* kFunction = "sODXHeadingVDB";

// One smoothing pass of one coordinate: dummies filled, filtered into `work`, the dummies the
// filter left filled, back into `v`.
bool smooth_once(h_vv v, h_vv work) {
    return sInterp_VV(v, VV_INTERP_CUBIC, VV_INTERP_CUBIC) == 0 &&
           sConvFilt_VV(v, work, ODX_HEADING_FILTER, 5, VV_FILT_RENORMALISE) == 0 &&
           sInterp_VV(work, VV_INTERP_LINEAR, VV_INTERP_CUBIC) == 0 && (Copy_VV(v, work), true);
}

// Heading of the steps of the path into `h` (n samples each).
void step_headings(const double* x, const double* y, double* h, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        const bool dummy =
            x[i] == GS_R8DM || y[i] == GS_R8DM || x[i - 1] == GS_R8DM || y[i - 1] == GS_R8DM;
        h[i] = dummy ? GS_R8DM : dODXStepHeading(x[i] - x[i - 1], y[i] - y[i - 1]);
        if (i == 1) h[0] = h[1];
    }
}

bool match_from(const char* s, const char* p) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            while (p[1] == '*') ++p;
            if (!p[1]) return true;
            for (; *s; ++s)
                if (match_from(s, p + 1)) return true;
            return false;
        }
        if (!*s) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) !=
                             std::tolower(static_cast<unsigned char>(*s)))
            return false;
    }
    return !*s;
}

bool list_lines(h_db db, h_vv list) { return sListSymb_DB(db, list, DB_SYMB_LINE) == 0; }

DB_SYMB_LST entry_of(h_vv list, int32_t i) {
    DB_SYMB_LST e{};
    GetE_VV(list, i, &e);
    e.name[sizeof e.name - 1] = '\0';
    return e;
}

// Deletes a symbol under a read-write lock.
bool delete_symbol(h_db db, DB_SYMB s) {
    return sLockSymb_DB(db, s, DB_LOCK_READWRITE, DB_WAIT_INFINITY) == 0 && sDelSymb_DB(db, s) == 0;
}

// The heading channel's old copy and the bin lines of the pattern go; the number of the other
// lines (those the progress counts) into `ordinary`.
bool delete_old(h_db db, const char* channel, const char* pattern, int32_t* ordinary) {
    DB_SYMB old = hFindSymb_DB(db, channel, DB_SYMB_CHAN);
    if (old != NULLSYMB && !delete_symbol(db, old)) return false;
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || !list_lines(db, list)) return false;
    *ordinary = 0;
    for (int32_t i = 0, n = Len_VV(list); i < n; ++i) {
        const DB_SYMB_LST e = entry_of(list, i);
        if (!bODXMatchName(e.name, pattern))
            ++*ordinary;
        else if (e.symb != NULLSYMB && !delete_symbol(db, e.symb))
            return false;
    }
    return true;
}

// The work on the lines of one run.
struct HeadingRun {
    h_db db;
    h_ap ap;
    const char* pattern;
    int32_t passes;
    int32_t ordinary;  // lines counted for the progress
    DB_SYMB x, y, heading;
    odx::ScopedVV vx{GS_DOUBLE, 0}, vy{GS_DOUBLE, 0}, vh{GS_DOUBLE, 0}, work{GS_DOUBLE, 0};

    bool ok() const { return vx.ok() && vy.ok() && vh.ok() && work.ok(); }
    bool line(DB_SYMB line, int32_t done);
};

bool HeadingRun::line(DB_SYMB line, int32_t done) {
    const int32_t percent = ordinary > 0 ? static_cast<int32_t>(100LL * done / ordinary) : 100;
    ProgUpdate__AP(ap, percent);
    if (sLockSymb_DB(db, line, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0) return false;
    double start = 0, incr = 1;
    bool ok = sReadData_DB(db, line, x, vx, &start, &incr) == 0 &&
              sReadData_DB(db, line, y, vy, nullptr, nullptr) == 0;
    if (ok && Len_VV(vx) != Len_VV(vy)) {
        sUnLockSymb_DB(db, line);
        ODXRegistUserErr(ap, 10, kFunction, pattern);
        return false;
    }
    if (ok && passes > 0) ProgName__AP(ap, "Smoothing path...");
    if (ok) {
        ProgName__AP(ap, "Calculating heading...");
        ok = sODXPathHeading(vx, vy, vh, passes, work) == 0;
    }
    // A line without samples gets an empty series.
    if (ok) ok = sWriteData_DB(db, line, heading, vh, start, incr) == 0;
    if (ok) {
        char when[64] = "", text[96];
        DateTimeString_SYS(when, 64);
        std::snprintf(text, sizeof text, "Heading calcualted on%.63s", when);
        ok = sAddComment_DB(db, text, pattern, 0) == 0;
    }
    sUnLockSymb_DB(db, line);
    return ok;
}

// Every listed line not of a binning, in list order.
bool walk_lines(HeadingRun& run, h_vv list) {
    int32_t done = 0;
    for (int32_t i = 0, n = Len_VV(list); i < n; ++i) {
        ProgName__AP(run.ap, "Reading path...");
        const DB_SYMB_LST e = entry_of(list, i);
        if (bODXMatchName(e.name, "Sorted*")) continue;
        if (e.symb == NULLSYMB) {
            char group[96];
            std::snprintf(group, sizeof group, " group: %s", e.name);
            ODXRegistErr(run.ap, 21026, kFunction, group);
            return false;
        }
        if (!run.line(e.symb, ++done)) return false;
    }
    return true;
}

// A name the heading channel may take: a channel name (1 to 63 bytes, no control characters)
// that names neither a line nor the current X or Y channel, whose data would go with it.
bool usable_name(h_db db, const char* channel, DB_SYMB x, DB_SYMB y) {
    const size_t n = std::strlen(channel);
    bool ok = n >= 1 && n <= 63;
    for (size_t i = 0; ok && i < n; ++i) ok = static_cast<unsigned char>(channel[i]) >= 0x20;
    const char* reason = "it is not a channel name (1 to 63 bytes without control characters)";
    const DB_SYMB same = ok ? hFindSymb_DB(db, channel, DB_SYMB_CHAN) : NULLSYMB;
    if (ok && hFindSymb_DB(db, channel, DB_SYMB_LINE) != NULLSYMB) {
        ok = false;
        reason = "a line of the database has that name";
    } else if (ok && same != NULLSYMB && (same == x || same == y)) {
        ok = false;
        reason = "it names the X or Y channel of the site, which the heading is computed from";
    }
    if (ok) return true;
    char what[160];
    std::snprintf(what, sizeof what, "Creating the heading channel \"%.63s\"", channel);
    ODXRegistErr(hGetAP_DB(db), ODX_ERR_GENERIC, kFunction, what, reason);
    return false;
}

}  // namespace

double dODXStepHeading(double dx, double dy) {
    double h = 90.0 - kDegreesPerRadian * std::atan2(dy, dx);
    if (h > 180.0) h -= 360.0;
    if (h < -180.0) h += 360.0;
    return h;
}

bool bODXMatchName(const char* name, const char* pattern) {
    return name && pattern && match_from(name, pattern);
}

int16_t sODXPathHeading(h_vv x, h_vv y, h_vv heading, int32_t passes, h_vv work) {
    const int32_t n = Len_VV(x);
    if (!x || !y || !heading || n != Len_VV(y)) return 1;
    SetLn_VV(heading, n);
    Fill_VV(heading, GS_R8DM);
    if (n == 0) return 0;
    for (int32_t q = 1; q <= passes; ++q)
        if (!work || !smooth_once(x, work) || !smooth_once(y, work)) return 1;
    const double* px = odx::VVPtr<double>(x);
    const double* py = odx::VVPtr<double>(y);
    double* ph = odx::VVPtr<double>(heading);
    if (!px || !py || !ph || lGetType_VV(x) != GS_DOUBLE || lGetType_VV(y) != GS_DOUBLE ||
        lGetType_VV(heading) != GS_DOUBLE)
        return 1;
    // A step with a dummy end is dummy: the heading is masked by X and Y as they were used.
    step_headings(px, py, ph, n);
    return 0;
}

int16_t sODXHeadingVDB(h_db db, const char* channel, int32_t passes, double S, double A) {
    STACK_FRAME(kFunction, "ordilexutil");
    h_ap ap = hGetAP_DB(db);
    if (!db || !channel) return 1;
    char pattern[128];
    vODXBinLineName(pattern, sizeof pattern, S, A, -2, -2);
    HeadingRun run{db,      ap, pattern, passes, 0, hGetXYZChan_DB(db, 0), hGetXYZChan_DB(db, 1),
                   NULLSYMB};
    if (run.x == NULLSYMB || run.y == NULLSYMB || !run.ok()) return 1;
    if (!usable_name(db, channel, run.x, run.y)) return 1;
    if (!delete_old(db, channel, pattern, &run.ordinary) || sCommit_DB(db) != 0) return 1;
    odx::ScopedVV list(DB_SYMB_LST_TYPE, 0);
    if (!list.ok() || !list_lines(db, list)) return 1;
    run.heading = hNewSymb_DB(db, channel, DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    odx::ScopedLocks locks(db);
    if (run.heading == NULLSYMB || !locks.Lock(run.x, DB_LOCK_READONLY) ||
        !locks.Lock(run.y, DB_LOCK_READONLY) || !locks.Lock(run.heading, DB_LOCK_READWRITE))
        return 1;
    odx::ScopedProgress progress(ap);
    const bool walked = walk_lines(run, list);
    // A line that failed stops the run; the lines done before it keep their heading.
    const bool committed = sCommit_DB(db) == 0;
    return walked && committed ? 0 : 1;
}

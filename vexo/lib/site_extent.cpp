// The X/Y extent of a database, over the engine's public calls only.
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/vv.h"

#include <algorithm>
#include <string>

namespace {

// Registers why the extent cannot be had and returns 1.
int16_t fail(h_db db, const std::string& reason) {
    // Without an ap handle for the database nothing is registered, yet the caller still gets the
    // failure code.
    if (h_ap ap = hGetAP_DB(db)) {
        SetParmS_AP(ap, "%1", (std::string("Computing the X/Y extent of ") + szGetName_DB(db, 0)).c_str());
        SetParmS_AP(ap, "%2", reason.c_str());
        RegistErr_AP(ap, 10000, "sRangeXY_DU");
    }
    return 1;
}

// Takes a read lock for the call unless this handle holds one already; releases only its own.
struct ReadLock {
    // A negative sGetLock_DB means this handle has no lock on the symbol. If one is already held,
    // ok stays true and taken stays false, so the destructor leaves that lock for its owner.
    h_db db;
    DB_SYMB symb;
    bool taken = false;
    bool ok = true;
    ReadLock(h_db d, DB_SYMB s) : db(d), symb(s) {
        if (sGetLock_DB(db, symb) < 0) {
            ok = sLockSymb_DB(db, symb, DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0;
            taken = ok;
        }
    }
    ~ReadLock() {
        if (taken) sUnLockSymb_DB(db, symb);
    }
};

}  // namespace

// After the argument check the four outputs become dummies and are overwritten only on success, so
// a later failure never leaves a partial range behind.
int16_t sRangeXY_DU(h_db db, double* xmin, double* ymin, double* xmax, double* ymax) {
    if (!db || !xmin || !ymin || !xmax || !ymax) return 1;
    *xmin = *ymin = *xmax = *ymax = GS_R8DM;
    DB_SYMB xc = hGetXYZChan_DB(db, 0), yc = hGetXYZChan_DB(db, 1);
    if (xc == NULLSYMB || yc == NULLSYMB) return fail(db, "the database has no current X or Y channel");
    ReadLock lx(db, xc), ly(db, yc);
    // A guard that did get its lock releases it on this return.
    if (!lx.ok || !ly.ok) return 1;
    h_vv lines = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    h_vv x = hCreat_VV(GS_DOUBLE, 0), y = hCreat_VV(GS_DOUBLE, 0);
    int16_t rc = 0;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool any = false;
    if (!lines || !x || !y || sListSymb_DB(db, lines, DB_SYMB_LINE)) rc = 1;
    for (int32_t i = 0; rc == 0 && i < Len_VV(lines); ++i) {
        DB_SYMB_LST rec;
        GetE_VV(lines, i, &rec);
        if (sReadData_DB(db, rec.symb, xc, x, nullptr, nullptr) || sReadData_DB(db, rec.symb, yc, y, nullptr, nullptr)) {
            rc = 1;
            break;
        }
        h_vvv ix = hCreat_VVV(x), iy = hCreat_VVV(y);
        // The two channels may differ in length on a line; samples beyond the shorter one have no
        // partner and are ignored.
        int32_t n = std::min(Len_VV(x), Len_VV(y));
        for (int32_t k = 0; k < n; ++k) {
            double a = *static_cast<double*>(pPoint_VVV(ix, k)), b = *static_cast<double*>(pPoint_VVV(iy, k));
            // A sample with one coordinate missing widens neither range.
            if (a == GS_R8DM || b == GS_R8DM) continue;
            // The first complete pair seeds all four bounds. Starting from the zeros above would
            // drag a site at X 500000 to 500100 down to a minimum of 0.
            if (!any) {
                x0 = x1 = a;
                y0 = y1 = b;
                any = true;
            }
            x0 = std::min(x0, a);
            x1 = std::max(x1, a);
            y0 = std::min(y0, b);
            y1 = std::max(y1, b);
        }
        Destr_VVV(ix);
        Destr_VVV(iy);
    }
    Destr_VV(lines);
    Destr_VV(x);
    Destr_VV(y);
    if (rc) return rc;
    // A database without lines also ends here, as do lines whose pairs all contain a dummy.
    if (!any) return fail(db, "no sample has both X and Y defined");
    *xmin = x0;
    *ymin = y0;
    *xmax = x1;
    *ymax = y1;
    return 0;
}

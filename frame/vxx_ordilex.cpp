/*
 * Script-callable functions that build an array from a vector, attach extensions to databases and
 * maps, show the set-up and prioritisation dialogs, bin a site and lag-correct a line. Their work
 * runs inside odx::RunEntry, which passes in the EntryFrame used to check script arguments, turn
 * handle values into host objects and report errors. A turned-down argument returns f.Rejected(),
 * and a failure that ends the script call returns f.Fail(). The state kept here between calls is
 * one function pointer, which must be installed before the Add/Review destroy callback can do
 * anything.
 */
#include "frame/vxx_ordilex.h"

#include "class/ext/odxdbext.h"
#include "class/ext/odxmapext.h"
#include "frame/odx_entry.h"
#include "frame/odx_prioritize.h"
#include "frame/odx_setup.h"
#include "frame/vexocsordilex.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/ext.h"
#include "host/map.h"
#include "host/sys.h"
#include "host/va.h"
#include "host/vv.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxlag.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>

namespace {

constexpr const char* kModule = "vxx_ordilex";
// Null until vSetAddReviewDestroyerODX is called; ODXDestroyAddReview_GUI tests for that.
ODX_DESTROY_WINDOW g_destroy_window = nullptr;

// Owns a temporary vector for the length of a call.
struct TempVV {
    h_vv vv;
    explicit TempVV(h_vv v) : vv(v) {}
    ~TempVV() { Destr_VV(vv); }
    // A copied holder would destroy the same vector twice.
    TempVV(const TempVV&) = delete;
    TempVV& operator=(const TempVV&) = delete;
};

}  // namespace

// Serves both as the destroy function registered with the script and as direct clean-up when
// registration is refused. The array goes first because its handle is read from the record, and
// the record returns to the pool it names itself, so no context is needed here.
void VXXResVA(void* record) {
    auto* r = static_cast<ODX_VA_RESOURCE*>(record);
    if (!r) return;
    Destr_VA(r->va);
    Free_MP(r->mp, r);
}

int32_t CreateVV_VA_ODX(h_vxx vxx, int32_t* vv, int32_t* rows, int32_t* columns) {
    constexpr const char* kName = "CreateVV_VA_ODX";
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        h_vv source = nullptr;
        if (!f.Present(rows, "VA row count handle") || !f.Present(columns, "VA column count handle"))
            return f.Rejected();
        // Both counts must be at least 1 before going on: the index loop divides by the column
        // count.
        if (*rows < 1) {
            Assert_VXX(vxx, kName, "Number of rows");
            return f.Rejected();
        }
        if (*columns < 1) {
            Assert_VXX(vxx, kName, "Number of columns");
            return f.Rejected();
        }
        if (!f.Resolve(vv, VXX_RES_VV, "VV Handle", &source)) return f.Rejected();

        // Widened before multiplying: 50000 x 50000 is 2500000000, which does not fit 32 bits. The
        // product is then held to INT32_MAX because vector lengths and element numbers are 32-bit.
        const int64_t n = static_cast<int64_t>(*rows) * *columns;
        char reason[256];
        if (n > INT32_MAX) {
            std::snprintf(reason, sizeof reason, "%d rows x %d columns is too large an array",
                          static_cast<int>(*rows), static_cast<int>(*columns));
            f.Generic("Creating the array", reason);
            return f.Fail();
        }
        // The index built below names positions 0 to n-1, so a shorter vector could not supply
        // them. A longer one passes this test.
        if (Len_VV(source) < n) {
            std::snprintf(reason, sizeof reason,
                          "the vector has %d elements, fewer than %d rows x %d columns",
                          static_cast<int>(Len_VV(source)), static_cast<int>(*rows),
                          static_cast<int>(*columns));
            f.Generic("Creating the array", reason);
            return f.Fail();
        }
        // The reordering works on this copy, so the script's own vector keeps its order. Both
        // temporaries are released on every return from here on.
        TempVV copy(hCreat_VV(GS_DOUBLE, 0));
        TempVV index(hCreat_VV(GS_LONG, static_cast<int32_t>(n)));
        if (!copy.vv || !index.vv) {
            RegistErr_AP(f.ap(), 20310, kName);
            return f.Fail();
        }
        Copy_VV(copy.vv, source);
        // Element i of the copy in the vector's order goes to position rows*i + (i/columns)*(1-n).
        for (int64_t i = 0; i < n; ++i) {
            // With r = i / columns and c = i % columns this equals rows*c + r, which turns
            // row-by-row order into column-by-column order. For 2 rows x 3 columns (n = 6), i =
            // 0..5 gives 0, 2, 4, 1, 3, 5; i = 4 is 2*4 + 1*(1-6) = 3. The sum is formed in 64
            // bits since rows*i can pass the 32-bit range, while the result stays within 0 to n-1.
            int32_t e = static_cast<int32_t>(*rows * i + (i / *columns) * (1 - n));
            SetE_VV(index.vv, static_cast<int32_t>(i), &e);
        }
        if (sIndexOrder_VV(index.vv, copy.vv) != 0) {
            f.Generic("Reordering the vector into the array", "the index is outside the vector");
            return f.Fail();
        }
        h_va va = hCreatVV_VA(copy.vv, *rows, *columns);
        if (!va) {
            f.Generic("Creating the array", "the host could not create it");
            return f.Fail();
        }
        h_mp mp = hGethMP_AP(f.ap());
        auto* record = static_cast<ODX_VA_RESOURCE*>(IAlloc_MP(mp, sizeof(ODX_VA_RESOURCE), kName));
        if (!record) {
            // No record refers to the array yet, so it has to be destroyed by hand.
            Destr_VA(va);
            RegistErr_AP(f.ap(), odx::kErrOutOfMemory, kName);
            return f.Fail();
        }
        *record = ODX_VA_RESOURCE{va, mp, {0, 0}, 1.0};
        int32_t handle = AddResource_VXX(vxx, record, VXX_RES_VA, VXXResVA, 0);
        if (!handle) {
            // The script did not take the record, so array and record are released here.
            VXXResVA(record);
            f.Generic("Registering the array with the script", "the script refused the resource");
            return f.Fail();
        }
        return handle;
    }, 0);
}

int32_t iAddMapExtension2_ODX(h_vxx vxx, int32_t* db, int32_t* view, int32_t* x, int32_t* y,
                              int32_t* line, int32_t* fid) {
    constexpr const char* kName = "iAddMapExtension2_ODX";
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        if (!f.Present(db, "Database handle") || !f.Present(view, "View handle") ||
            !f.Present(x, "X VV handle") || !f.Present(y, "Y VV handle") ||
            !f.Present(line, "Line VV handle") || !f.Present(fid, "Fiducial VV handle"))
            return f.Rejected();
        h_mview mview;
        h_vv vx, vy, vline, vfid;
        h_db database;
        if (!f.Resolve(view, VXX_RES_MVIEW, "MVIEW Handle", &mview) ||
            !f.Resolve(x, VXX_RES_VV, "X VV Handle", &vx) ||
            !f.Resolve(y, VXX_RES_VV, "Y VV Handle", &vy) ||
            !f.Resolve(line, VXX_RES_VV, "Line VV Handle", &vline) ||
            !f.Resolve(fid, VXX_RES_VV, "Fiducial VV Handle", &vfid) ||
            !f.Resolve(db, VXX_RES_DB, "Database handle", &database))
            return f.Rejected();
        char name[1024];
        std::snprintf(name, sizeof name, "%s", szGetName_DB(database, 0));
        // The map link comes first; if it fails, the database link is not attempted.
        if (sCreate_LFMAPEXT(f.ap(), mview, name, vx, vy, vline, vfid) != 0) return f.Fail();
        if (sCreate_LFDBEXT(f.ap(), database) != 0) return f.Fail();
        return 0;
    });
}

int32_t iAddDbExtension_ODX(h_vxx vxx, int32_t* db) {
    constexpr const char* kName = "iAddDbExtension_ODX";
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        // The pointer is tested before it is read, so a null one goes on to Resolve, while a
        // handle value of zero fails at once.
        if (db && *db == 0) return f.Fail();
        h_db database;
        if (!f.Resolve(db, VXX_RES_DB, "DB: Target database handle", &database))
            return f.Rejected();
        sCreate_ODXDBEXT(f.ap(), database);  // a refusal is registered by the host
        return 0;
    });
}

int32_t iAddMapExtension_ODX(h_vxx vxx, const char* map) {
    constexpr const char* kName = "iAddMapExtension_ODX";
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        h_map m = hCreat_MAP(f.ap(), map, MAP_WRITE_OLD);
        if (!m) return f.Fail();
        h_mview view = hCreat_MVIEW(m, "Data", MVIEW_WRITE_OLD);
        if (!view) {
            // From here each way out has to close the map explicitly, as no holder object does it.
            Destr_MAP(m);
            return f.Fail();
        }
        sCreate_ODXMAPEXT(f.ap(), view, map);
        // The view is closed before the map it belongs to is saved and destroyed. The save status
        // is kept in a local so that the map is destroyed whether or not saving worked.
        Destr_MVIEW(view);
        const int16_t saved = sSave_MAP(m);  // the map file now carries the object
        Destr_MAP(m);
        return saved == 0 ? 0 : f.Fail();
    });
}

int32_t iInpInfo_GUI_ODX(h_vxx vxx) {
    // Declared outside RunEntry, so the module's resources stay installed until the whole step has
    // returned, and the caller's are restored afterwards.
    CSordilexInstanceSwitcher guard;
    return odx::RunEntry(vxx, "iInpInfo_GUI_ODX", kModule, odx::RunInfoStep);
}

int32_t iInpSensorParams_GUI_ODX(h_vxx vxx) {
    CSordilexInstanceSwitcher guard;
    return odx::RunEntry(vxx, "iInpSensorParams_GUI_ODX", kModule, odx::RunSensorStep);
}

int32_t iBinSite_DB_ODX(h_vxx vxx, const char* site, double* size, double* anomaly) {
    constexpr const char* kName = "iBinSite_DB_ODX";
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        if (!f.Present(site, "Site database name") || !f.Present(size, "Window size") ||
            !f.Present(anomaly, "Anomaly window"))
            return f.Rejected();
        char name[1040];
        ODXCopyText(name, sizeof name, site);
        // The two sizes are read through their pointers only after the checks above have accepted
        // them.
        if (sODXBinSite_DB(vxx, name, *size, *anomaly) != 0) return f.Fail();
        return 0;
    });
}

int32_t iLagCorrect_VV_ODX(h_vxx vxx, int32_t* x, int32_t* y, double* distance) {
    constexpr const char* kName = "iLagCorrect_VV_ODX";
    ASSERT_SYS(vxx != nullptr);
    // Still needed after the assertion, in case that returns: RunEntry is not entered without a
    // context.
    if (!vxx) return 1;
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        if (!f.Present(x, "X VV handle") || !f.Present(y, "Y VV handle")) return f.Rejected();
        // A missing distance and the dummy value are refused alike; zero and negative distances
        // pass on to the correction.
        if (!distance || *distance == GS_R8DM) {
            Assert_VXX(vxx, kName, "Distance Value");
            return f.Rejected();
        }
        h_vv vx, vy;
        if (!f.Resolve(x, VXX_RES_VV, "X VV Handle", &vx) ||
            !f.Resolve(y, VXX_RES_VV, "Y VV Handle", &vy))
            return f.Rejected();
        // Returns a plain 1 instead of f.Fail(), which would end the script call.
        return sLagCorrect_VV(f.ap(), vx, vy, *distance) != 0 ? 1 : 0;
    });
}

int32_t iPrioritize_GUI_ODX(h_vxx vxx, const char* database, int32_t* lineMode) {
    CSordilexInstanceSwitcher guard;
    return odx::RunEntry(vxx, "iPrioritize_GUI_ODX", kModule, [&](odx::EntryFrame& f) {
        return odx::RunPrioritize(f, database, lineMode);
    });
}

// A later call replaces the earlier function, and null switches the callback off.
void vSetAddReviewDestroyerODX(ODX_DESTROY_WINDOW destroy) { g_destroy_window = destroy; }

void ODXDestroyAddReview_GUI(void* object) {
    if (object && g_destroy_window) g_destroy_window(object);
}

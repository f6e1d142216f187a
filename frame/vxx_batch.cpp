// The batch-fitting entry points in the common frame: the handles, the instance's parameters and
// the site's extent, the batch, and the release of the instance on every way out.
#include "frame/vxx_batch.h"

#include "frame/odx_entry.h"
#include "frame/odx_param_keys.h"
#include "frame/vexocsordilex.h"
#include "host/du.h"
#include "host/vv.h"
#include "ordilexutil/odxbatch.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>

namespace {

using namespace odx::keys;

constexpr const char* kModule = "vxx_ordilex";

// Releases the current analysis instance (variant A) once: explicitly at the end of the work, or
// when the scope is left another way (an exception).
class InstanceRelease {
public:
    explicit InstanceRelease(h_vxx vxx) : vxx_(vxx) {}
    ~InstanceRelease() {
        if (!done_) Release();
    }
    InstanceRelease(const InstanceRelease&) = delete;
    InstanceRelease& operator=(const InstanceRelease&) = delete;
    // False when the instance keys could not be read (the count is then taken as 0).
    bool Release() {
        done_ = true;
        int32_t count = 0, current = 0;
        const bool read = sGetLongINI_VXX(vxx_, ODX_GROUP, "NUMORDILEXINSTANCES", &count) == 0 &&
                          sGetLongINI_VXX(vxx_, ODX_GROUP, "CURRINSTANCE", &current) == 0;
        ReleaseInstanceODX(vxx_, read ? count : 0);
        return read;
    }

private:
    h_vxx vxx_;
    bool done_ = false;
};

int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Step 3: the site's X/Y extent into the record and the workspace, and the window sizes.
bool LoadExtent(h_vxx vxx, h_db site, STRUCT_ODXEXTENT& e) {
    e = STRUCT_ODXEXTENT{};
    if (sRangeXY_DU(site, &e.dataMinX, &e.dataMinY, &e.dataMaxX, &e.dataMaxY) != 0) return false;
    vSetParamDoubleBothODX(vxx, "MIN_DATA_X", e.dataMinX);
    vSetParamDoubleBothODX(vxx, "MIN_DATA_Y", e.dataMinY);
    vSetParamDoubleBothODX(vxx, "MAX_DATA_X", e.dataMaxX);
    vSetParamDoubleBothODX(vxx, "MAX_DATA_Y", e.dataMaxY);
    e.windowSize = e.anomalyWindow = GS_R8DM;
    sGetDoubleINI_VXX(vxx, ODX_GROUP, "WINDOWSIZE", &e.windowSize);
    sGetDoubleINI_VXX(vxx, ODX_GROUP, "ANOMALYWINDOW", &e.anomalyWindow);
    return true;
}

// The keys of the orientation channels.
void LoadOrientation(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    GetText(vxx, "PITCH", p.pitch);
    GetText(vxx, "ROLL", p.roll);
    GetText(vxx, "YAW", p.yaw);
}

// The EM61 family's keys: a single sensor's, or a towed array's with its coil channel and
// geometry when it has more than one coil.
void LoadEM61(h_vxx vxx, STRUCT_ODXPARAMS& p, bool array) {
    LoadOrientation(vxx, p);
    if (!array) GetText(vxx, "COILCHAN", p.coilChan);
    GetLong(vxx, "FITFLAG", &p.fitFlag);
    GetDouble(vxx, "COILSEP", &p.coilSep);
    GetDouble(vxx, "COILHEIGHT", &p.coilHeight);
    if (!array) GetLong(vxx, "ORIENTATION", &p.orientation);
    GetLong(vxx, "COILSIZE", &p.coilSize);
    GetLong(vxx, "NCOILS", &p.nCoils);
    p.coilSize = lValidCoilSizeODX(p.coilSize);
    p.nCoils = lValidNumCoilsODX(p.nCoils);
    if (array && p.nCoils > 1) {
        GetText(vxx, "COILCHAN", p.coilChan);
        LoadCoilOffsets(vxx, p);
    }
}

// Step 4: the sensor type's keys, then the sensor channels.
void LoadSensor(h_vxx vxx, STRUCT_ODXPARAMS& p, bool array) {
    const int32_t t = p.sensorType;
    const bool em61 = t == 1 || t == 2 || t == 12;
    if (em61) {
        LoadEM61(vxx, p, array);
    } else if (!array && t == 0) {
        LoadMagnetometerKeys(vxx, p);
    } else if (!array) {
        LoadOrientation(vxx, p);
        GetLong(vxx, "ORIENTATION", &p.orientation);
        GetLong(vxx, "NSTARTMODELS", &p.nStartModels);
        GetLong(vxx, "MAXITERSTARTMODELS", &p.maxIterStartModels);
        GetLong(vxx, "MAXITERFINALMODELS", &p.maxIterFinalModels);
        GetLong(vxx, "ALLOWABLEBOUNDSVIOLATION", &p.allowableBoundsViolation);
        GetDouble(vxx, "K1K2", &p.k1k2);
        GetDouble(vxx, "PERCENTAGE", &p.percentage);
        GetText(vxx, "INVERSIONMETHOD", p.inversionMethod);
        GetLong(vxx, "NDIFFERENTMETHODS", &p.nDifferentMethods);
        p.nDifferentMethods = lValidNumDiffMethodsODX(p.nDifferentMethods);
    }
    // "SENCHAN" with the instance, then the channel's index: SENCHAN10, SENCHAN11, ...
    char base[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, base, sizeof base, "SENCHAN");
    for (int32_t k = 0; k < (em61 ? 5 : 1); ++k) {
        char key[ODX_KEY_SIZE + 16];
        std::snprintf(key, sizeof key, "%s%d", base, static_cast<int>(k));
        sGetStringINI_VXX(vxx, ODX_GROUP, key, p.senChan[k], sizeof p.senChan[k]);
    }
}

int32_t RunBatch(h_vxx vxx, const char* name, int32_t* site, int32_t* mask, int32_t* id, int32_t* x,
                 int32_t* y, bool array) {
    CSordilexInstanceSwitcher guard;
    return odx::RunEntry(vxx, name, kModule, [&](odx::EntryFrame& f) -> int32_t {
        int32_t* args[5] = {site, mask, id, x, y};
        static const char* const kWhat[5] = {"DB: Site database handle", "VV: target list Mask",
                                             "VV: target list ID", "VV: target list X coordinates",
                                             "VV: target list Y coordinates"};
        for (int32_t a = 0; a < 5; ++a)
            if (!f.Present(args[a], kWhat[a])) return f.Rejected();
        for (int32_t* a : args)
            if (*a == 0) {
                InstanceRelease(vxx).Release();
                return f.Fail();
            }
        h_db db;
        h_vv vmask, vid, vx, vy;
        if (!f.Resolve(site, VXX_RES_DB, kWhat[0], &db) ||
            !f.Resolve(mask, VXX_RES_VV, kWhat[1], &vmask) ||
            !f.Resolve(id, VXX_RES_VV, kWhat[2], &vid) ||
            !f.Resolve(x, VXX_RES_VV, kWhat[3], &vx) || !f.Resolve(y, VXX_RES_VV, kWhat[4], &vy))
            return f.Rejected();

        InstanceRelease release(vxx);
        STRUCT_ODXPARAMS p;
        InitParamsODX(&p);
        int32_t count = 0, current = 0;
        if (sGetLongINI_VXX(vxx, ODX_GROUP, "NUMORDILEXINSTANCES", &count) != 0 ||
            sGetLongINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", &current) != 0) {
            f.Generic(name,
                      "the workspace holds no analysis instance (ORDILEX "
                      "NUMORDILEXINSTANCES and CURRINSTANCE): set up the analysis first");
            release.Release();
            return f.Fail();
        }
        p.currInstance = low16(current);
        LoadCommonKeys(vxx, p);
        STRUCT_ODXEXTENT e;
        if (!LoadExtent(vxx, db, e)) {
            release.Release();
            return f.Fail();
        }
        LoadSensor(vxx, p, array);
        if (array) SetInteractive_VXX(vxx, 0);
        const int16_t status = array ? sODXBatchFitEM61ArrayVDB(vxx, db, &p, &e, vx, vy, vmask, vid)
                                     : sODXBatchFitVDB(vxx, db, &p, &e, vx, vy, vmask, vid);
        if (array) sSetLongINI_VXX(vxx, ODX_GROUP, "EM61ARRAY", 0);
        const bool released = release.Release();
        return status != 0 || !released ? f.Fail() : 0;
    });
}

}  // namespace

int32_t iLaunchAddReviewBatch_DB_ODX(h_vxx vxx, int32_t* site, int32_t* mask, int32_t* id,
                                     int32_t* x, int32_t* y) {
    return RunBatch(vxx, "iLaunchAddReviewBatch_DB_ODX", site, mask, id, x, y, false);
}

int32_t iLaunchEM61ArrayBatch_DB_ODX(h_vxx vxx, int32_t* site, int32_t* mask, int32_t* id,
                                     int32_t* x, int32_t* y) {
    return RunBatch(vxx, "iLaunchEM61ArrayBatch_DB_ODX", site, mask, id, x, y, true);
}

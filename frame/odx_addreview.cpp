// iLaunchAddReview_GUI_ODX in the common frame: the instance's parameters and the window grid,
// the map extension on the map named last, and the Add/Review window opened modeless and handed
// to the host's list of legacy objects. The instance stays taken while the window lives; every
// way out before the window is open releases it.
#include "frame/odx_addreview.h"

#include "class/ext/odxmapext.h"
#include "dialogs/ordilexwindow.h"
#include "frame/odx_entry.h"
#include "frame/odx_param_keys.h"
#include "frame/vexocsordilex.h"
#include "frame/vxx_ordilex.h"
#include "host/db.h"
#include "host/map.h"
#include "host/obj.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/odxtext.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace {

using namespace odx::keys;

constexpr const char* kName = "iLaunchAddReview_GUI_ODX";
constexpr const char* kModule = "vxx_ordilex";
constexpr const char* kInit = "Initializing Add-Review GUI";

// Keeps the low 16 bits and reads them as a signed number: 65537 becomes 1 and 65535 becomes -1.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Steps 3 to 5: the sensor type, the analysis' names, the window grid and the extents. False
// for a tick count below 0 (the parameter space is corrupt).
bool LoadCommon(h_vxx vxx, STRUCT_ODXPARAMS& p, STRUCT_ODXEXTENT& e) {
    LoadCommonKeys(vxx, p);
    GetText(vxx, "STARTINDEX", p.startIndex);
    GetText(vxx, "MAP", p.map);
    GetText(vxx, "GRD", p.grd);
    int32_t* rect[4] = {&p.guiLeft, &p.guiTop, &p.guiRight, &p.guiBottom};
    const char* keys[4] = {"GUILEFT", "GUITOP", "GUIRIGHT", "GUIBOTTOM"};
    // The window rectangle is read under its plain key names, while GetText and GetLong go through
    // the instance's parameter functions.
    for (int k = 0; k < 4; ++k) sGetLongINI_VXX(vxx, ODX_GROUP, keys[k], rect[k]);
    e = STRUCT_ODXEXTENT{};
    // The dummy is a negative number, so a tick count that stays at it fails the test below
    // instead of passing as an empty grid.
    e.xTicks = e.yTicks = GS_S4DM;
    GetLong(vxx, "XTICS", &e.xTicks);
    GetLong(vxx, "YTICS", &e.yTicks);
    if (e.xTicks < 0 || e.yTicks < 0) return false;
    sGetLongINI_VXX(vxx, ODX_GROUP, "CURXTIC", &e.curXTick);
    GetLong(vxx, "CURYTIC", &e.curYTick);
    // A negative current tick is only pulled up to 0, unlike a negative tick count, which rejects
    // the whole parameter space.
    e.curXTick = std::max(e.curXTick, 0);
    e.curYTick = std::max(e.curYTick, 0);
    double* extent[8] = {&e.baseMinX, &e.baseMaxX, &e.baseMinY, &e.baseMaxY,
                         &e.dataMinX, &e.dataMaxX, &e.dataMinY, &e.dataMaxY};
    // Paired by position with the pointers above, so a name and its field must be moved together.
    const char* names[8] = {"MIN_BASE_X", "MAX_BASE_X", "MIN_BASE_Y", "MAX_BASE_Y",
                            "MIN_DATA_X", "MAX_DATA_X", "MIN_DATA_Y", "MAX_DATA_Y"};
    for (int k = 0; k < 8; ++k) {
        *extent[k] = GS_R8DM;
        GetDouble(vxx, names[k], extent[k]);
    }
    e.windowSize = e.anomalyWindow = GS_R8DM;
    vGetParamDoubleFallbackODX(vxx, "WINDOWSIZE", &e.windowSize);
    vGetParamDoubleFallbackODX(vxx, "ANOMALYWINDOW", &e.anomalyWindow);
    // Replaces the SEARCHRADIUS that LoadCommonKeys has read: an anomaly window of 10 gives a
    // radius of 5. The order matters, as loading the common keys later would undo this.
    p.searchRadius = e.anomalyWindow / 2;
    return true;
}

void LoadOrientation(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    GetText(vxx, "PITCH", p.pitch);
    GetText(vxx, "ROLL", p.roll);
    GetText(vxx, "YAW", p.yaw);
    GetLong(vxx, "ORIENTATION", &p.orientation);
}

// Step 7: the sensor type's keys, then the sensor channels.
void LoadSensor(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    // Three families are told apart: 0 is the magnetometer, 1, 2 and 12 share the coil keys, and
    // every other value takes the last branch with the inversion keys.
    const int32_t t = p.sensorType;
    const bool em61 = t == 1 || t == 2 || t == 12;
    if (t == 0) {
        LoadMagnetometerKeys(vxx, p);
    } else if (em61) {
        LoadOrientation(vxx, p);
        GetLong(vxx, "FITFLAG", &p.fitFlag);
        GetDouble(vxx, "COILSEP", &p.coilSep);
        GetDouble(vxx, "COILHEIGHT", &p.coilHeight);
        GetLong(vxx, "COILSIZE", &p.coilSize);
        GetLong(vxx, "NCOILS", &p.nCoils);
        // Both values are validated before use because nCoils decides whether the offsets are read
        // and bounds the loop in LoadCoilOffsets. Three coils read the numeric keys "1" to "9",
        // the last coil taking "7", "8" and "9".
        p.coilSize = lValidCoilSizeODX(p.coilSize);
        p.nCoils = lValidNumCoilsODX(p.nCoils);
        if (p.nCoils > 1) {
            GetText(vxx, "COILCHAN", p.coilChan);
            LoadCoilOffsets(vxx, p);
        }
    } else {
        LoadOrientation(vxx, p);
        GetLong(vxx, "NSTARTMODELS", &p.nStartModels);
        GetLong(vxx, "MAXITERSTARTMODELS", &p.maxIterStartModels);
        GetLong(vxx, "MAXITERFINALMODELS", &p.maxIterFinalModels);
        GetLong(vxx, "ALLOWABLEBOUNDSVIOLATION", &p.allowableBoundsViolation);
        GetDouble(vxx, "K1K2", &p.k1k2);
        GetDouble(vxx, "PERCENTAGE", &p.percentage);
        GetText(vxx, "INVERSIONMETHOD", p.inversionMethod);
        // With another method the count keeps the 0 that InitParamsODX gave it.
        if (bODXSameText(p.inversionMethod, "PELIDORAX")) {
            GetLong(vxx, "NDIFFERENTMETHODS", &p.nDifferentMethods);
            p.nDifferentMethods = lValidNumDiffMethodsODX(p.nDifferentMethods);
        }
    }
    char base[ODX_KEY_SIZE];
    // The instance goes into the base name first and the channel number is appended after it, the
    // reverse of the sort slots in odx_prioritize.cpp. Only types 1, 2 and 12 read five channels;
    // the others read channel 0 alone.
    sSetParamNameODX(vxx, base, sizeof base, "SENCHAN");
    for (int32_t k = 0; k < (em61 ? 5 : 1); ++k) {
        char key[ODX_KEY_SIZE + 16];
        std::snprintf(key, sizeof key, "%s%d", base, static_cast<int>(k));
        sGetStringINI_VXX(vxx, ODX_GROUP, key, p.senChan[k], sizeof p.senChan[k]);
    }
}

// Step 8: an EM63 analysis needs an array channel of at least 26 time gates.
bool EM63ChannelFits(h_db db, const STRUCT_ODXPARAMS& p) {
    if (p.sensorType != ODX_SENSOR_EM63) return true;
    // Without a database the symbol stays NULLSYMB and the width 0, so an EM63 analysis is
    // refused, while the other sensor types have already passed above. A channel of 25 gates fails
    // and one of 26 passes.
    const DB_SYMB chan = db ? hFindSymb_DB(db, p.senChan[0], DB_SYMB_CHAN) : NULLSYMB;
    int32_t width = 0;
    if (chan != NULLSYMB) sGetInfoSymb_DB(db, chan, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
    return width >= ODX_EM63_GATES_UBC;
}

// Step 10: the module's map extension on the view "Data" of the map named last.
bool AttachMapExtension(h_ap ap, const char* map) {
    // An empty map name, a map that does not open and a missing view all end in a null view, which
    // is the one failure the caller sees.
    h_map m = map && *map ? hCreat_MAP(ap, map, MAP_WRITE_OLD) : nullptr;
    h_mview view = m ? hCreat_MVIEW(m, "Data", MVIEW_WRITE_OLD) : nullptr;
    if (view) sCreate_ODXMAPEXT(ap, view, map);
    // The view goes before the map it was opened on.
    Destr_MVIEW(view);
    Destr_MAP(m);
    // The handle is already destroyed here; it is only compared with null to tell whether the view
    // had been opened.
    return view != nullptr;
}

// Reads the instance count afresh instead of taking it from the caller, so it also works before
// the launch has read the count, as when the database handle is rejected.
void Release(h_vxx vxx) {
    int32_t count = 0;
    sGetLongINI_VXX(vxx, ODX_GROUP, "NUMORDILEXINSTANCES", &count);
    ReleaseInstanceODX(vxx, count);
}

}  // namespace

int32_t iLaunchAddReview_GUI_ODX(h_vxx vxx, int32_t* site, const char* map,
                                 const char* extension_map) {
    // Constructed outside RunEntry, so it is still in force while the frame turns an exception
    // into a host error.
    CSordilexInstanceSwitcher guard;
    return odx::RunEntry(vxx, kName, kModule, [&](odx::EntryFrame& f) -> int32_t {
        // The project is first used at the very end, for the legacy object, but is checked before
        // anything is opened.
        auto* project = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ"));
        if (!project) {
            SetParmS_AP(f.ap(), "%1", "ProjectOBJ");
            SetParmS_AP(f.ap(), "%2", "the script has no project object");
            RegistErr_AP(f.ap(), odx::kErrNoContext, kName);
            return f.Fail();
        }
        h_db db = nullptr;
        // A missing address or a zero handle is accepted and leaves db null; only a non-zero
        // handle that does not resolve is an error. Assert_VXX has described that one already,
        // hence Rejected and not Fail.
        if (site && *site && !f.Resolve(site, VXX_RES_DB, "DB: Site database handle", &db)) {
            Release(vxx);
            return f.Rejected();
        }
        STRUCT_ODXPARAMS p;
        InitParamsODX(&p);
        int32_t count = 0, current = 0;
        if (sGetLongINI_VXX(vxx, ODX_GROUP, "NUMORDILEXINSTANCES", &count) != 0 ||
            sGetLongINI_VXX(vxx, ODX_GROUP, "CURRINSTANCE", &current) != 0) {
            f.Generic(kInit,
                      "the workspace holds no analysis instance (ORDILEX "
                      "NUMORDILEXINSTANCES and CURRINSTANCE): set up the analysis first");
            return f.Fail();
        }
        // InitParamsODX leaves this field unset, so it has to be filled here.
        p.currInstance = low16(current);
        STRUCT_ODXEXTENT e;
        if (!LoadCommon(vxx, p, e)) {
            Release(vxx);
            f.Generic(kInit,
                      "the parameter space seems corrupt.  Please clear the parameters dan "
                      "try again.");
            return f.Fail();
        }
        LoadSensor(vxx, p);
        if (!EM63ChannelFits(db, p)) {
            Release(vxx);
            f.Generic("Loading the data channel ", " it must be an array of at simension 26.");
            return f.Fail();
        }
        // Only the first letter counts here, in either case; any other text, also an empty one,
        // selects UBC. LoadSensor compares the whole word instead.
        const uint8_t method = (p.inversionMethod[0] == 'P' || p.inversionMethod[0] == 'p')
                                   ? ODX_EM63_PELIDORAX
                                   : ODX_EM63_UBC;
        // The nothrow form returns null when memory runs out, so that case reaches the cleanup
        // below instead of RunEntry's handler.
        std::unique_ptr<COrdilexwindow> w(new (std::nothrow)
                                              COrdilexwindow(vxx, db, map, nullptr, method));
        if (!w || w->ErrorFlag()) {
            // The window is destroyed before its instance is given back, an order that the later
            // failure paths keep too.
            w.reset();
            Release(vxx);
            // An error that is already registered is more specific and is left to stand alone.
            if (sNumErrors_AP(f.ap()) == 0) f.Generic(kInit, "unable to allocated class memory");
            return f.Fail();
        }
        if (!AttachMapExtension(f.ap(), extension_map)) {
            w.reset();
            Release(vxx);
            return f.Fail();
        }
        w->LoadWorkspaceSettings(p, e);
        // The script's interactive state is saved, switched off while the window is created, and
        // put back before the result is examined, so a failed opening restores it as well.
        const bool interactive = sInteractive_VXX(vxx) != 0;
        w->SetInteractive(interactive);
        SetInteractive_VXX(vxx, 0);
        // Evaluated left to right: the window's state is asked for only once Create has succeeded.
        const bool opened = w->Create(nullptr) && w->Initialised() && !w->ErrorFlag();
        SetInteractive_VXX(vxx, interactive ? 1 : 0);
        if (!opened) {
            // A failed initialisation fails the call; the line-break dialog's Cancel ends it.
            const bool failed = w->ErrorFlag() != 0;
            // The error flag had to be copied before this, since the window no longer exists
            // afterwards. A cancelled opening returns 0 and lets the script go on.
            w.reset();
            Release(vxx);
            return failed ? f.Fail() : 0;
        }
        // From here on the instance is no longer released by this function: the window receives
        // the releaser, and calling Release here as well would give the instance back while the
        // window is still in use.
        vSetAddReviewDestroyerODX(ODXDeleteAddReviewWindow);
        w->SetReleaser(vReleaseInstanceINIODX);
        // Gives up the unique_ptr's ownership, because the window must outlive this call;
        // ODXDestroyAddReview_GUI is handed to the host as its destroy callback.
        COrdilexwindow* window = w.release();
        window->SetLegacy(IOBJ::hCreatLegacy_OBJ(f.ap(), project, "Add/Review Targets", window,
                                                 ODXDestroyAddReview_GUI));
        window->ShowWindow(SW_SHOW);
        return 0;
    });
}

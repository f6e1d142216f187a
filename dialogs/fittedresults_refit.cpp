// The fitted-results dialog's refit: the target's readings from the subset database, its anomaly
// polygons applied, the fit of its sensor type, and the record, data, model and residual written
// back; the polygon that masks it, the trend removed from its data, and the cluster it is split
// into.
#include "dialogs/fittedresults.h"

#include "dialogs/odxmultitarget.h"
#include "dialogs/odxreview.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/img.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/screen.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kModule = "fittedresults";
constexpr const char* kRefit = "CFittedResults::OnRefit";

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void residuals(const double* data, const double* model, double* residual, int64_t n) {
    // A dummy on either side gives a dummy residual, so a masked reading never turns into a large
    // false difference. Data 12.5 against model 10.0 gives 2.5.
    for (int64_t i = 0; i < n; ++i)
        residual[i] = data[i] == GS_R8DM || model[i] == GS_R8DM ? GS_R8DM : data[i] - model[i];
}

}  // namespace

// What one refit carries from step to step.
struct CFittedResults::RefitData {
    // Filled by sFindFitChans, then used with nLock both to read the target and to write its
    // record back.
    DB_SYMB table[ODX_FIT_CHAN_TABLE];
    int32_t nLock = 0;
    // Starts at -1 so that a lookup which sets nothing still reads as "not found" in OnRefit.
    int32_t row = -1;
    int32_t number = 0;  // the target's identifier number (its subset lines)
    // Taken from the target database, not the subset, and handed to each of the fits.
    double factor = 1.0;
    // Stays a dummy when there is no FIXED_Z channel or its value cannot be read. Only the EM61
    // branch of FitTarget uses it, as the record's pickZ.
    double fixedZ = GS_R8DM;
    std::string site, xChan, yChan, altChan, idChan;
    ODX_FITTARGET found;
    std::vector<int32_t> sensorOf;  // the sensor channel of each data column
    std::vector<double> residual;   // the data columns' layout
};

// --- Refit ---------------------------------------------------------------------------------------

void CFittedResults::OnRefit() {
    STACK_FRAME(kRefit, kModule);
    Begin();
    RefitData d;
    odx::ScopedDB db(hGetFitDB());
    if (!db.get()) return ShowErrors();
    d.site = GetText(Key("VDB").c_str());
    d.xChan = GetText(Key("XCHAN").c_str());
    d.yChan = GetText(Key("YCHAN").c_str());
    d.altChan = GetText(Key("ALTCHAN").c_str());
    d.idChan = GetText(Key("TARGETID").c_str());
    // The instance's own identifier channel wins; the dialog's setting fills in when that key is
    // empty.
    if (d.idChan.empty()) d.idChan = m_set.idChan;
    if (sFindFitChans(m_hAP, db.get(), nullptr, d.table, m_lSensorType, d.xChan.c_str(),
                      d.yChan.c_str(), d.idChan.c_str(), "Mask") != 0)
        return ShowErrors();
    d.nLock = lODXGetNumFitChans(m_lSensorType);
    // Cleared to empty names with three entries beyond the sensor count, so 4 sensors give 7
    // entries. FitTarget skips the names that are still empty.
    m_sensors.assign(size_t(m_lNumSensors) + 3, L"");
    sGetSensorStringsODX(m_hINI, m_lNumSensors, m_sensors.data(), m_sInstance);
    // A selection in the dialog replaces the current target. Without one the previous target is
    // refitted, and only when both are empty does the refit stop with error 13.
    if (!SelectedID().empty()) m_strCurID = SelectedID();
    if (m_strCurID.empty()) {
        ODXRegistUserErr(m_hAP, 13, kRefit, m_strCurID.c_str());
        return ShowErrors();
    }
    // The number, not the text identifier, is what WriteRefit passes on when it writes the subset
    // columns.
    if (sGetIDNumber(m_hAP, m_strCurID.c_str(), &d.number) != 0) return ShowErrors();
    sSetIDValPly(nullptr);
    // The magnetic fit takes all three field parameters. A total field below 1.0 counts as
    // undefined too, so a stored 0 is refused like a dummy; the dialog then closes as cancelled.
    if (m_lSensorType == ODX_SENSOR_MAG &&
        (m_set.declination == GS_R8DM || m_set.inclination == GS_R8DM ||
         m_set.totalField == GS_R8DM || m_set.totalField < 1.0)) {
        MessageBox(
            L"Unable to refit the Target, one of the geomagnetic field parameters is "
            L"undefined.");
        return Close(ODX_FR_CLOSED_CANCEL);
    }
    const DB_SYMB line = hFindSymb_DB(db.get(), m_set.group.c_str(), DB_SYMB_LINE);
    DB_SYMB found = NULLSYMB;
    sODXGetFitIDOffset_DB(m_hAP, db.get(), m_set.group.c_str(), d.idChan.c_str(),
                          m_strCurID.c_str(), &found, &d.row);
    // Both are needed from here on: the group's line to read FIXED_Z, and the row to read that
    // value and later to write the record.
    if (line == NULLSYMB || d.row < 0) {
        ODXRegistUserErr(m_hAP, 9, kRefit, m_strCurID.c_str(), m_set.group.c_str());
        return ShowErrors();
    }
    const DB_SYMB fixed = hFindSymb_DB(db.get(), "FIXED_Z", DB_SYMB_CHAN);
    // The channel is optional. One value is read, at the target's row, and a failed lock or read
    // is passed over without an error.
    if (fixed != NULLSYMB) {
        odx::ScopedVV v(GS_DOUBLE, 0);
        odx::ScopedLocks locks(db.get());
        if (locks.Lock(fixed, DB_LOCK_READONLY) &&
            sReadDataAt_DB(db.get(), line, fixed, v, d.row, 1) == 0)
            d.fixedZ = dGetE_VV(v, 0);
    }
    SetBothLong("TARGETINDEX", d.row);
    SetBoth("TARGETIDVAL", m_strCurID.c_str());
    SetBoth("TARGETIDVALPLY", GetText("TARGETIDVALPLY").c_str());
    const int16_t units = sODXdGetConversionFactorVDB(m_hINI, db.get(), &d.factor);
    // The nonzero status doubles as the number of the error that is registered.
    if (units != 0) {
        ODXRegistUserErr(m_hAP, units, kRefit, "X", "Fit");
        return ShowErrors();
    }
    // Kept in the member because RefitCluster and WriteRefit take the subset's name from there.
    m_strSubsetDB = GetText(Key("SUBSETVDB").c_str());
    odx::ScopedDB subset(hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
    if (!subset.get()) return ShowErrors();
    double subsetFactor = 1.0;
    // A mismatch only warns: the refit goes on with the target database's factor. The comparison
    // is exact, and it is skipped when the subset's own factor cannot be obtained.
    if (sODXdGetConversionFactorVDB(m_hINI, subset.get(), &subsetFactor) == 0 &&
        subsetFactor != d.factor)
        MessageBox(L"Mismatched units.  Please check the subset and the Target databases.");
    // A target marked as multiple leaves the single-target path here. The subset is closed before
    // the other dialog is given its name, and nothing below runs for it.
    if (IsDlgButtonChecked(ODX_FR_MULTIPLE) == BST_CHECKED) {
        subset.Close();
        RefitCluster(db.get(), d.row);
        return ShowErrors();
    }
    const int16_t status = sODXGetFitVector_DB(
        m_hAP, m_hINI, subset.get(), db.get(), m_lSensorType, m_set.group.c_str(), d.idChan.c_str(),
        m_strCurID.c_str(), GS_R8DM, GS_R8DM, GS_R8DM, d.table, d.nLock, m_sensors.data(),
        m_lNumSensors, d.altChan.c_str(), m_set.coilChan.c_str(), true, m_pWindowData.get(),
        &d.found);
    if (status != 0) {
        // Statuses 4, 8 and 50 are error numbers in their own right; the others are reported as 6.
        // A status of 3 is therefore shown as error 6.
        const int32_t error = status == 4 || status == 8 || status == 50 ? status : 6;
        ODXRegistUserErr(m_hAP, error, kRefit, m_strCurID.c_str());
        return ShowErrors();
    }
    // The read can succeed and still give a record with a zero mask. That ends the refit before
    // anything is fitted or written.
    if (d.found.record.mask == 0) {
        MessageBox(L"Unable to refit the Target.");
        return ShowErrors();
    }
    // The fit works on the readings already in m_pWindowData, so the subset need not stay open;
    // WriteRefit opens it again to store the results.
    subset.Close();
    bool fitted;
    {
        // The inner block ends the wait cursor as soon as the fit returns, before the results are
        // written and displayed.
        CWaitCursor wait;
        fitted = FitTarget(d);
    }
    // Results are written only after a usable fit, which includes some that carry an error code;
    // ShowErrors runs either way.
    if (fitted) WriteRefit(db.get(), d);
    ShowErrors();
}

// The target's exclusion and inclusion polygons on its readings, then the fit of its sensor type.
bool CFittedResults::FitTarget(RefitData& d) {
    ODX_TARGETBLOCK& b = *m_pWindowData;
    STRUCT_FITRECORD& r = d.found.record;
    // Columns are spaced by capacity, not by count. With a capacity of 500 and a width of 1, the
    // second residual column starts at 500 even if only 120 readings are in use.
    const int32_t n = b.count, cap = b.capacity, w = b.width;
    // The data columns are the sensor channels the fit used, in sensor order.
    d.sensorOf.clear();
    // Stops once each data column has its sensor. If only the second and third of four sensors
    // were modelled, sensorOf becomes {1, 2}: the position is the column, the value the sensor
    // channel.
    for (int32_t c = 0; c < m_lNumSensors && int32_t(d.sensorOf.size()) < b.nData; ++c) {
        const std::string name = ODXUTF8FromWide(m_sensors[size_t(c)]);
        if (name.empty()) continue;
        // Magnetic and EM63 targets take each named sensor. For the other types a sensor counts
        // only if its name is among the modelled ones.
        bool used = m_lSensorType == ODX_SENSOR_MAG || m_lSensorType == ODX_SENSOR_EM63;
        for (const std::string& m : m_modelled)
            used = used || bODXSameText(m.c_str(), name.c_str());
        if (used) d.sensorOf.push_back(c);
    }
    // The EM61 branch reads sensorOf[0] without a further test, so an empty map must not get past
    // this point.
    if (d.sensorOf.empty()) {
        ODXRegistUserErr(m_hAP, 10, kRefit, m_strLine.c_str());
        return false;
    }
    const std::string ply = GetText("TARGETIDVALPLY");
    // Masking has to come before the fit so that the polygons decide which readings it sees. The
    // polygon identifier is preferred, and the current target's own is used when that is empty.
    if (sMaskAnomPlyODX(m_hAP, m_hINI, ODXBlockX(b), ODXBlockY(b), ODXBlockData(b, 0), b.nData, n,
                        cap, w, d.site.c_str(), m_strTargetDB.c_str(), m_set.group.c_str(),
                        ply.empty() ? m_strCurID.c_str() : ply.c_str()) != 0)
        return false;
    // Starts as dummies, so what a fit does not fill is stored as missing rather than zero. The
    // max keeps at least one column.
    d.residual.assign(size_t(std::max(b.nData, 1)) * size_t(cap) * size_t(w), GS_R8DM);
    const double *x = ODXBlockX(b), *y = ODXBlockY(b), *z = ODXBlockZ(b);
    // The magnetic fit uses the first data and model columns only, so one residual column is
    // computed.
    if (m_lSensorType == ODX_SENSOR_MAG) {
        if (sKMTCMagFit_3D(m_hAP, n, x, y, z, ODXBlockData(b, 0), ODXBlockModel(b, 0),
                           m_set.inclination, m_set.declination, m_set.totalField, &r,
                           d.factor) != 0)
            return false;
        residuals(ODXBlockData(b, 0), ODXBlockModel(b, 0), d.residual.data(), n);
        return true;
    }
    if (m_lSensorType == ODX_SENSOR_EM63) {
        // The buffers grow with the gates per reading: for w = 4 and n = 100, work holds 15 * 100
        // + 1 = 1501 values and packed 401. The extra element keeps them from being empty when n
        // is 0.
        std::vector<double> work(size_t(3 * w + 3) * size_t(n) + 1), packed(size_t(n) * w + 1);
        std::vector<int32_t> mask(size_t(n) + 1);
        const std::string name = ODXUTF8FromWide(m_sensors[0]);
        const int16_t s = sFitEM63TargetDB_ODX(
            m_hAP, n, 0, w, name.c_str(), x, y, z, ODXBlockData(b, 0), ODXBlockModel(b, 0),
            d.residual.data(), work.data(), packed.data(), mask.data(), m_set.em63Settings,
            m_set.em63Settings, &r, m_set.em63Method, d.factor);
        // A fit that ends out of place is still accepted; its code stays in the record and is
        // stored with the result.
        return s == 0 || r.error == ODX_FIT_OUT_OF_PLACE;
    }
    // EM61 family: one or two receivers of the channels the target's fit used.
    const bool two = d.sensorOf.size() >= 2;
    const bool upper = !two && d.sensorOf[0] == 0;
    const int16_t flags = two ? 3 : upper ? 1 : 2;
    // The scratch column takes the model of a receiver that has no column in the block.
    std::vector<double> work(6 * size_t(cap) + 1), scratch(size_t(cap) + 1);
    double* m0 = ODXBlockModel(b, 0);
    double* m1 = two ? ODXBlockModel(b, 1) : scratch.data();
    const double* o1 = ODXBlockData(b, 0);
    // With one receiver both data pointers share its column, so the fit is still given a valid
    // second pointer.
    const double* o2 = two ? ODXBlockData(b, 1) : o1;
    // A lone receiver with flags 2 is the fit's second model, yet its values must land in the
    // block's first model column. The two targets are therefore swapped, and the unused first
    // model goes to scratch.
    double* model1 = flags == 2 ? scratch.data() : m0;
    double* model2 = flags == 2 ? m0 : m1;
    // Must be set before either fit below is called, since both take the record.
    r.pickZ = d.fixedZ;
    int16_t s;
    // The array fit needs more than one coil and a coil number for each reading; otherwise the
    // single-coil fit runs. It is given a copy of the coil numbers, so the block keeps its own.
    if (m_set.nCoils > 1 && b.coil) {
        std::vector<int32_t> coils(b.coil, b.coil + n);
        s = sKMTCEMARRFit_3D(m_hAP, n, 0, x, y, z, ODXBlockOrientation(b, 0),
                             ODXBlockOrientation(b, 1), ODXBlockOrientation(b, 2), o1, o2, model1,
                             model2, work.data(), m_set.coilSize, m_lSensorType, &r, m_set.nCoils,
                             coils.data(), &m_set.coils, flags, d.factor);
    } else {
        s = sKMTCEMFit_3D(m_hAP, n, 0, x, y, z, ODXBlockOrientation(b, 0),
                          ODXBlockOrientation(b, 1), ODXBlockOrientation(b, 2), o1, o2, model1,
                          model2, work.data(), m_set.coilSize, m_lSensorType, &r, 0, nullptr, flags,
                          d.factor);
    }
    // Status 1 stops without registering an error here. Status 4 is registered and stops as well.
    // Other failures are registered but keep the fit, with the negated status in the record, so 3
    // is stored as -3.
    if (s == 1) return false;
    if (s != 0) {
        ODXRegistEMFitFailure(m_hAP, kRefit, s, &r);
        if (s == 4) return false;
        r.error = -s;
    }
    // The step of cap alone relies on a width of 1, where it equals the cap * w that WriteRefit
    // uses to find the same columns.
    for (int32_t k = 0; k < b.nData; ++k)
        residuals(ODXBlockData(b, k), ODXBlockModel(b, k), d.residual.data() + size_t(k) * cap, n);
    return true;
}

// The record at the target's row, its fields and keys, the final, model and residual values of
// the fitted channels on its subset lines, then the display.
bool CFittedResults::WriteRefit(h_db db, RefitData& d) {
    ODX_TARGETBLOCK& b = *m_pWindowData;
    STRUCT_FITRECORD& r = d.found.record;
    const std::string group = GetText(Key("TARGETGROUP").c_str());
    // The record goes first: if it cannot be stored, neither the display nor the subset is
    // touched.
    if (sUpdateFitVDBODX(m_hAP, group.c_str(), m_strSubsetN.c_str(), db, d.nLock, d.table, &r,
                         m_lSensorType, 0.0, 1.0, d.row) != 0)
        return false;
    ShowRecord(r);
    SetBothLong("TARGETINDEX", d.row);
    SetBoth("TARGETIDVAL", m_strCurID.c_str());
    SetBoth("TARGETIDVALPLY", GetText("TARGETIDVALPLY").c_str());
    for (const char* k : {"FIT_X", "FITX"}) SetBoth(k, r.fitX);
    for (const char* k : {"FIT_Y", "FITY"}) SetBoth(k, r.fitY);
    // The same error code is stored as an integer under the instance's key and as a real number
    // under the plain one.
    sSetLong_INI(m_hINI, ODX_GROUP, Key("FITERROR").c_str(), r.error);
    sSetDouble_INI(m_hINI, ODX_GROUP, "FITERROR", r.error);
    // OnRefit closed the subset before the fit, so it is opened again here for writing.
    odx::ScopedDB subset(hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
    if (!subset.get()) return false;
    const int32_t n = b.count, cap = b.capacity, w = b.width;
    // Two indexes run together: k picks the column in the block, c the sensor name and the number
    // in the keys. With sensorOf {1, 2}, column 0 is written under sensor 1's names.
    for (size_t k = 0; k < d.sensorOf.size(); ++k) {
        const int32_t c = d.sensorOf[k];
        const std::string name = ODXUTF8FromWide(m_sensors[size_t(c)]);
        const std::string idx = std::to_string(c);
        // The "_final" values come from the block after FitTarget applied the polygons, so they
        // are the readings the fit used, not the raw ones.
        const std::pair<std::string, const double*> columns[] = {
            {name + "_final", ODXBlockData(b, int32_t(k))},
            {name + "_model", ODXBlockModel(b, int32_t(k))},
            {name + "_residual", d.residual.data() + k * size_t(cap) * size_t(w)}};
        for (const auto& [chan, values] : columns) {
            // More than one value per reading calls for the overload that takes the width.
            const int16_t s =
                w > 1
                    ? sUpdateSubVDBODX(m_hAP, subset.get(), values, n, w, d.number, 0, chan.c_str())
                    : sUpdateSubVDBODX(m_hAP, subset.get(), values, n, d.number, 0, chan.c_str());
            if (s != 0) return false;
        }
        // The channel names are published only after all three columns of this sensor have been
        // written.
        sSetString_INI(m_hINI, ODX_GROUP, (Key("MODELCHAN") + idx).c_str(),
                       (name + "_model").c_str());
        sSetString_INI(m_hINI, ODX_GROUP, (Key("RESIDUALCHAN") + idx).c_str(),
                       (name + "_residual").c_str());
    }
    if (m_set.chronological) {
        const int32_t gaps = lODXGetLong(m_hINI, Key("NGAPS").c_str(), 2);
        const double angle = dODXGetDouble(m_hINI, Key("DEVANGLE").c_str(), 0.315);
        // Half the anomaly window is passed on, so a window of 6 gives 3; an undefined window
        // gives 1.0.
        const double half = m_set.anomalyWindow == GS_R8DM ? 1.0 : m_set.anomalyWindow / 2;
        FsODXExtractByProximityVector_DB(m_hAP, subset.get(), d.number, d.number, r.fitX, r.fitY,
                                         half, ODXBlockX(b), ODXBlockY(b), n, gaps, angle);
    }
    // The subset is closed and its name published before the display script is started.
    subset.Close();
    SetBoth("SUBSETVDB", m_strSubsetDB.c_str());
    RunScript("odxdisplay.vx", "odxdisplay was not found.");
    // The outcome depends on the fit database opening again; a display script that fails does not
    // change it.
    odx::ScopedDB reopened(hGetFitDB());
    return reopened.get() != nullptr;
}

// A clustered target: the multiple-targets dialog on its cluster, the target database committed
// first; OK takes over its members.
bool CFittedResults::RefitCluster(h_db db, int32_t row) {
    sCommit_DB(db);
    ODX_MULTITARGET_SETUP s;
    s.ap = m_hAP;
    s.ini = m_hINI;
    s.project = m_hProject;
    s.instance = m_sInstance;
    s.siteVdb = GetText(Key("VDB").c_str());
    s.targetVdb = m_strTargetDB;
    s.subsetVdb = m_strSubsetDB;
    s.group = m_set.group;
    s.idChan = m_set.idChan;
    s.targetId = m_strCurID;
    s.subsetN = m_strSubsetN;
    s.xChan = GetText(Key("XCHAN").c_str());
    s.yChan = GetText(Key("YCHAN").c_str());
    s.altChan = GetText(Key("ALTCHAN").c_str());
    // OnRefit has filled these names by now, including the empty spare entries.
    s.sensors = m_sensors;
    s.sensorType = m_lSensorType;
    s.targetRow = row;
    for (int k = 0; k < 4; ++k) s.rect[k] = m_lRect[k];
    s.declination = m_set.declination, s.inclination = m_set.inclination;
    s.fieldStrength = m_set.totalField;
    s.coilSep = m_set.coilSep, s.coilHeight = m_set.coilHeight, s.coilSize = m_set.coilSize;
    s.channelMask = m_set.fitFlags;
    s.nCoils = m_set.nCoils;
    s.profile = m_set.chronological != 0;
    CODXMultiTarget dlg("Multiple targets", this);
    // Checked while this dialog is still visible, so a refusal returns without having hidden it.
    if (dlg.SetDefaults(s) != 0) return false;
    // Hidden only while the other dialog is up, and shown again whichever way that one ends.
    ShowWindow(SW_HIDE);
    const INT_PTR result = dlg.DoModal();
    ShowWindow(SW_SHOW);
    // Any result other than OK leaves the cluster as it was.
    if (result == IDOK) {
        m_cluster.size = dlg.NumTargets();
        ODXCopyText(m_cluster.major, 64, dlg.RowID(0));
        ODXCopyText(m_cluster.minor1, 64, dlg.RowID(1));
        ODXCopyText(m_cluster.minor2, 64, dlg.RowID(2));
    }
    // The list and parameters are refreshed after a cancel too, from a newly opened handle.
    odx::ScopedDB again(hGetFitDB());
    if (!again.get() || sRefreshTargetList(again.get(), true) != 0) return false;
    return sUpdateParms(again.get()) == 0;
}

// --- Polygon -------------------------------------------------------------------------------------

// The display channel's subset channels: its "_final" channel name (per-channel "FINALCHAN", the
// plain one, the instance's), or, when none is set, made from its sensor name, with the model and
// residual names published.
std::string CFittedResults::ResolveFinalChannel(bool* ok) {
    *ok = true;
    // A negative display channel skips the numbered keys. Channel 2 looks first at the instance's
    // "FINALCHAN" key with 2 appended, then at the two general ones.
    const int32_t k = m_lDisplayChan;
    const std::string idx = std::to_string(k);
    std::string final = k >= 0 ? GetText((Key("FINALCHAN") + idx).c_str()) : "";
    if (final.empty()) final = GetText("FINALCHAN");
    if (final.empty()) final = GetText(Key("FINALCHAN").c_str());
    if (!final.empty()) return final;
    const std::string sensor = k >= 0 ? GetText((Key("SENCHAN") + idx).c_str()) : "";
    // Also reached with a negative display channel, which has no sensor name to build from.
    if (sensor.empty()) {
        MessageBox(
            L"Subset database does not have a final data channel.  Please verify the "
            L"process flow.");
        *ok = false;
        return "";
    }
    const std::pair<const char*, const char*> names[] = {
        {"MODELCHAN", "_model"}, {"RESIDUALCHAN", "_residual"}, {"FINALCHAN", "_final"}};
    // Each name is stored with and without the channel number. The next call then finds a final
    // channel and returns early. A sensor "A" gives "A_model", "A_residual" and "A_final".
    for (const auto& [key, suffix] : names) {
        sSetString_INI(m_hINI, ODX_GROUP, Key(key).c_str(), (sensor + suffix).c_str());
        sSetString_INI(m_hINI, ODX_GROUP, (Key(key) + idx).c_str(), (sensor + suffix).c_str());
    }
    return sensor + "_final";
}

// Prepares the keys, lets the analyst draw a polygon in a script, then refits so that the new
// polygon masks the readings. Each early return skips the refit.
void CFittedResults::OnPly() {
    Begin();
    const std::string id = SelectedID();
    if (id.empty()) {
        MessageBox(L"Please refresh selection.");
        return;
    }
    m_strCurID = id;
    SetBoth("TARGETIDVAL", id.c_str());
    sSetIDValPly(nullptr);
    const bool inside = IsDlgButtonChecked(ODX_FR_INSIDE) == BST_CHECKED;
    SetBoth("POLYDUMMY", inside ? "INSIDE" : "OUTSIDE");
    bool ok = false;
    // The name itself is not needed here. The call makes sure a final channel is known, publishing
    // the derived names if it must, and stops the polygon step otherwise.
    ResolveFinalChannel(&ok);
    if (!ok) return;
    // Where the script saves the analyst's polygon: the target's polygon files (odxpolygon.h).
    char stem[ODX_PLY_NAME_SIZE];
    const std::string ply = GetText("TARGETIDVALPLY");
    // Falls back to the target's identifier in the same way as the masking in FitTarget, so both
    // work from the same polygon name.
    if (sODXPolygonStem(m_hAP, m_hINI, GetText(Key("VDB").c_str()).c_str(),
                        GetText(Key("TARGETVDB").c_str()).c_str(), m_set.group.c_str(),
                        ply.empty() ? id.c_str() : ply.c_str(), stem, sizeof stem,
                        "CFittedResults::OnPly") != 0)
        return ShowErrors();
    SetBoth("POLYGONSTEM", stem);
    SetBoth("SUBSETVDB", m_strSubsetDB.c_str());
    // Cleared before the run so that a 1 left by an earlier script is not taken for a failure of
    // this one.
    sSetLong_INI(m_hINI, ODX_GROUP, "ERRORSTATUS", 0);
    if (!RunScript("odxpolygon.vx", "odxpolygon was not found.")) return ShowErrors();
    if (lODXGetLong(m_hINI, "ERRORSTATUS", 0) == 1) {
        m_sErrorFlag = 1;
        return ShowErrors();
    }
    // When the instance's identifier reads as the integer dummy, the plain key's value is copied
    // over it and becomes the current target for the refit.
    if (lODXGetLong(m_hINI, Key("TARGETIDVAL").c_str(), 0) == GS_S4DM) {
        const std::string plain = GetText("TARGETIDVAL");
        sSetString_INI(m_hINI, ODX_GROUP, Key("TARGETIDVAL").c_str(), plain.c_str());
        m_strCurID = plain;
        sSetIDValPly(nullptr);
    }
    OnRefit();
}

// --- Trend removal -------------------------------------------------------------------------------

void CFittedResults::OnRemovetrnd() {
    // Asks for the order, checks that the grid and subset exist, removes the trend and refits on
    // the changed data.
    Begin();
    CODXTrendOrder order(m_lTrendOrder, this);
    if (order.DoModal() != IDOK || order.Order() < 0) return;
    // Kept in the member: RemoveTrend builds the trend from it, and the next dialog starts with
    // it.
    m_lTrendOrder = order.Order();
    const std::string grid = GetText("GRID1");
    if (grid.empty() || !sFileExist_SYS(grid.c_str())) {
        MessageBox(L"Please display the model prior to removing the trend.");
        return;
    }
    m_strSubsetDB = GetText(Key("SUBSETVDB").c_str());
    if (m_strSubsetDB.empty() || !sFileExist_SYS(m_strSubsetDB.c_str())) {
        MessageBox(L"Subset database has not been created.  Please verify the process flow.");
        return;
    }
    bool ok = false;
    const std::string final = ResolveFinalChannel(&ok);
    if (!ok) return;
    // An empty identifier or "*" does not name a single target, so the plain key is used instead.
    std::string id = GetText(Key("TARGETIDVAL").c_str());
    if (id.empty() || id == "*") id = GetText("TARGETIDVAL");
    if (RemoveTrend(final, id))
        OnRefit();
    else
        ShowErrors();
}

// The trend of the chosen order fitted to the display's grid of the final data (the model grid
// "GRID1", or its "final" twin when there is one), subtracted from the final data of the target's
// lines; the data before it kept in the channel "_" + the final channel.
bool CFittedResults::RemoveTrend(const std::string& finalChan, const std::string& id) {
    constexpr const char* kName = "CFittedResults::OnRemovetrnd";
    std::string grid = GetText("GRID1");
    std::string twin = grid;
    // The search ignores case, but the replacement is made in the original text. Only the last
    // match changes: "raw_RAW.grd" becomes "raw_final.grd".
    const size_t at = lower(twin).rfind("raw");
    if (at != std::string::npos) twin.replace(at, 3, "final");
    if (twin != grid && sFileExist_SYS(twin.c_str())) grid = twin;
    // These small owners release the images and the trend on every return below.
    struct Img {
        h_img i;
        ~Img() { Destr_IMG(i); }
    } in{hCreatFile_IMG(m_hAP, GS_DOUBLE, grid.c_str(), 0)};
    struct Tr {
        h_tr t;
        ~Tr() { Destr_TR(t); }
    } tr{hCreat_TR(m_lTrendOrder)};
    // The trend is fitted to the grid, not to the readings; the readings are corrected from it
    // further down.
    if (!in.i || !tr.t || sTrend_IMU(in.i, tr.t) != 0) return false;
    char work[1040] = "";
    sGetWorkDir_SYS(work, sizeof work);
    // A working grid that receives the input with the trend taken out; the difference between the
    // two grids is the trend.
    const std::string temp = std::string(work) + "_temp.grd";
    Img out{hCreatOutFile_IMG(m_hAP, GS_DOUBLE, temp.c_str(), in.i)};
    if (!out.i || sRemoveTR_IMU(in.i, out.i, tr.t) != 0) return false;

    odx::ScopedDB subset(hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_strSubsetDB.c_str(), m_sInstance));
    if (!subset.get()) return false;
    h_db s = subset.get();
    const DB_SYMB xc = hGetXYZChan_DB(s, 0), yc = hGetXYZChan_DB(s, 1);
    if (xc == NULLSYMB || yc == NULLSYMB) {
        ODXRegistErr(m_hAP, 22064, kName, "X or Y");
        return false;
    }
    const DB_SYMB fc = hFindSymb_DB(s, finalChan.c_str(), DB_SYMB_CHAN);
    if (fc == NULLSYMB) {
        ODXRegistErr(m_hAP, 22064, kName, finalChan.c_str());
        return false;
    }
    // An existing backup channel is reused, and each run writes it anew. It therefore holds the
    // data from before the latest removal, not from before the first.
    const DB_SYMB backup = hNewSymbEx_DB(s, ("_" + finalChan).c_str(), DB_SYMB_CHAN,
                                         DB_NEW_EXISTING, GS_DOUBLE, 1, -1);
    odx::ScopedLocks locks(s);
    if (backup == NULLSYMB || !locks.Lock(xc, DB_LOCK_READONLY) ||
        !locks.Lock(yc, DB_LOCK_READONLY) || !locks.Lock(fc, DB_LOCK_READWRITE) ||
        !locks.Lock(backup, DB_LOCK_READWRITE))
        return false;
    // The group line must come first: the loop treats lines[0] as required and a later line as
    // optional.
    std::vector<std::string> lines = {ODXSubsetGroupLine(id.c_str())};
    if (m_set.chronological) lines.push_back(ODXSubsetProfileLine(id.c_str()));
    for (const std::string& name : lines) {
        const DB_SYMB line = hFindSymb_DB(s, name.c_str(), DB_SYMB_LINE);
        if (line == NULLSYMB) {
            if (name != lines[0]) continue;  // a target without a profile line
            ODXRegistErr(m_hAP, 21026, kName, (" group: " + name).c_str());
            sDiscard_DB(s);
            return false;
        }
        odx::ScopedVV x(GS_DOUBLE, 0), y(GS_DOUBLE, 0), f(GS_DOUBLE, 0), p1(GS_DOUBLE, 0),
            p2(GS_DOUBLE, 0);
        double start = GS_R8DM, incr = GS_R8DM;
        // The backup is written from the values just read, before any of them is changed. An
        // undefined start or increment is stored as 0 and 1.
        if (sReadData_DB(s, line, xc, x, nullptr, nullptr) != 0 ||
            sReadData_DB(s, line, yc, y, nullptr, nullptr) != 0 ||
            sReadData_DB(s, line, fc, f, &start, &incr) != 0 ||
            sWriteData_DB(s, line, backup, f, start == GS_R8DM ? 0 : start,
                          incr == GS_R8DM ? 1 : incr) != 0) {
            // Discarding also drops what was written for an earlier line in this loop, so the
            // lines change together or not at all.
            sDiscard_DB(s);
            return false;
        }
        // The loop below uses one index for position and value, so the three lengths must agree.
        if (Len_VV(x) != Len_VV(y) || Len_VV(x) != Len_VV(f)) {
            ODXRegistUserErr(m_hAP, 18, kName, name.c_str(), finalChan.c_str());
            sDiscard_DB(s);
            return false;
        }
        // Both grids are sampled at the readings' positions. If they give 12.0 and 9.5, the trend
        // there is 2.5 and a reading of 20.0 becomes 17.5.
        sProfileVV_IMU(in.i, x, y, p1);
        sProfileVV_IMU(out.i, x, y, p2);
        for (int32_t i = 0; i < Len_VV(f); ++i) {
            const double v = dGetE_VV(f, i), a = dGetE_VV(p1, i), b = dGetE_VV(p2, i);
            // A masked reading stays masked.
            if (v == GS_R8DM) continue;
            // Beyond the grid's nodes the trend itself is evaluated.
            const double trend = a != GS_R8DM && b != GS_R8DM
                                     ? a - b
                                     : dValue_TR(tr.t, dGetE_VV(x, i), dGetE_VV(y, i));
            // Where no trend can be worked out, the reading keeps its value.
            if (trend != GS_R8DM) SetDE_VV(f, i, v - trend);
        }
        if (sWriteData_DB(s, line, fc, f, start == GS_R8DM ? 0 : start,
                          incr == GS_R8DM ? 1 : incr) != 0) {
            sDiscard_DB(s);
            return false;
        }
        char when[64];
        DateTimeString_SYS(when, sizeof when);
        sAddComment_DB(s, "Trend removed on ", when, 0);
    }
    // The locks are given up before the commit, which makes the changes to all the lines permanent
    // at once.
    locks.ReleaseAll();
    return sCommit_DB(s) == 0;
}

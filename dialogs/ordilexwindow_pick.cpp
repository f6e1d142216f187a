// The Add/Review window's left-button release: the cursor moved and broadcast to linked views,
// then in Add mode a new target extracted, fitted and written to the target and subset databases
// (the same writes as batch fitting), in Review mode the fitted target nearest to the click shown.
// Also sIsTargetinFitVDBODX, the check for a target already near the click.
#include "dialogs/ordilexwindow.h"

#include "class/ext/odxmapext.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "host/vv_near.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxbatch.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxpolygon.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxsubdb.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"
#include "ordilexutil/odxunits.h"
#include "platform/interaction.h"
#include "platform/mfc/msgbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kModule = "ordilexwindow";
// The helpers below register their errors under this name too, so a message from any step of a
// pick is reported as coming from the button release.
constexpr const char* kFunction = "OnLButtonUp";
// Either category marks a usable target line. New lines are created with 200, and 100 is accepted
// as it stands.
constexpr int32_t kGroupLineCategory = 200;  // line categories of target databases
constexpr int32_t kOrdinaryLineCategory = 100;
constexpr int32_t kGrowthDivisor = 8;  // the window's arrays grow by a line's length / 8 first

// The dummy is an ordinary number used as a marker, not a NaN, so an exact comparison is the right
// test.
bool dummy(double v) { return v == GS_R8DM; }

// "x,y" with one decimal, as the extraction's messages show a position.
std::string position_text(double x, double y) {
    char t[96];
    std::snprintf(t, sizeof t, "%.1f,%.1f", x, y);
    return t;
}

std::string text_of(int32_t id) { return std::to_string(id); }

}  // namespace

// --- The release of the left button ------------------------------------------------------------

void COrdilexwindow::OnLButtonUp(UINT flags, CPoint point) {
    STACK_FRAME(kFunction, kModule);
    CInteractiveScope scope(m_bInteractive);
    if (m_bInPick) return;  // a release during a pick's question waits for the pick
    // The flag stays set for the whole of Pick, because its message boxes run their own message
    // loop and a second release can arrive while one is open. It must be cleared before the close
    // request below is looked at.
    m_bInPick = true;
    Pick(flags, point);
    m_bInPick = false;
    // Done or Cancel during the pick: the window closes now that the pick has ended.
    if (m_bCloseAsked) {
        // The request is cleared before it is carried out, so it cannot be served twice. Closing
        // comes last here, and no member is touched after it.
        m_bCloseAsked = false;
        if (m_bCloseDone)
            OnOK();
        else
            OnCancel();
    }
}

// Sends the cursor to the map link and its peers. False without projection, server or link.
bool COrdilexwindow::Broadcast(double x, double y) {
    // The projection travels with the position, so both it and the link are needed before anything
    // is sent. A missing server leaves the link null, and the function then returns false without
    // sending.
    h_ipj ipj = hCreat_IPJ(m_hAP);
    h_lsrv server = hGetGlobal_LSRV(m_hAP);
    h_link link = server ? hCreat_LINK(server, "MAPLINK", "GLOBAL") : nullptr;
    const bool sent = ipj && link;
    if (sent) {
        h_lmsg message = hMoveCursor_LMSG(m_hAP, x, y, GS_R8DM, ipj);
        // The flag is raised around both sends, so code that runs while the messages are delivered
        // can tell that the window itself is the sender. It must drop again right after them, or
        // later messages would look like the window's own.
        m_bBroadcasting = true;
        Message_LINK(link, message);
        MessagePeers_LINK(link, message);
        m_bBroadcasting = false;
        Destr_LMSG(message);
    }
    Destr_LINK(link);
    Destr_IPJ(ipj);
    return sent;
}

// Runs one release from start to end: move the cursor, broadcast it, then add or review a target.
// The helpers open the databases and return early on many conditions without closing anything,
// because the two calls at the end here run on each of those paths.
void COrdilexwindow::Pick(UINT flags, CPoint point) {
    const CRect map = GetItemRect(IDC_ODX_MAP);
    // Starts true so that a release outside the map frame, which broadcasts nothing, still goes on
    // with the cursor as it was last set. A failed broadcast makes it false, and neither mode then
    // runs.
    bool linked = true;
    if (map.PtInRect(point) && map.Width() > 0 && map.Height() > 0) {
        // The old cursor is kept before it is overwritten, since AddTarget compares the two to
        // catch a repeated click on the same spot.
        m_dPrevX = m_dCurX;
        m_dPrevY = m_dCurY;
        m_LastClick = point;
        // Linear map from pixels to ground units. With a frame from 0 to 100 in X and a map 512
        // pixels wide, a click 128 pixels from the left gives 0 + 128 * 100 / 512 = 25. The
        // multiplication by the floating-point span comes before the division, so no integer
        // division drops the fraction.
        m_dCurX = m_dFrame[0] + (point.x - map.left) * (m_dFrame[1] - m_dFrame[0]) / map.Width();
        // Measured up from the bottom edge, because pixel rows grow downwards while the frame's Y
        // grows upwards. A click on the bottom row's edge gives m_dFrame[2].
        m_dCurY = m_dFrame[2] + (map.bottom - point.y) * (m_dFrame[3] - m_dFrame[2]) / map.Height();
        InvalidateRect(&map, FALSE);
        linked = Broadcast(m_dCurX, m_dCurY);
    }
    CDialog::OnLButtonUp(flags, point);
    if (linked) {
        // Without a map click the cursor may still be unset, and a dummy position must not reach
        // the extraction or the search.
        if (dummy(m_dCurX) || dummy(m_dCurY)) {
            MessageBox(L"Please select a point first.");
        } else {
            CString t;
            t.Format(L"%.2f", m_dCurX);
            SetDlgItemText(IDC_ODX_XPOS, t);
            t.Format(L"%.2f", m_dCurY);
            SetDlgItemText(IDC_ODX_YPOS, t);
            if (IsDlgButtonChecked(IDC_ODX_ADD) == BST_CHECKED)
                AddTarget();
            else
                ReviewTarget();
        }
    }
    // The common end of a pick, whatever happened above: handles and locks are released first,
    // then the errors registered on the way are shown, so no database of the pick stays open while
    // the user reads them.
    CloseDatabases();
    ShowErrors();
}

// Releases what the current pick holds and nulls both handles, so it can be called again without
// harm: AddTarget calls it before opening the results and Pick calls it once more at the end. The
// held handles of HoldDatabases are not touched.
void COrdilexwindow::CloseDatabases() {
    for (h_db* db : {&m_hTarget, &m_hSubset})
        if (*db) {
            // Helpers that give up halfway may leave symbols locked, so the locks are dropped here
            // before the handle goes.
            sUnLockAllSymb_DB(*db);
            Destr_DB(*db);
            *db = nullptr;
        }
}

// The files of the pick's databases held open from the first pick to the window's end (idle: no
// lock, no transaction). A database keeps its log files (-wal, -shm) while a handle has it open,
// so the handles of each pick find them in place; otherwise every pick would make them again and
// fold them back into the file at its close, each synced to disk (most of a pick's time). Without
// a held handle (the file cannot be opened twice) a pick works all the same.
void COrdilexwindow::HoldDatabases() {
    // Each entry pairs the member that keeps a file open with the handle of the present pick, from
    // which the file name is taken. The call therefore has to come after both databases are open.
    const std::pair<h_db*, h_db> held[] = {{&m_hTargetHeld, m_hTarget},
                                           {&m_hSubsetHeld, m_hSubset}};
    for (const auto& [keep, open] : held) {
        // A file already held is not opened again, and one whose open failed earlier is tried
        // again at the next pick.
        if (*keep || !open) continue;
        const int16_t errors = sNumErrors_AP(m_hAP);
        *keep = hOpen_DB(m_hAP, szGetName_DB(open, 0), szODXDBUser(), szODXDBPassword(),
                         DB_OPEN_READONLY);
        // Errors from a failed open are taken back to the count before it, because holding the
        // file is optional and the user should not see a message about it.
        sClearErrTo_AP(m_hAP, errors);
    }
}

// --- Add mode ------------------------------------------------------------------------------------

// The target and subset databases of the analysis, made or brought up to date at the first pick,
// open for this pick with their channel tables.
bool COrdilexwindow::PrepareDatabases() {
    // The preparation is done once. The flag is set after the last step has succeeded, so a pick
    // that fails on the way makes the next pick start the preparation again.
    if (!m_bTargetPrepared) {
        const std::string group = InstanceString("TARGETGROUP");
        sSetLong_INI(m_hINI, ODX_GROUP, "SENSORTYPE", m_lSensorType);
        // The results are gathered with a bitwise or, so each setting is tried and one failure
        // among them is enough to stop before the fit database is made.
        int16_t bad = sSetString_INI(m_hINI, ODX_GROUP, "TARGETVDB", m_szTargetDB);
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "TARGETGROUP", group.c_str());
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "TARGETID", m_szIDChan);
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "VDB", m_szSiteDB);
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "XCHAN", m_szXChan);
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "YCHAN", m_szYChan);
        bad |= sSetString_INI(m_hINI, ODX_GROUP, "ALTCHAN", m_szAltChan);
        bad |= sSetDouble_INI(m_hINI, ODX_GROUP, "ALT", m_dAlt);
        if (bad) return false;
        if (sODXCreateFitDB(m_hAP, m_hINI, m_hDB, m_lSensorType, m_sInstance, m_szSiteDB,
                            m_szTargetDB, m_szGroup, m_szIDChan) != 0) {
            MessageBox(L" Error!\nUnable to locate one of the databases.  Process terminated.");
            return false;
        }
        m_bTargetPrepared = true;
    }
    // A fresh handle for each pick, since CloseDatabases destroyed the one before.
    m_hTarget = hGetHandleOutVDB(m_hAP, m_szTargetDB, "Fit");
    return m_hTarget != nullptr;
}

// Makes the subset database at the first pick, opens it, checks its units and fills the channel
// tables of both databases. PrepareDatabases must have run, because m_hTarget is used at the end.
// On failure it returns false and leaves the open handles to CloseDatabases.
bool COrdilexwindow::OpenTargetTables() {
    const int16_t orientation =
        sODXGetOrientationFlg(m_Sensors.data(), m_lSensorType, m_lNumSensors);
    if (!m_bSubsetPrepared) {
        char file[1040] = "";
        if (sODXCreateSubDB(m_hAP, m_hINI, m_hDB, m_lSensorType, m_sInstance, m_szSiteDB,
                            m_szTargetDB, m_szGroup, file, sizeof file, "", m_szAltChan,
                            m_Sensors.data(), m_szCoilChan, orientation, &m_lSubCount,
                            m_SubTable) != 0) {
            MessageBox(L" Error!\nUnable to locate subset database.  Process terminated.");
            return false;
        }
        m_bSubsetPrepared = true;
        // The name kept for this instance wins. When there is none, the plain key is read and
        // copied to the instance's key, so the next reader, ReviewTarget among them, finds it
        // there.
        std::string name = InstanceString("SUBSETVDB");
        if (name.empty()) {
            char plain[1040] = "";
            sGetString_INI(m_hINI, ODX_GROUP, "SUBSETVDB", plain, sizeof plain);
            name = plain;
            SetInstanceKey("SUBSETVDB", name.c_str());
        }
        ODXCopyText(m_szSubsetDB, sizeof m_szSubsetDB, name.c_str());
    }
    // Has to precede the fit and the subset write, which take the channel indexes, the active
    // count and the mask from it.
    if (!BuildChannelUse()) return false;
    m_hSubset = hGetSubsetVDBHandle_DB(m_hAP, m_hINI, m_szSubsetDB, m_sInstance);
    if (!m_hSubset) return false;
    double factor = 1, expected = GS_R8DM;
    sODXdGetConversionFactorVDB(m_hINI, m_hSubset, &factor);
    // The analysis' unit factor; an analysis without one takes the subset database's.
    if (sGetDouble_INI(m_hINI, ODX_GROUP, "UNIT_CONVERT", &expected) != 0 || dummy(expected))
        sSetDouble_INI(m_hINI, ODX_GROUP, "UNIT_CONVERT", expected = factor);
    // After the fallback above the two are equal by assignment, so this can differ only when the
    // analysis already had its own factor. Data in two units must not be mixed in one subset
    // database, and the pick stops.
    if (factor != expected) {
        ODXRegistUserErr(m_hAP, 80, kFunction, m_szSubsetDB);
        return false;
    }
    char alt[64];
    ODXGetAltitudeChanSTR(alt, sizeof alt, m_szAltChan);
    // The table is looked up again at each pick, against the handle that is open now.
    if (sODXFindSubChans_DB(m_hSubset, m_szXChan, m_szYChan, alt, m_Sensors.data(), m_lNumSensors,
                            orientation, m_szCoilChan, &m_lSubCount, m_SubTable) != 0) {
        MessageBox(L"Unable to find all required subset channels.");
        return false;
    }
    // The buffer is preset for a missing key, and the test in the call below covers a key that is
    // present but empty. Both cases end with "Mask".
    char mask[64] = "Mask";
    sGetString_INI(m_hINI, ODX_GROUP, "TARGETMASK", mask, sizeof mask);
    return sFindFitChans(m_hAP, m_hTarget, nullptr, m_FitTable, m_lSensorType, m_szXChan, m_szYChan,
                         m_szIDChan, mask[0] ? mask : "Mask") == 0;
}

// Per sensor channel its index among the named ones (255 for an empty name), and the channels
// whose fits are written: those the fit flags select (every named one when a single one is).
bool COrdilexwindow::BuildChannelUse() {
    // With names in slots 0, 2 and 3 and an empty slot 1, the result is 0, 255, 1, 2 and m_lActive
    // is 3. Fit flags of binary 1001 select slots 0 and 3, whose active indexes are 0 and 2, so
    // the mask becomes binary 101, which is 5. The flags count slots, while the mask counts named
    // channels.
    m_ChannelUse.assign(static_cast<size_t>(m_lNumSensors), 255);
    m_lActive = 0;
    m_lChanMask = 0;
    for (int32_t i = 0; i < m_lNumSensors; ++i) {
        if (m_Sensors[static_cast<size_t>(i)].empty()) continue;
        if (m_lSensorType != ODX_SENSOR_EM61 && (m_lFitFlags >> i & 1))
            m_lChanMask |= 1 << m_lActive;
        m_ChannelUse[static_cast<size_t>(i)] = static_cast<uint8_t>(m_lActive++);
    }
    // These three types ignore the per-slot flags and write each named channel: three names give
    // (1 << 3) - 1 = 7.
    if (m_lSensorType == ODX_SENSOR_MAG || m_lSensorType == ODX_SENSOR_EM63 ||
        m_lSensorType == ODX_SENSOR_EM61)
        m_lChanMask = (1 << m_lActive) - 1;
    // With no named channel there is nothing to extract or fit, so the pick ends with an error
    // naming the site database.
    if (m_lActive == 0) {
        ODXRegistUserErr(m_hAP, 10, kFunction, m_szSiteDB);
        return false;
    }
    return true;
}

// The group line of the target database (made a group line when it is another kind of line,
// keeping its rows) and the row of the next target.
bool COrdilexwindow::FindGroupLine(int32_t* index) {
    if (!m_szGroup[0])
        ODXCopyText(m_szGroup, sizeof m_szGroup, InstanceString("TARGETGROUP").c_str());
    h_db db = m_hTarget;
    m_GroupLine = hFindSymb_DB(db, m_szGroup, DB_SYMB_LINE);
    if (m_GroupLine == NULLSYMB) {
        // A line made here gets the group category at once and is committed before it is used, so
        // the conversion further down does not apply to it.
        m_GroupLine = hNewSymb_DB(db, m_szGroup, DB_SYMB_LINE, DB_NEW_EXISTING, kGroupLineCategory);
        if (m_GroupLine == NULLSYMB || sCommit_DB(db) != 0) return false;
    }
    int32_t category = 0;
    sGetInfoSymb_DB(db, m_GroupLine, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
    if (category != kGroupLineCategory && category != kOrdinaryLineCategory) {
        const char* cls = "TARGETS";
        // Changing a line's category needs a write lock on the line itself. The category and the
        // class are committed together, and a failure in any of the four calls ends the pick.
        if (sLockSymb_DB(db, m_GroupLine, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0 ||
            sSetInfoSymb_DB(db, m_GroupLine, DB_INFO_LINE_CATEGORY, GS_LONG, &kGroupLineCategory) ||
            sSetInfoSymb_DB(db, m_GroupLine, DB_INFO_LINE_CLASS,
                            -static_cast<int32_t>(std::strlen(cls) + 1), cls) ||
            sCommit_DB(db) != 0)
            return false;
        sUnLockSymb_DB(db, m_GroupLine);
    }
    // The length of the fitted X channel tells how many targets the group has. Rows count from 0,
    // so a group with 5 targets gives index 5, the first free row.
    const DB_SYMB fitx = m_FitTable[ODX_FIT_FITX];
    if (sLockSymb_DB(db, fitx, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return false;
    *index = lGetLength_DB(db, m_GroupLine, fitx);
    sUnLockSymb_DB(db, fitx);
    return *index >= 0;
}

// The new target's identifier: one above the largest of the group, the start index for the
// group's first target.
int16_t COrdilexwindow::NewTargetId() {
    // Returns 0 with m_lNewID and m_szNewID set, or 1 with both left as they were. A group holding
    // 4, 9 and 7 gives 10, so gaps in the numbering are not filled.
    h_db db = m_hTarget;
    const DB_SYMB chan = m_FitTable[ODX_FIT_ID];
    const int32_t type = sChanType_DB(db, chan);
    odx::ScopedVV ids(type, 0);
    // The channel's own type is used for the vector because identifiers may be stored as numbers
    // or as text.
    if (!ids.ok() || sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return 1;
    const int16_t read = sReadData_DB(db, m_GroupLine, chan, ids, nullptr, nullptr);
    sUnLockSymb_DB(db, chan);
    if (read != 0) return 1;
    int32_t id = 1;
    if (Len_VV(ids) == 0) {
        const int16_t errors = sNumErrors_AP(m_hAP);
        int32_t first = 1;
        // The start index is used when it reads as a number that is not negative. Text that cannot
        // be read registers an error, which is cleared below because 1 is a valid start.
        if (m_szStartIndex[0] && sGetIDNumber(m_hAP, m_szStartIndex, &first) == 0 && first >= 0)
            id = first;
        else
            sClearErrTo_AP(m_hAP, errors);  // no usable start index: the group starts at 1
    } else {
        h_vvv it = hCreat_VVV(ids);
        int32_t largest = -1;
        const int16_t bad = it ? sGetMaxIDVV(m_hAP, type, it, Len_VV(ids), -1, &largest) : 1;
        Destr_VVV(it);
        if (bad) return 1;
        id = largest + 1;
    }
    // Both forms are kept: the number for counting on to further records of the same pick, the
    // text for labels and settings.
    m_lNewID = id;
    ODXCopyText(m_szNewID, sizeof m_szNewID, text_of(id).c_str());
    return 0;
}

// The samples around the cursor in the current window's bin. False after registering why (the
// extraction's status in `status`).
bool COrdilexwindow::Extract(int16_t* status) {
    // Fills m_Window with the samples and, for chronological profiles, m_Profile too. On success
    // m_lCount holds the sample count the fit and the writes rely on.
    const std::string line = BinLineName();
    const bool em = m_lSensorType != ODX_SENSOR_MAG;
    // Electromagnetic sensors use the coil height, with 0 when it is dummy, and the magnetometer
    // uses the altitude setting.
    const double height = em ? (dummy(m_dCoilHeight) ? 0.0 : m_dCoilHeight) : m_dAlt;
    const char* coil = m_Array.nCoils > 1 ? m_szCoilChan : "";
    // Reset before each extraction, since Recentre later reads the nearest sample's distance from
    // it and must not see that of the last pick.
    m_Nearest = ODX_NEARSAMPLE{};
    *status = sODXGetVDBVector_DB(m_hAP, m_hDB, m_lSensorType, m_dCurX, m_dCurY, m_dSearchRadius,
                                  line.c_str(), m_Sensors.data(), m_lNumSensors, m_szAltChan,
                                  height, coil, &m_Window, m_lChronological ? &m_Profile : nullptr,
                                  &m_Nearest, m_sNGaps, m_dDevAngle, kGrowthDivisor);
    const std::string where = position_text(m_dCurX, m_dCurY);
    // Each status has its own message: 2 names the line and the position, 3 the position alone, 4
    // neither. AddTarget then still writes the target through WriteUnfitted.
    switch (*status) {
    case 0: m_lCount = m_Window.count; return true;
    case 2: ODXRegistUserErr(m_hAP, 77, kFunction, line.c_str(), where.c_str()); break;
    case 3: ODXRegistUserErr(m_hAP, 79, kFunction, where.c_str()); break;
    case 4: ODXRegistUserErr(m_hAP, 75, kFunction); break;
    default: ODXRegistUserErr(m_hAP, 5, kFunction, "Site"); break;
    }
    return false;
}

// A target whose data could not be had: its pick and identifier, every fitted value dummy.
void COrdilexwindow::WriteUnfitted(int32_t index) {
    STRUCT_FITRECORD& r = m_Records[0];
    // Clearing comes first, because it sets the whole record and would wipe the pick and
    // identifier assigned after it.
    sClearFitStruct(&r);
    r.pickX = m_dCurX;
    r.pickY = m_dCurY;
    r.pickZ = 0;
    r.error = GS_S4DM;
    ODXCopyText(r.targetID, sizeof r.targetID, m_szNewID);
    // The subset name is empty here, as no samples were written for this target. The record goes
    // to the row FindGroupLine chose.
    sUpdateFitVDBODX(m_hAP, m_szGroup, "", m_hTarget, lODXGetNumFitChans(m_lSensorType), m_FitTable,
                     &r, m_lSensorType, 0, 1, index);
}

// EM63: samples with a dummy position or gate leave the window, later samples moving forward.
void COrdilexwindow::CompactEM63() {
    ODX_TARGETBLOCK& b = m_Window;
    const int32_t w = b.width, n = b.count;
    double *x = ODXBlockX(b), *y = ODXBlockY(b), *z = ODXBlockZ(b), *d = ODXBlockData(b, 0);
    // `kept` never passes `i`, so the rows can be moved within the same arrays without overwriting
    // a sample not yet read. With samples 0 to 4 and a dummy in 1 and 3, samples 0, 2 and 4 end in
    // places 0, 1 and 2.
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        bool bad = dummy(x[i]) || dummy(y[i]) || dummy(z[i]);
        // A sample's gates lie side by side, w values per sample, so gate g of sample i is at i *
        // w + g. One dummy gate drops the whole sample.
        for (int32_t g = 0; g < w && !bad; ++g) bad = dummy(d[int64_t(i) * w + g]);
        if (bad) continue;
        x[kept] = x[i];
        y[kept] = y[i];
        z[kept] = z[i];
        std::copy_n(d + int64_t(i) * w, w, d + int64_t(kept) * w);
        for (int32_t a = 0; a < 3; ++a)
            ODXBlockOrientation(b, a)[kept] = ODXBlockOrientation(b, a)[i];
        // The index has to move with its sample, because CopyProfile matches window and profile
        // samples by it.
        b.index[kept] = b.index[i];
        if (b.coil) b.coil[kept] = b.coil[i];
        ++kept;
    }
    // The block's count and the window's own count must agree, since the fit uses one and others
    // read the block.
    b.count = m_lCount = kept;
    b.dummyFrom = 0;
}

// Fits the window's samples by sensor type into the records; `used` records were fitted. 1 ends
// the pick (an EM63 fit that failed); a failed magnetometer fit goes on with `magFailed` set.
int16_t COrdilexwindow::FitTarget(int32_t* used, bool* magFailed) {
    ODX_TARGETBLOCK& b = m_Window;
    const int32_t n = m_lCount;
    // Sized by capacity and not by count, so the residuals have the same channel stride as the
    // data and model. Computed in 64 bits to keep the product from overflowing.
    const int64_t area = int64_t(std::max(b.nData, 1)) * b.width * b.capacity;
    m_Residual.assign(static_cast<size_t>(area), GS_R8DM);
    // One pick can give up to ten targets, so all ten records get consecutive identifiers before
    // the fit: with a new identifier of 12 they run from 12 to 21.
    for (int32_t k = 0; k < 10; ++k)
        ODXCopyText(m_Records[k].targetID, sizeof m_Records[k].targetID,
                    text_of(m_lNewID + k).c_str());
    *used = 1;
    *magFailed = false;
    if (m_lSensorType == ODX_SENSOR_MAG) {
        if (sKMTCMagFit_3D(m_hAP, n, ODXBlockX(b), ODXBlockY(b), ODXBlockZ(b), ODXBlockData(b, 0),
                           ODXBlockModel(b, 0), m_dInclination, m_dDeclination, m_dTotalField,
                           &m_Records[0], m_dFactor) != 0) {
            *magFailed = true;
            return 0;
        }
        m_lFitFlags = 1;
        for (const auto& [key, v] : {std::pair<const char*, double>{"INCLINATION", m_dInclination},
                                     {"DECLINATION", m_dDeclination},
                                     {"TOTALFIELD", m_dTotalField}}) {
            SetInstanceKey(key, v);
            sSetDouble_INI(m_hINI, ODX_GROUP, key, v);
        }
        return 0;
    }
    if (m_lSensorType == ODX_SENSOR_EM63) {
        const int32_t g = b.width;
        // One buffer holds two work areas: (3g + 3) * n values, then g * n values. With g = 4
        // gates and n = 10 samples that is 150 + 40 = 190, and the second area starts at 150, as
        // passed in the call below.
        m_Work.assign(static_cast<size_t>((3 * int64_t(g) + 3) * n + int64_t(g) * n), 0.0);
        m_IWork.assign(static_cast<size_t>(n), 0);
        const std::string channel = ODXUTF8FromWide(m_Sensors[0]);
        if (sFitEM63TargetDB_ODX(
                m_hAP, n, 0, g, channel.c_str(), ODXBlockX(b), ODXBlockY(b), ODXBlockZ(b),
                ODXBlockData(b, 0), ODXBlockModel(b, 0), m_Residual.data(), m_Work.data(),
                m_Work.data() + (3 * int64_t(g) + 3) * n, m_IWork.data(), m_dEM63Settings,
                m_dEM63Settings, &m_Records[0], m_bEM63Method, m_dFactor) != 0)
            return 1;
        m_Records[0].mask = 1;
        return 0;
    }
    // The EM61 family: the depth is fitted (the picks carry no fixed depth).
    for (STRUCT_FITRECORD& r : m_Records) r.pickZ = GS_R8DM;
    int16_t fits = 0;
    // Array fitting needs both more than one coil and coil numbers in the block. If either is
    // missing, the coil count is passed as 0 and both pointers as null.
    const bool array = m_Array.nCoils > 1 && b.coil;
    sODXFitEMTarget_DB(m_hAP, m_lSensorType, m_lCoilSizeIndex, m_lNumSensors, m_lFitFlags,
                       m_ChannelUse.data(), m_dFactor, n, b.capacity, ODXBlockX(b), ODXBlockY(b),
                       ODXBlockZ(b), ODXBlockOrientation(b, 0), ODXBlockData(b, 0), 0,
                       ODXBlockModel(b, 0), m_Residual.data(), m_Sensors.data(),
                       array ? m_lNumCoils : 0, array ? b.coil : nullptr,
                       array ? &m_Array : nullptr, m_Records, &fits);
    *used = std::clamp<int32_t>(fits, 1, 10);
    m_Records[0].mask = 1;
    return 0;
}

// Residuals of the magnetometer's one channel (the EM fits make their own).
void COrdilexwindow::Residuals(int32_t) {
    if (m_lSensorType != ODX_SENSOR_MAG) return;
    vODXResiduals(ODXBlockData(m_Window, 0), ODXBlockModel(m_Window, 0), m_Residual.data(),
                  m_lCount);
}

// A fit that moved away from the pick: the profile again through the fitted position.
void COrdilexwindow::Recentre() {
    const STRUCT_FITRECORD& r = m_Records[0];
    if (m_lSensorType == ODX_SENSOR_EM63 || dummy(r.fitX) || dummy(r.fitY)) return;
    const double moved = std::hypot(r.fitX - m_dCurX, r.fitY - m_dCurY);
    // `dist2` is a squared distance, hence the root. With 0.25 the limit is 0.5: a shift of 0.4
    // keeps the profile and one of 0.6 extracts it again. The negated form also returns when the
    // shift is not a number.
    if (!(moved > std::sqrt(m_Nearest.dist2))) return;
    ODX_TARGETBLOCK& w = m_Window;
    ODX_TARGETBLOCK& p = m_Profile;
    const int16_t orientation =
        sODXGetOrientationFlg(m_Sensors.data(), m_lSensorType, m_lNumSensors);
    // Without a chronological profile, null pointers take the place of the profile's arrays.
    const bool chronological = m_lChronological && p.capacity > 0;
    int32_t count = p.count;
    // The count is saved so that a failed adjustment leaves no error behind. The fit itself
    // stands, and the pick continues with the profile count it had.
    const int16_t errors = sNumErrors_AP(m_hAP);
    const int16_t bad = sODXGetAdjustVDBVector_DB(
        m_hAP, r.fitX, r.fitY, m_dSearchRadius, w.nData, orientation, ODXBlockX(w), ODXBlockY(w),
        ODXBlockZ(w), ODXBlockData(w, 0), ODXBlockOrientation(w, 0), w.index,
        chronological ? ODXBlockX(p) : nullptr, chronological ? ODXBlockY(p) : nullptr,
        chronological ? ODXBlockZ(p) : nullptr, chronological ? ODXBlockData(p, 0) : nullptr,
        chronological ? ODXBlockOrientation(p, 0) : nullptr, chronological ? p.index : nullptr,
        &count, w.capacity, m_lCount, p.capacity, m_dDevAngle, m_sNGaps);
    if (bad) {
        sClearErrTo_AP(m_hAP, errors);  // the message below says it
        MessageBox(L"Model shifted out of scope.  Profile not adjusted.");
        return;
    }
    if (chronological) {
        p.count = count;
        p.dummyFrom = 0;
    }
}

// The profile's values from the window's samples of the same "Index" (a whole row for EM63), as
// batch fitting copies them: data, model, residual and coil numbers.
void COrdilexwindow::CopyProfile() {
    ODX_TARGETBLOCK& w = m_Window;
    ODX_TARGETBLOCK& p = m_Profile;
    if (!m_lChronological || p.capacity <= 0) return;
    const int32_t columns = std::max(w.nData, 1), width = w.width;
    // Distances between channels, which differ because the two blocks have their own capacities. A
    // width of 4 with capacities of 100 and 60 gives strides of 400 and 240.
    const int64_t ws = int64_t(width) * w.capacity, ps = int64_t(width) * p.capacity;
    // Filled with dummies first, so a profile sample without a partner in the window keeps a dummy
    // residual.
    m_ProfileResidual.assign(static_cast<size_t>(columns * ps), GS_R8DM);
    const auto copy = [&](const double* from, double* to, const int32_t* coil, int32_t* pcoil) {
        lODXCopyProfileByIndex(w.index, m_lCount, from, ws, p.index, p.count, to, ps, columns,
                               width, coil, pcoil);
    };
    // Coil numbers are copied once, along with the data; the other two calls pass null for them.
    copy(ODXBlockData(w, 0), ODXBlockData(p, 0), w.coil, p.coil);
    copy(ODXBlockModel(w, 0), ODXBlockModel(p, 0), nullptr, nullptr);
    copy(m_Residual.data(), m_ProfileResidual.data(), nullptr, nullptr);
    p.dummyFrom = 0;
}

// Hands the window's samples, and the profile when there is one, to the subset database under the
// new identifier. The column sets hold pointers into the blocks and residual arrays, so those must
// not be resized or refilled before the call returns.
bool COrdilexwindow::WriteSubset() {
    auto columns = [&](ODX_TARGETBLOCK& b, int32_t count, const double* residual) {
        ODX_SUBSETCOLUMNS c;
        c.count = count;
        // The stride is the block's capacity, not the number of samples in use, because the
        // columns are laid out by capacity.
        c.stride = b.capacity;
        c.x = ODXBlockX(b);
        c.y = ODXBlockY(b);
        c.z = ODXBlockZ(b);
        c.measured = c.finals = ODXBlockData(b, 0);
        c.model = ODXBlockModel(b, 0);
        c.residual = residual;
        c.orientation = ODXBlockOrientation(b, 0);
        c.coil = m_szCoilChan[0] ? b.coil : nullptr;
        return c;
    };
    const ODX_SUBSETCOLUMNS window = columns(m_Window, m_lCount, m_Residual.data());
    ODX_SUBSETCOLUMNS profile;
    // A profile of two samples or fewer is left out, and a null pointer is passed instead.
    const bool withProfile = m_lChronological && m_Profile.count > 2;
    if (withProfile) profile = columns(m_Profile, m_Profile.count, m_ProfileResidual.data());
    const bool em63 = m_lSensorType == ODX_SENSOR_EM63;
    const int16_t orientation =
        sODXGetOrientationFlg(m_Sensors.data(), m_lSensorType, m_lNumSensors);
    // The sign of the mask sets EM63 apart: a mask of 1 is passed as -1, together with the number
    // of gates per sample. The other types pass the mask as it is and a width of 1.
    return sUpdateSubVDB(m_hAP, m_hSubset, m_lSubCount, m_SubTable, m_lActive, m_lNewID,
                         orientation, em63 ? -m_lChanMask : m_lChanMask, window,
                         withProfile ? &profile : nullptr, em63 ? m_Window.width : 1) == 0;
}

// Writes one row per fitted record, then a polygon for each. With identifier 7, row 6 and two
// fits, "7" goes to row 6 and "8" to row 7, and both refer to subset "7", because they share the
// samples of one pick.
bool COrdilexwindow::WriteRecords(int32_t index, int32_t used) {
    const int32_t nLock = lODXGetNumFitChans(m_lSensorType);
    const std::string subset = text_of(m_lNewID);
    for (int32_t k = 0; k < used; ++k) {
        STRUCT_FITRECORD& r = m_Records[k];
        ODXCopyText(r.targetID, sizeof r.targetID, text_of(m_lNewID + k).c_str());
        if (m_lSensorType == ODX_SENSOR_MAG) r.comments[0] = r.comments2[0] = '\0';
        if (sUpdateFitVDBODX(m_hAP, m_szGroup, subset.c_str(), m_hTarget, nLock, m_FitTable, &r,
                             m_lSensorType, 0, 1, index + k) != 0)
            return false;
        // A positive fit error is reported but does not stop the writing; error 3 is registered as
        // message 33. The dummy is excluded, since it means that no error value was set.
        if (r.error > 0 && r.error != GS_S4DM)
            ODXRegistUserErr(m_hAP, r.error + 30, kFunction, r.targetID);
    }
    if (m_lSensorType == ODX_SENSOR_MAG) {
        // The target database is released before the host script runs and opened again after it,
        // so the script does not meet this pick's locks. The settings below tell it the instance
        // and the group. m_hTarget is null in between, and stays so if the script fails.
        sUnLockAllSymb_DB(m_hTarget);
        Destr_DB(m_hTarget);
        m_hTarget = nullptr;
        sSetLong_INI(m_hINI, ODX_GROUP, "CURRINSTANCE", m_sInstance);
        SetInstanceKey("TARGETGROUP", m_szGroup);
        if (RunHostScript("odxsymbols.vx", "ODXSymbols VX", 21026) != 0) return false;
        m_hTarget = hGetHandleOutVDB(m_hAP, m_szTargetDB, "Fit");
        if (!m_hTarget) return false;
        // The site map's symbols changed: the window shows them.
        const CRect map = GetItemRect(IDC_ODX_MAP);
        // The image is rendered again when the map could be reopened; otherwise the window keeps
        // the picture it has, and the pick goes on.
        if (ReopenSiteMap()) sRenderMapImage_ODX(*m_pSiteImage, m_dBaseFrame, map);
    }
    // The polygons are centred on the click, not on the fitted position, and use the search
    // radius.
    for (int32_t k = 0; k < used; ++k)
        if (sSaveAnomPlyODX(m_hAP, m_hINI, m_dCurX, m_dCurY, m_dSearchRadius, m_szSiteDB,
                            m_szTargetDB, m_szGroup, m_Records[k].targetID) != 0)
            return false;
    return true;
}

// The whole of Add mode, in an order that matters: cheap checks and the user's question first,
// then the databases, the row and the identifier, then extraction and fit, and last the writes. An
// early return leaves closing to Pick.
void COrdilexwindow::AddTarget() {
    // One hundredth of the search radius, tested on each axis: a radius of 3 gives 0.03. It
    // compares with the previous cursor position alone; targets from earlier picks are caught by
    // the database check below.
    const double t = m_dSearchRadius * 0.01;
    if (std::fabs(m_dPrevX - m_dCurX) < t && std::fabs(m_dPrevY - m_dCurY) < t) {
        MessageBox(L"Warning: This data point has been already added to the fit database.");
        return;
    }
    if (!PrepareDatabases()) return;
    // The tolerance is a fiftieth of the window size, so a size of 10 asks about targets nearer
    // than 0.2. An error in the check ends the pick, while a target found nearby leaves the choice
    // to the user.
    int32_t near = -1;
    if (sIsTargetinFitVDBODX(m_hAP, m_hTarget, m_dCurX, m_dCurY, m_dWindowSize * 0.02, &near) != 0)
        return;
    if (near >= 0 &&
        MessageBox(L" Warning!\nThere is already a target within the tolerance of the selected "
                   L"location.\nWould you like to continue with the fitting process?",
                   nullptr, MB_YESNO) == IDNO)
        return;
    if (!OpenTargetTables()) return;
    HoldDatabases();
    int32_t index = 0;
    if (!FindGroupLine(&index)) return;
    // The factor stored in m_dFactor goes to every fit, so it has to be read before FitTarget.
    if (const int16_t s = sODXdGetConversionFactorVDB(m_hINI, m_hTarget, &m_dFactor)) {
        ODXRegistUserErr(m_hAP, s, kFunction, "X", "Fit");
        return;
    }
    // The identifier comes first: a target whose data cannot be had is written with it too.
    if (NewTargetId() != 0) return;
    int16_t status = 0;
    if (!Extract(&status)) return WriteUnfitted(index);
    // Room for 512 more markers is made at a time, so the list is not moved in memory at each
    // pick.
    if (m_Markers.size() == m_Markers.capacity()) m_Markers.reserve(m_Markers.capacity() + 512);
    if (m_lSensorType == ODX_SENSOR_EM63) CompactEM63();
    // The record of an earlier pick is saved before the next line clears all ten.
    if (!m_Markers.empty()) m_SavedRecord = m_Records[0];
    sClearFitStruct(m_Records, 0, 10, m_dCurX, m_dCurY, 0);
    int32_t used = 1;
    bool magFailed = false;
    // Only EM63 returns a failure here, and the pick then ends before a marker, subset samples or
    // a record are written.
    if (FitTarget(&used, &magFailed) != 0) return;
    // The order of these three counts: Recentre may replace the profile's samples, Residuals fills
    // the magnetometer's differences, and CopyProfile then carries the values over to the profile
    // as it finally stands.
    Recentre();
    Residuals(used);
    CopyProfile();
    ODX_TARGETMARKER marker{m_dCurX, m_dCurY, ""};
    ODXCopyText(marker.label, sizeof marker.label, m_szNewID);
    m_Markers.push_back(marker);
    if (!WriteSubset()) return;
    // The row and identifier are set before WriteRecords, which for the magnetometer runs a host
    // script.
    SetBothKeys("TARGETINDEX", index);
    SetBothKeys("TARGETIDVAL", m_szNewID);
    SetBothKeys("TARGETIDVALPLY", m_szNewID);
    m_lTargetIndex = index;
    if (!WriteRecords(index, used)) return;
    if (!magFailed) {
        m_sFitted = 1;
        StoreRect(true);
        // The pick's own handles are closed before the fitted results are opened, so the results
        // do not meet its locks.
        CloseDatabases();
        OpenFittedResults(true);
        SetBothKeys("REFRESH_TARGET_LIST", int32_t{1});
    }
    // The link is made by the first pick that gets this far and kept in m_hLink, so later picks
    // skip this. An empty link name means no link.
    if (!m_hLink && m_szLinkName[0]) {
        m_hLink = hCreat_LINK(hGetGlobal_LSRV(m_hAP), "ORDILEX", m_szLinkName);
        SetNotify_LINK(m_hLink, this, LINK_NOTIFY_ON, ODXSendDataLMSG);
    }
}

// --- Review mode ---------------------------------------------------------------------------------

void COrdilexwindow::ReviewTarget() {
    // Finds the fitted target near the cursor, publishes its group, row and identifier, and fills
    // the fields. Each failure returns before ShowTarget, so the fields keep the target shown
    // before.
    m_hTarget = hGetHandleOutVDB(m_hAP, m_szTargetDB, "Fit");
    if (!m_hTarget) return;
    char mask[64] = "Mask";
    sGetString_INI(m_hINI, ODX_GROUP, "TARGETMASK", mask, sizeof mask);
    if (sFindFitChans(m_hAP, m_hTarget, nullptr, m_FitTable, m_lSensorType, m_szXChan, m_szYChan,
                      m_szIDChan, mask[0] ? mask : "Mask") != 0)
        return;
    sClearFitStruct(&m_Records[0]);
    if (!m_hSubset) {
        // The subset database the analysis wrote (its name kept in SUBSETVDB), else the name of
        // the second rule.
        std::string name = InstanceString("SUBSETVDB");
        char file[1040] = "";
        if (name.empty()) sGetString_INI(m_hINI, ODX_GROUP, "SUBSETVDB", file, sizeof file);
        if (name.empty() && !file[0])
            ODXGetSubVDBName_DB(m_hINI, m_sInstance, m_szSiteDB, m_szGroup, file, sizeof file,
                                m_szTargetDB);
        if (name.empty()) name = file;
        m_hSubset = hGetSubsetVDBHandle_DB(m_hAP, m_hINI, name.c_str(), m_sInstance);
        if (!m_hSubset) return;
    }
    double factor = 0;
    sODXdGetConversionFactorVDB(m_hINI, m_hSubset, &factor);
    if (factor != 1.0) {
        ODXRegistUserErr(m_hAP, 80, kFunction, szGetName_DB(m_hSubset, 0));
        return;
    }
    // The search below reaches a tenth of the anomaly window around the cursor: a window of 20
    // gives 2.
    char alt[64];
    ODXGetAltitudeChanSTR(alt, sizeof alt, m_szAltChan);
    ODX_FITTARGET found;
    if (sODXGetFitVector_DB(m_hAP, m_hINI, m_hSubset, m_hTarget, m_lSensorType, m_szGroup,
                            m_szIDChan, "", m_dCurX, m_dCurY, m_dAnomalyWindow * 0.1, m_FitTable,
                            lODXGetNumFitChans(m_lSensorType), m_Sensors.data(), m_lNumSensors, alt,
                            m_szCoilChan, false, nullptr, &found) != 0)
        return;
    m_Records[0] = found.record;
    char group[64] = "";
    // The group name is read from the line where the target was found, so the setting agrees with
    // the row number stored next.
    sGetSymbName_DB(m_hTarget, found.line, group, sizeof group);
    SetBothKeys("TARGETGROUP", group);
    m_SavedRecord = m_Records[0];
    SetBothKeys("TARGETINDEX", found.row);
    SetBothKeys("TARGETIDVAL", found.id);
    SetBothKeys("TARGETIDVALPLY", found.id);
    m_lTargetIndex = found.row;
    // ShowTarget takes the identifier from m_szNewID and the rest from m_Records[0], so both must
    // be set before it is called.
    ODXCopyText(m_szNewID, sizeof m_szNewID, found.id);
    ShowTarget();
}

// Fills the Review fields from the first record. The two position fields take the fitted position,
// replacing the cursor's position that Pick wrote there.
void COrdilexwindow::ShowTarget() {
    const STRUCT_FITRECORD& r = m_Records[0];
    auto show = [&](int id, const std::wstring& text) { SetDlgItemText(id, text.c_str()); };
    show(IDC_ODX_TARGETID, ODXWideFromUTF8(m_szNewID));
    show(IDC_ODX_XPOS, ConvDble2CStr(r.fitX, 2));
    show(IDC_ODX_YPOS, ConvDble2CStr(r.fitY, 2));
    show(IDC_ODX_DEPTH, ConvDble2CStr(r.fitDepth, 2));
    show(IDC_ODX_COHERENCE, ConvDble2CStr(r.coherence, 3));
    show(IDC_ODX_SIZE, ConvDble2CStr(r.size, 3));
    if (m_lSensorType == ODX_SENSOR_MAG) {
        show(IDC_ODX_SOLIDANGLE, ConvDble2CStr(r.solidAngle, 1));
    } else {
        // For the other sensors the two fields carry three numbers each: the b values in place of
        // the solid angle, and the Euler angles in place of the size. The size written above is
        // overwritten here, so this has to stay after it.
        show(IDC_ODX_SOLIDANGLE, ConvDble2CStr(r.b[0], r.b[1], r.b[2], 2));
        show(IDC_ODX_SIZE, ConvDble2CStr(r.euler[1], r.euler[0], r.euler[2], 0));
    }
    show(IDC_ODX_COMMENTS, ODXWideFromUTF8(r.comments));
    show(IDC_ODX_COMMENTS2, ODXWideFromUTF8(r.comments2));
}

// --- A target near the click -----------------------------------------------------------------

int16_t sIsTargetinFitVDBODX(h_ap ap, h_db target, double x, double y, double tolerance,
                             int32_t* index) {
    STACK_FRAME("sIsTargetinFitVDBODX", kModule);
    ASSERT_SYS(ap != nullptr && target != nullptr && index != nullptr);
    if (!ap || !target || !index) return 1;
    *index = -1;
    const COrdilexwindow* w = pODXCurrentWindow();
    const DB_SYMB group = w ? hFindSymb_DB(target, w->m_szGroup, DB_SYMB_LINE) : NULLSYMB;
    // Without a current window or without the group's line there can be no earlier target, which
    // is a normal answer and not an error.
    if (group == NULLSYMB) return 0;
    int32_t category = 0;
    sGetInfoSymb_DB(target, group, DB_INFO_LINE_CATEGORY, GS_LONG, &category);
    if (category != kGroupLineCategory && category != kOrdinaryLineCategory) return 1;
    char xname[64] = "", yname[64] = "";
    sGetXYZChan_DB(target, 0, xname, sizeof xname);
    sGetXYZChan_DB(target, 1, yname, sizeof yname);
    // Each lock is handed over as soon as it is taken, so the returns below need no unlocking of
    // their own.
    odx::ScopedLocks locks(target);
    DB_SYMB cx = NULLSYMB, cy = NULLSYMB;
    if (sGetnLockChanODX(target, xname, DB_LOCK_READONLY, "Fit", &cx) != 0) return 1;
    locks.Hold(cx);
    if (sGetnLockChanODX(target, yname, DB_LOCK_READONLY, "Fit", &cy) != 0) return 1;
    locks.Hold(cy);
    odx::ScopedVV vx(GS_DOUBLE, 0), vy(GS_DOUBLE, 0);
    if (!vx.ok() || !vy.ok() || sReadData_DB(target, group, cx, vx, nullptr, nullptr) != 0 ||
        sReadData_DB(target, group, cy, vy, nullptr, nullptr) != 0)
        return 1;
    double distance = GS_R8DM;
    const int32_t nearest = lNearestPoint_VV(vx, vy, x, y, &distance);
    // The index is negative when no point was found, as in an empty group. The comparison is
    // strict: a target exactly at the tolerance does not count as near.
    if (nearest >= 0 && distance < tolerance) *index = nearest;
    return 0;
}

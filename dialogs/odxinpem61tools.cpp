// The two tools of the EM61 page: the towed array's coil geometry ("CoilGeometry", edited by
// the host script odxEM61Arraylayout.vx) and the heading channel derived from the survey path
// ("PopulateHeading", with CDirection).
#include "dialogs/odxdirection.h"
#include "dialogs/odxinpem61sensr.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxheading.h"
#include "ordilexutil/odxsettings.h"
#include "platform/mfc/msgbox.h"

#include <memory>
#include <string>

namespace {

constexpr const char* kGeometryScript = "odxEM61Arraylayout.vx";
constexpr const char* kCloseScript = "odxClosevdbs.vx";

// A database handle of the handler: its locks released and the handle closed on every way out.
struct OpenSite {
    h_db db = nullptr;
    ~OpenSite() { Close(); }
    // Close clears the handle after destroying it, so calling it early and letting the destructor
    // run later destroys the database handle once. With no open handle it does nothing.
    void Close() {
        if (!db) return;
        sUnLockAllSymb_DB(db);
        Destr_DB(db);
        db = nullptr;
    }
};

// Reports whether the host finds the script in its script directory. The path found is dropped,
// because the script is later run by name.
bool find_script(const char* name) {
    char path[1040];
    return sFindFile_SYS(name, SYS_DIR_SCRIPT, path, sizeof path) == 0;
}

}  // namespace

// Hands the coil count and size index to the layout script through the settings group, runs the
// script, then takes the coil positions back with ReadOffsets. The settings must be written before
// the script starts.
void CODXInpEM61Sensr::OnBnClickedGeometry() {
    STACK_FRAME("CODXInpEM61Sensr::OnBnClickedGeometry", "odxinpem61sensr");
    const char* kName = "CODXInpEM61Sensr::OnBnClickedGeometry";
    m_sErrorFlag = 0;
    sSetLong_INI(m_hINI, ODX_GROUP, "NUMASENS", m_lNumCoils);
    UpdateData(TRUE);
    auto* sizes = GetControl<CComboBox>(IDC_EM61_COILSIZE);
    m_lCoilSizeIndex = sizes->GetCurSel();
    if (m_lCoilSizeIndex >= 0) sizes->GetLBText(m_lCoilSizeIndex, m_strCoilSize);
    sSetLong_INI(m_hINI, ODX_GROUP, "COIL", m_lCoilSizeIndex);
    // A layout needs at least two coils. A count of 0 registers error 55, a count of 1 registers
    // error 54 with "1" as its text, and both return before the page is moved or the script is
    // run.
    if (m_lNumCoils < 2) {
        if (m_lNumCoils < 1) {
            ODXRegistUserErr(m_hAP, 55, kName);
        } else {
            const std::string n = std::to_string(m_lNumCoils);
            ODXRegistUserErr(m_hAP, 54, kName, n.c_str());
        }
        ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
        return;
    }
    sSetLong_INI(m_hINI, ODX_GROUP, "COIL", m_lCoilSizeIndex);
    // The page moves into the bottom-right corner of the desktop, its parent, so that the
    // layout window can take the space beside it.
    CRect desk, page;
    GetDesktopRect_MFC(&desk);
    if (sSetLong_INI(m_hINI, ODX_GROUP, "PGUIWIDTH", desk.Width()) != 0) {
        m_sErrorFlag = 1;
        return;
    }
    GetWindowRect(&page);
    // Both corners keep a margin of 10 pixels. With a desktop whose right and bottom are 1920 and
    // 1040, a page of 600 by 400 goes to 1310, 630 and keeps its size.
    MoveWindow(desk.right - 10 - page.Width(), desk.bottom - 10 - page.Height(), page.Width(),
               page.Height());
    if (!find_script(kGeometryScript)) {
        ODXRegistErr(m_hAP, 21020, kName, "odxEM61Arraylayout.vx was not found.");
    } else {
        int32_t result = 0;
        if (!m_hProject || sRunVX_PROJ(m_hProject, kGeometryScript, &result) != 0) {
            m_sErrorFlag = 1;
        } else if (ReadOffsets()) {
            // The Next check runs only after the offsets were read, since for an array it depends
            // on them. The size list is then filled again, so its selection has to be set again
            // from m_lCoilSizeIndex.
            TurnNextOn();
            sPopulateCoilSizeList(sizes);
            sizes->SetCurSel(m_lCoilSizeIndex);
        }
    }
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
}

// Works in a fixed order: release the site, open it for writing, ask for name and passes, compute
// the channel, close the site, then show the new channel in the heading list. Cancelling
// CDirection leaves the database unchanged.
void CODXInpEM61Sensr::OnBnClickedDirction() {
    STACK_FRAME("CODXInpEM61Sensr::OnBnClickedDirction", "odxinpem61sensr");
    const char* kName = "CODXInpEM61Sensr::OnBnClickedDirction";
    // Runs in a lambda so that every way out shows the registered errors.
    [&] {
        // The host releases the databases it holds, so that the site can be written.
        if (!find_script(kCloseScript)) return ODXRegistUserErr(m_hAP, 19, kName);
        int32_t result = 0;
        if (!m_hProject || sRunVX_PROJ(m_hProject, kCloseScript, &result) != 0) return;
        if (result != 0) return ODXRegistUserErr(m_hAP, 20, kName);
        // Declared ahead of the opening so that each return below gives up the locks and the
        // handle through the destructor.
        OpenSite site;
        site.db = hOpen_DB(m_hAP, m_strSiteVDB.ToUtf8().c_str(), szODXDBUser(), szODXDBPassword(),
                           DB_OPEN_READWRITE);
        if (!site.db) return ODXRegistUserErr(m_hAP, 21, kName);
        const DB_SYMB x = hGetXYZChan_DB(site.db, 0), y = hGetXYZChan_DB(site.db, 1);
        if (x == NULLSYMB || y == NULLSYMB) return ODXRegistUserErr(m_hAP, 23, kName);

        auto* list = GetControl<CComboBox>(IDC_EM61_HEADING);
        // The selected heading channel is proposed first, and the name used last only when nothing
        // is selected. A blank result falls back to m_strHeading, then to "Heading": with
        // "<BLANK>" selected and m_strHeading "Yaw", the proposal is "Yaw".
        CString proposed = m_strDirChannel;
        if (list->GetCurSel() >= 0) list->GetLBText(list->GetCurSel(), proposed);
        proposed.Trim();
        if (proposed.IsEmpty() || proposed == ODX_BLANK_ITEM) proposed = m_strHeading;
        if (proposed.IsEmpty()) proposed = L"Heading";
        auto dialog = std::make_unique<CDirection>(proposed, m_lDirPasses, this);
        if (dialog->DoModal() != IDOK) return;
        // Kept in the page before the question below, so the next click starts from these passes
        // even when the user declines the refresh.
        m_lDirPasses = dialog->m_lPasses;
        m_strDirChannel = dialog->m_strChannel;
        const std::string channel = m_strDirChannel.ToUtf8();
        const DB_SYMB old = hFindSymb_DB(site.db, channel.c_str(), DB_SYMB_CHAN);
        if (old != NULLSYMB && old != x && old != y) {
            const CString question =
                L"The \"" + m_strDirChannel + L"\" channel already exists.  Refresh?";
            if (MessageBox(question, nullptr, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        }
        if (sODXHeadingVDB(site.db, channel.c_str(), m_lDirPasses, m_dWindowSize,
                           m_dAnomalyWindow) != 0)
            return;
        sRelistChannels(site.db);
        // The handle is given up before the list is refilled, so this handler no longer holds
        // locks on the site at that point.
        site.Close();
        m_strHeading = m_strDirChannel;
        iSetCBDefault(IDC_EM61_HEADING, list, m_strHeading);
        list->SetCurSel(list->FindStringExact(-1, m_strHeading));
        list->Invalidate();
        // Brings the members up to date with the controls, including the new heading selection,
        // before the Next check looks at them.
        UpdateData(TRUE);
        TurnNextOn();
    }();
    ErrorTool_GUI(m_hAP, static_cast<CWnd*>(this));
}

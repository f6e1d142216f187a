// CODXBase: the second base of the module's dialogs (the first is CDialog). It holds what every
// dialog takes from the script context (application, project object, parameter store, the error
// file of the module), the error flag, the sensor type, the coil-size index and the dialog's
// rectangle, and shows the dialog's help pages.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"
#include "platform/mfc/dialog.h"

#include <cstdint>

// Capacity of a help reference (the path of the help file, "::/odx_rtf/", the topic, ".htm").
constexpr int32_t ODX_HELP_SIZE = 1040;

class CODXBase {
public:
    // The application (hGethAP_VXX), project object ("ProjectOBJ"), parameter store
    // (hGetINI_VXX) and the error-file number of "ordilex.ger" of the context. A missing piece
    // leaves its field null.
    explicit CODXBase(h_vxx vxx);
    ~CODXBase();
    CODXBase(const CODXBase&) = delete;
    CODXBase& operator=(const CODXBase&) = delete;

    // The help reference of `topic`, written back over it (at most `capacity` characters): the
    // path of "odx.chm" in the host's help folders (or the help directory followed by the name),
    // "::/odx_rtf/", the topic and ".htm".
    void PrepHelp(wchar_t* topic, int32_t capacity) const;
    // Shows `topic` in the help viewer, owned by the desktop.
    void ShowHelp(CWnd* owner, const wchar_t* topic) const;

    h_ap m_hAP = nullptr;
    h_proj m_hProject = nullptr;
    h_ini m_hINI = nullptr;
    int16_t m_sErrorFile = 0;
    int16_t m_sErrorFlag = 0;
    int16_t m_sNextCount = 0;
    int32_t m_lSensorType = -1;
    int32_t m_lCoilSizeIndex = -1;
    int32_t m_lRect[4] = {GS_S4DM, GS_S4DM, GS_S4DM, GS_S4DM};  // left, top, right, bottom
    CString m_strTargetVDB;
};

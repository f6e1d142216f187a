// CODXBase: the second base of the module's dialogs (the first is CDialog). It holds what every
// dialog takes from the script context (application, project object, parameter store, the error
// file of the module), the error flag, the sensor type, the coil-size index, the dialog's
// rectangle and the target database name.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <functional>

class CODXBase {
public:
    // The application (hGethAP_VXX), project object ("ProjectOBJ"), parameter store
    // (hGetINI_VXX) and the error-file number of "ordilex.ger" of the context. A missing piece
    // (a null context) leaves its field null, for the dialog to fill from what it is given.
    explicit CODXBase(h_vxx vxx);
    ~CODXBase();
    CODXBase(const CODXBase&) = delete;
    CODXBase& operator=(const CODXBase&) = delete;

    // The notifications a dialog's own push of its fields to the controls sends are not the
    // user's: handlers wrapped by Guarded skip them.
    std::function<void()> Guarded(std::function<void()> handler) {
        return [this, handler = std::move(handler)] {
            if (m_iPushing == 0) handler();
        };
    }
    // Fields to controls (UpdateData(FALSE)) without running the change handlers.
    void PushFields(CDialog& page) {
        ++m_iPushing;
        page.UpdateData(FALSE);
        --m_iPushing;
    }
    int m_iPushing = 0;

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

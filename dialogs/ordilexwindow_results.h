// The Add/Review window's side of the fitted-results dialog: what the window hands the dialog when
// a pick has been fitted or a target is to be refitted (the analysis set-up, the target, the
// extraction buffers), and the few calls it makes on it. The dialog is made through the factory
// the dialog's module installs (one window owns at most one dialog, made on first use and
// destroyed with the window); without a factory the window has no such dialog and stays shown.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"
#include "ordilexutil/odxextract.h"
#include "physics/coil_config.h"
#include "platform/mfc/wnd.h"

#include <cstdint>

// The analysis set-up of the dialog, copied from the window. Lengths in site units, angles in
// degrees, the field in nT.
struct ODX_FITTED_SETUP {
    int32_t sensorType = -1;
    char firstChannel[64] = "";  // the lowest fitted sensor channel with a name
    char targetGroup[64] = "";
    char idChannel[64] = "";
    char targetId[64] = "";  // the current target's identifier
    double declination = GS_R8DM, inclination = GS_R8DM, totalField = GS_R8DM;
    double latitude = GS_R8DM, longitude = GS_R8DM;
    double alt = 0;  // constant sensor height
    double coilHeight = GS_R8DM, coilSep = GS_R8DM;
    double anomalyWindow = GS_R8DM;
    int32_t coilSize = -1;
    int32_t targetIndex = -1;  // row of the current target on the group line
    int16_t instance = 1;
    int32_t fitFlags = 0;
    int16_t fitted = 0;  // the target was fitted by the pick just made
    int32_t chronological = 0;
    const STRUCT_COILCONFIG* array = nullptr;  // towed-array geometry (null: a single sensor)
    const double* em63Settings = nullptr;      // the EM63 inversion settings (7 values)
    uint8_t em63Method = 0;
    char coilChannel[64] = "";
};

// Close codes the window reads from the dialog.
constexpr int32_t ODX_FITTED_CANCELLED = 2;     // last closed with Cancel
constexpr int32_t ODX_FITTED_NO_TARGET_DB = 7;  // it found no target database

class IODXFittedResults {
public:
    virtual ~IODXFittedResults() = default;
    // The set-up and the window's extraction buffers (the window's target, already extracted).
    virtual void SetUp(const ODX_FITTED_SETUP& setup, ODX_TARGETBLOCK* window,
                       ODX_TARGETBLOCK* profile) = 0;
    // Opens the dialog modeless over `parent` (the Add/Review window, which it shows again when
    // it closes). False when it could not be opened.
    virtual bool Launch(CWnd* parent) = 0;
    // Reads the current target of the set-up again (an open dialog given a new target).
    virtual void LoadCurrentTarget() = 0;
    virtual int32_t CloseCode() const = 0;
    virtual void Show(bool show) = 0;
};

// Makes a dialog for the window (application, project object, EM63 inversion method); null when
// it cannot be made.
typedef IODXFittedResults* (*ODX_FITTED_FACTORY)(h_ap ap, h_proj project, uint8_t em63Method);
// Installs (null removes) the factory.
void vSetFittedResultsFactoryODX(ODX_FITTED_FACTORY factory);
ODX_FITTED_FACTORY pODXFittedResultsFactory();

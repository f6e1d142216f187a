// CODXLineBreak ("Line break parameters"): the largest gap between consecutive samples (in
// multiples of the average sample spacing) and the largest change of heading along a profile
// (shown in degrees, held by callers in radians) at which chronological data are cut into
// profiles. The dialog the batch run and the Add/Review window show for them.
#pragma once

#include "platform/mfc/dialog.h"

#include <cstdint>

class CODXLineBreak : public CDialog {
public:
    // `angle` in radians; `flag` the caller's "break at line discontinuity" flag.
    CODXLineBreak(double angle, int16_t gap, int16_t flag, CWnd* parent = nullptr);
    void Set(double angle, int16_t gap, int16_t flag);
    // The values after OK: the angle back in radians.
    void Get(double* angle, int16_t* gap, int16_t* flag) const;

protected:
    BOOL OnInitDialog() override;
    // Takes the check box, the gap (a whole number from 1 to 32767) and the angle (degrees, a
    // number above 0 and at most 180) and closes; a value outside those is refused with a
    // message and the dialog stays open.
    void OnOK() override;

private:
    double m_dAngleDeg = 90;
    int16_t m_sGap = 5;
    int16_t m_sFlag = 0;
};

// Installs the dialog as the one batch fitting asks with (called when the module starts).
void ODXInstallLineBreakDialog();

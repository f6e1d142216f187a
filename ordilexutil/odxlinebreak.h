// The line-break parameters of an analysis instance: the two numbers that cut chronological
// survey data into profiles during target data extraction (the largest gap between consecutive
// samples, in multiples of the average sample spacing, and the largest change of heading along a
// profile), how a batch run obtains them, and their workspace keys "NGAPS" and "DEVANGLE"
// (explicit-instance names, group "ORDILEX").
#pragma once

#include "host/host_base.h"

constexpr int16_t ODX_DEFAULT_NGAPS = 5;                 // multiples of the average spacing
constexpr double ODX_DEFAULT_DEVANGLE = 1.570796326795;  // radians (90 degrees)

// Modal results of the line-break dialog.
constexpr int16_t ODX_LINE_BREAK_OK = 1;
constexpr int16_t ODX_LINE_BREAK_CANCELLED = 2;

// The line-break dialog: shows the gap, the angle (radians) and the caller's "break at line
// discontinuity" flag for confirmation and returns ODX_LINE_BREAK_OK with the values the user
// confirmed, or ODX_LINE_BREAK_CANCELLED (values untouched).
typedef int16_t (*ODX_LINE_BREAK_DIALOG)(int16_t* gaps, double* angle, int16_t* flag);
// Installs the dialog that interactive runs show (the dialog layer installs it when the module
// starts; null removes it). Without one, an interactive run takes the stored values as confirmed.
void vSetLineBreakDialogODX(ODX_LINE_BREAK_DIALOG dialog);
// The dialog installed, null when none is (the Add/Review window asks with it when it opens).
ODX_LINE_BREAK_DIALOG pODXLineBreakDialogODX();

// The parameters of one batch run, asked once before its targets are processed:
//   1. the defaults, gap 5 and angle pi/2;
//   2. when the data are chronological and the run is interactive: the instance's stored "NGAPS"
//      and "DEVANGLE" (a missing key, or a gap outside 1-32767, or a dummy or non-finite angle,
//      leaves the default), shown in the line-break dialog with `*flag`; Cancel returns
//      ODX_LINE_BREAK_CANCELLED and stores nothing; OK takes the dialog's gap, angle and flag;
//   3. the gap and angle are stored as "NGAPS" and "DEVANGLE" of `instance`.
// 0 with *gaps and *angle (radians) set; 1 for a missing argument.
int16_t sODXLineBreakParams(h_ini ini, int16_t instance, int32_t chronological,
                            int32_t interactive, int16_t* flag, int16_t* gaps, double* angle);

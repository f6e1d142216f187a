// The fit record: the in-memory value of one row of a target database, and the table of the
// target database's channel handles that every row reader and writer uses.
//
// Missing doubles are the host dummy GS_R8DM. Lengths are in database units; angles in degrees.
#pragma once

#include "host/host_base.h"

// Number of slots of the target channel table (the first 17, 21 or 24 are used).
constexpr int ODX_FIT_CHAN_TABLE = 128;

struct STRUCT_FITRECORD {
    double pickX;          // picked X (target database current X channel)
    double pickY;          // picked Y
    double pickZ;          // set to 0 when a row is read
    int32_t error;         // "Fit_Error": negated EM inversion status, magnetic fit status, 0 for EM63
    double fitX;           // "Fit_X"
    double fitY;           // "Fit_Y"
    double fitDepth;       // "Fit_Depth"
    double angle[2];       // "Fit_dec", "Fit_inc" (magnetometer) or "Fit_Azimuth", "Fit_Dip" (EM63)
    double size;           // "Fit_Size"
    double coherence;      // "Fit_Coh"
    double solidAngle;     // "Fit_SolidAngle" (magnetometer)
    double magneticMoment; // "Fit_MagneticMoment" (magnetometer)
    double b[3];           // "Fit_b1".."Fit_b3" (EM61 family: three; EM63: b1 and b2)
    double euler[3];       // "Fit_theta", "Fit_phi", "Fit_psi" (EM61 family)
    double chi2;           // "Fit_chi2" (EM61 family)
    double alpha[2];       // "Fit_Alpha1", "Fit_Alpha2" (EM63)
    double gamma[2];       // "Fit_Gamma1", "Fit_Gamma2" (EM63)
    double k[2];           // "Fit_K1", "Fit_K2" (EM63)
    char targetID[64];     // target identifier, as text even for a numeric channel
    char modelingChannels[129];  // "ModelingChannels": sensor channels the fit used
    char comments[1024];   // "Comments" (the channel's width: up to 1023 bytes of UTF-8)
    char comments2[1024];  // "Comments_2"
    int16_t mask;          // mask channel: 1 selected for fitting, 0 not
};

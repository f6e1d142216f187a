// The magnetometer fit driver: one target's total-field readings to its fit record, by the
// magnetic dipole inversion (maginvert.h).
#pragma once

#include <cstdint>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"

// Fits the n readings data[] (nT) at x[], y[], z[] (database units; z is the sensor's vertical
// coordinate, up positive) with a magnetised sphere in the Earth's field of the given
// inclination (degrees, down positive), declination (degrees east of north) and strength (nT).
// u is the length factor from database units to metres.
//
// Readings with a dummy in any of x, y, z or data are left out; so are readings with a value that
// is not a finite number, after user error 43 ("%1" the target, "%2" how many and the first of
// them) is registered. The caller's arrays are not changed. model[] receives the modelled field
// (background included) at every reading, the dummy at the readings left out, and the dummy
// everywhere when the fit fails.
//
// The inversion sees positions relative to the record's pick (to the first valid reading when the
// pick is missing), in metres; the offset is added back to the fitted position, so the fit is the
// same wherever the site lies. With the magnetic polish switched on (odxsettings.h) the inversion
// ends with its final polish (maginvert.h).
//
// The record's fitted X and Y start as its pick X and Y. Fitted: "Fit_X", "Fit_Y" (database
// units), "Fit_Depth" (below the zero of z), "Fit_inc" (degrees, down positive), "Fit_dec"
// (azimuth of the magnetisation, degrees clockwise from north in 0.01 degree steps), "Fit_Size"
// (radius), "Fit_MagneticMoment" (0.01 F a^3, A m^2 with a in metres), "Fit_SolidAngle" (angle
// between magnetisation and field, degrees), "Fit_Coh"; error 0, mask 1. Returns 0.
// Not fitted: these fields become the dummy, the error the inversion status (magdipole.h), the
// mask 1; user error 30 + min(status, 11) of "ordilex.ger" is registered with "%1" the target
// identifier. Returns 1. No valid reading at all returns 1 with nothing more registered.
// A fit that ended above the sensor or outside the readings (fit_placement.h) keeps its fitted
// values and model, its error becomes ODX_FIT_OUT_OF_PLACE, user error 42 ("%1" the target, "%2"
// why) is registered, and it returns 1.
int16_t sKMTCMagFit_3D(h_ap ap, int32_t n, const double* x, const double* y, const double* z,
                       const double* data, double* model, double inclination, double declination,
                       double fieldStrength, STRUCT_FITRECORD* record, double u);

// The record fields of a successful inversion: result R = X, Y, Z (m, z down from the mean
// sensor elevation zMean, m), inc, dec (degrees, dec from east counter-clockwise), radius (m),
// coherence; u the length factor (|u| < 1e-32 counts as 1); inclination, declination and
// strength of the field as given to sKMTCMagFit_3D.
void MagFillRecord(const double R[7], double zMean, double u, double inclination,
                   double declination, double fieldStrength, STRUCT_FITRECORD* record);

// Stored magnetisation angles: the fitted (inc, dec from east counter-clockwise) folded so that
// inc lies in [-90, 90] where one fold suffices, and dec turned into an azimuth clockwise from
// north truncated to 0.01 degree.
void MagStoredAngles(double inc, double dec, double* storedInc, double* azimuth);

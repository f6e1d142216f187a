// Overlapping magnetometer targets: several magnetised spheres fitted to one set of readings.
//
// sKMTCOverlapMagFit_3D peels the targets off the readings one after the other with the
// magnetometer fit driver (magfit.h); sKMTCOverlapMagRefine_3D then fits all of them together.
// Readings, units and frames are those of sKMTCMagFit_3D: x, y, z in database units (z the
// sensor's vertical coordinate, up positive), u the length factor to metres, the field's
// inclination (degrees, down positive), declination (degrees east of north) and strength (nT).
#pragma once

#include <cstdint>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"

// Fits *targets targets (records[0 .. *targets - 1]) to the n readings by two passes of peeling
// over residual buffers R[0 .. T] and model buffers M[0 .. T] (n + 1 values each, from the
// application's memory manager, tagged with this routine's name):
//   pass 1: target j is fitted to R[j] (R[0] the readings), its model goes to M[j], and
//           R[j + 1] = R[j] - M[j];
//   then    R[0] = R[0] - M[T - 1] - ... - M[1], the readings without the other targets;
//   pass 2: target j is fitted to R[j] again, R[1] = data - M[0], R[j + 1] = R[j] - M[j] after.
// A reading whose source value is the dummy (or whose model is the dummy: a reading the fit left
// out) is the dummy in every residual, so it is left out of every target's fit. Each record ends
// with its pass-2 fit and empty comments; models receives the pass-2 models, target j's n values
// at models + j * stride (its background included, as sKMTCMagFit_3D gives it).
//
// A failed fit of target 0 (in either pass) ends the routine with 1 and nothing copied out (the
// driver has registered why). A failed fit of a later target j sets *targets = j: it and the
// targets after it are dropped, the pass finishes with the first j, and the next pass runs with
// them; the result is then 0. Arguments that cannot be fitted (no target, stride below n for
// several targets, a missing array) register host error 10000 and give 1; so does a buffer that
// cannot be had (host error 26302).
int16_t sKMTCOverlapMagFit_3D(h_ap ap, int32_t n, int32_t stride, const double* x, const double* y,
                              const double* z, const double* data, double* models,
                              double inclination, double declination, double fieldStrength,
                              int16_t* targets, STRUCT_FITRECORD* records, double u);

// Most targets the joint refinement fits together.
constexpr int16_t ODX_MAG_REFINE_MAX_TARGETS = 3;

// What a joint refinement did.
struct ODX_MAG_REFINE_INFO {
    double rmsBefore;  // root mean square misfit of the targets as given (nT)
    double rmsAfter;   // of the refined targets (nT); rmsBefore when not kept
    int32_t steps;     // accepted damped steps
    int16_t kept;      // 1 when the refined targets replaced the given ones
};

// Joint refinement of `targets` (1 to 3) targets fitted by sKMTCOverlapMagFit_3D (records with
// error 0, models as it left them): every target's centre and moment, and one background level,
// fitted together to the readings by damped Gauss-Newton steps (magrefine.h). The fit starts
// from the records' values; when every target has a pick it is made a second time from the
// picks (every target at its pick, at the mean peeled depth, with its peeled magnetisation and
// a moment scaled to that depth), which escapes the merged pairs that peeling tends to leave,
// and the start that ends with the lower misfit wins. Each record then takes the refined sphere
// nearest its pick. The field strength of the model is the readings' median when that is 20000
// nT or more (total-field readings), otherwise the given strength, as in the inversion.
//
// The refined targets are kept only when they lower the misfit of the given ones, each stays
// within 15 m of its given position, and none ends above the sensor or outside the readings
// (fit_placement.h). Kept: each record's "Fit_X", "Fit_Y", "Fit_Depth", "Fit_inc", "Fit_dec",
// "Fit_Size", "Fit_MagneticMoment", "Fit_SolidAngle" as sKMTCMagFit_3D fills them, "Fit_Coh" the
// squared correlation of the target's model with the readings less the level and the other
// targets' models; models receives target 0's model with the level at models, target j's
// anomaly alone at models + j * stride (the blocks add up to the joint model), the dummy at
// readings left out. Not kept: records and models as they came. The positions the refinement
// works in are relative to the first target's pick, so the result does not depend on where the
// site lies. info (may be null) says what happened.
//
// Returns 0 whether or not the refinement was kept; 1 after registering host error 10000 (no or
// too many targets, a target without fitted values, stride below n, fewer readings than the
// 6 targets + 1 parameters) or 26302 (out of memory).
int16_t sKMTCOverlapMagRefine_3D(h_ap ap, int32_t n, int32_t stride, const double* x,
                                 const double* y, const double* z, const double* data,
                                 double* models, double inclination, double declination,
                                 double fieldStrength, int16_t targets, STRUCT_FITRECORD* records,
                                 double u, ODX_MAG_REFINE_INFO* info);

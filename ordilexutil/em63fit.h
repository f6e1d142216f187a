// The EM63 fit: one target's decay readings fitted with a two-dipole decay model by one of two
// outside inversion libraries loaded at run time (the UBC method, "ubcem63fit.dll" with
// lubcEM63fit_DU, or the PELIDORAX method, "EM63_Library_GPA.dll" with PBOAnalyze), the result
// copied into the target's fit record, and the model and residual arrays formed.
//
// The libraries are found only in the host's library folders (platform/dynlib.h), loaded on first
// use and kept loaded.
#pragma once

#include <cstdint>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"

// Method byte: 0 the UBC method, any other value the PELIDORAX method.
constexpr uint8_t ODX_EM63_UBC = 0;
constexpr uint8_t ODX_EM63_PELIDORAX = 1;
// Gates per reading each method needs, and the fewest valid readings fitted.
constexpr int32_t ODX_EM63_GATES_UBC = 26;
constexpr int32_t ODX_EM63_GATES_PELIDORAX = 27;
constexpr int32_t ODX_EM63_MIN_READINGS = 8;
// Settings vector, seven doubles in this order: "MAXITERSTARTMODELS", "MAXITERFINALMODELS",
// "NDIFFERENTMETHODS" + 1, "ALLOWABLEBOUNDSVIOLATION", "K1K2", "NSTARTMODELS", "PERCENTAGE".
constexpr int32_t ODX_EM63_SETTINGS = 7;

// The outside calls as they are made here (each library's return value is its status: 0 and 1
// carry a fit, 2 and above none).
//   UBC: (readings, gates, data, settings, settings copy, scratch A, scratch B, positions, result,
//         model)
typedef int32_t (*ODX_PFN_UBCEM63FIT)(int32_t, int32_t, const double*, const double*,
                                      const double*, double*, double*, const double*, double*,
                                      double*);
//   PELIDORAX: (matrix, rows, columns, x column, y column, location mode, gate columns, gates,
//               write model, K1, K2, Alpha1, Alpha2, b1, b2, Gamma1, Gamma2, Dip, Azimuth, X, Y,
//               Depth)
typedef int32_t (*ODX_PFN_PBOANALYZE)(double*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      const int32_t*, int32_t, int32_t, double*, double*, double*,
                                      double*, double*, double*, double*, double*, double*,
                                      double*, double*, double*, double*);

// Fits the n readings of one target.
//   n            readings; `unused` is not used
//   G            gates per reading: 26 for the UBC method, 27 for the PELIDORAX method
//   channels     text stored as the record's "ModelingChannels" (at most 128 bytes kept)
//   x, y, z      [n] positions in database units, given to the libraries in metres (times
//                lengthFactor) with x and y relative to the pick (or, without one, to the first
//                valid reading: fit_origin.h), so that a fit does not depend on where the site
//                lies; z is the height of the sensor above the ground
//   data         [n * G] gate values, reading after reading
//   model        [n * G] out: the modelled gate values, a row of dummies for each reading left out
//   residual     [n * G] out: data - model where both are defined, else the dummy
//   workspace    [(3 G + 3) n] scratch: the positions of the valid readings (x, then y, then z)
//                followed by the UBC library's scratch arrays and model
//   compacted    [n * G] scratch: the gate values of the valid readings
//   mask         [n] out: 1 for a reading that takes part (no dummy among x, y, z and its gates),
//                0 for one left out
//   settings1, settings2  [7] each, two identical copies of the settings vector (UBC method)
//   record       the target's fit record: pick X, Y and Z start the PELIDORAX fit (a dummy pick Z
//                starts it at depth 0); on success "Fit_X", "Fit_Y" (site coordinates),
//                "Fit_Depth", "Fit_Dip", "Fit_Azimuth", the K, Alpha, b and Gamma of both dipoles
//                and "ModelingChannels" are set
//   method       ODX_EM63_UBC or another value for the PELIDORAX method
//   lengthFactor database units to metres (sODXdGetConversionFactorVDB); the fitted X, Y, depth
//                are stored in database units
// A reading with a value that is not a finite number is left out as one with a dummy is.
// 0 when fitted (the record's error 0). 1 when not: host error 20324 for a wrong gate count,
// fewer than 8 valid readings or a library that gave no result; 20021 when the library file is
// not in the host's library folders, 20020 when it cannot be loaded (routine
// "sLoadDynamic_UBCEM63Fit" or "sLoadDynamic_EM63_Library_GPA", "%1" the file name); nothing
// registered when the library lacks its function. On those failures model, residual and record
// are left as they were. A fit that ended above the sensor or outside the readings
// (fit_placement.h) also gives 1: its values, model and residuals are kept, the record's error is
// ODX_FIT_OUT_OF_PLACE, and user error 42 ("%1" the target, "%2" why) is registered.
int16_t sFitEM63TargetDB_ODX(h_ap ap, int32_t n, int32_t unused, int32_t G, const char* channels,
                             const double* x, const double* y, const double* z,
                             const double* data, double* model, double* residual,
                             double* workspace, double* compacted, int32_t* mask,
                             const double* settings1, const double* settings2,
                             STRUCT_FITRECORD* record, uint8_t method,
                             double lengthFactor = 1.0);

// The same fit through the library file `library` (a bare "NAME.dll" name looked up like the
// method's own file) in place of the method's file; the function looked up and every message stay
// the method's. For tests and tools that bring a library of their own.
int16_t sFitEM63TargetLibrary_ODX(const char* library, h_ap ap, int32_t n, int32_t unused,
                                  int32_t G, const char* channels, const double* x,
                                  const double* y, const double* z, const double* data,
                                  double* model, double* residual, double* workspace,
                                  double* compacted, int32_t* mask, const double* settings1,
                                  const double* settings2, STRUCT_FITRECORD* record,
                                  uint8_t method, double lengthFactor = 1.0);

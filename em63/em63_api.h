/* The two EM63 decay-inversion libraries as the module loads them at run time.
 *
 * Each library exports one C function, looked up by name:
 *
 *   Windows name the module asks for   Linux file built here        exported function
 *   "ubcem63fit.dll"                   libubcem63fit.so             lubcEM63fit_DU
 *   "EM63_Library_GPA.dll"             libEM63_Library_GPA.so       PBOAnalyze
 *
 * The rule behind the mapping: "NAME.dll" is the file "libNAME.so" (case kept), in the host's
 * library folders. Neither library depends on the module or the host; they need only the C++
 * standard library and are re-entrant (no state survives a call).
 *
 * Both fit the same two-dipole decay model of a body of revolution (see body_model.h): a target
 * at X, Y (metres, x east, y north) and Depth (metres below the ground, positive down) whose
 * symmetry axis has a Dip (degrees below the horizontal, 0..90) and an Azimuth (degrees clockwise
 * from north of the axis' downward end, 0..360; 0..180 for a horizontal axis), and whose axial
 * ("first dipole") and transverse ("second dipole") polarizations decay as
 *     L(t) = K (t + Alpha)^(-b) exp(-t / Gamma),   t, Alpha, Gamma in ms, b dimensionless,
 * K in data units (the gate values are K times the coil couplings of body_model.h).
 *
 * Missing or failed results are written as EM63_DUMMY, the host's missing-value marker, so that a
 * caller that copies them unconditionally stores "no value" rather than a stale or made-up one.
 */
#ifndef VEXO_EM63_API_H
#define VEXO_EM63_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define EM63_EXPORT __attribute__((visibility("default")))
#else
#define EM63_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's missing-value marker for doubles. */
#define EM63_DUMMY (-1.0e32)

/* Fewest readings either library fits. */
#define EM63_MIN_READINGS 8

/* Gate counts the libraries know (their gate-time tables, gates.h). */
#define EM63_GATES_UBC 26
#define EM63_GATES_PELIDORAX 27

/* Statuses returned by both functions. */
enum {
    EM63_OK = 0,                /* fitted and converged */
    EM63_STOPPED = 1,           /* fitted; the last stage stopped at its iteration limit or at the
                                   allowed bound violations before it converged */
    EM63_BAD_ARGUMENT = 2,      /* null pointer, unknown gate count, bad column or settings copy */
    EM63_TOO_FEW_READINGS = 3,  /* fewer than EM63_MIN_READINGS readings */
    EM63_BAD_DATA = 4,          /* a non-finite or dummy value among the data or positions, a
                                   sensor below the ground, or no signal at any gate */
    EM63_NUMERICAL_FAILURE = 5, /* no finite model could be formed */
    EM63_OUT_OF_MEMORY = 6
};
/* With a status of EM63_BAD_ARGUMENT or above every output is EM63_DUMMY. */

/* Settings vector of lubcEM63fit_DU: seven doubles in this order. A value that is not finite or
 * outside its range takes the default shown (and the value used is logged, below). */
enum {
    EM63_SET_ITER_START = 0,   /* iterations per start model, 0..10000 (default 50) */
    EM63_SET_ITER_FINAL = 1,   /* iterations of the final model, 0..10000 (default 50) */
    EM63_SET_DIFF_METHOD = 2,  /* numerical differentiation: 1 forward, 2 centred, 3 Richardson
                                  extrapolation (default 1) */
    EM63_SET_VIOLATIONS = 3,   /* allowed bound violations of each start model and of the final
                                  model, 0..10000 (default 1) */
    EM63_SET_K1K2 = 4,         /* K1/K2 ratio of the starting rod models, 1e-3..1e3 (default 1.1) */
    EM63_SET_NSTARTS = 5,      /* number of start models, 1..100 (default 5) */
    EM63_SET_PERCENT = 6,      /* percentage error of the data, (0, 100] (default 5) */
    EM63_SET_COUNT = 7
};

/* Fit log that lubcEM63fit_DU leaves at the head of scratch array B (nReadings * nGates doubles,
 * at least EM63_MIN_READINGS * 26 of them); scratch array A receives the standard deviation given
 * to each datum (data units, reading-major like the data). */
enum {
    EM63_LOG_STATUS = 0,         /* the returned status */
    EM63_LOG_STARTS_RUN = 1,     /* start models fitted */
    EM63_LOG_BEST_START = 2,     /* index of the start model the final model grew from */
    EM63_LOG_ITER_STARTS = 3,    /* iterations spent on the start models, all together */
    EM63_LOG_ITER_FINAL = 4,     /* iterations of the final model */
    EM63_LOG_EVALUATIONS = 5,    /* forward-model evaluations, derivatives included */
    EM63_LOG_VIOLATIONS = 6,     /* bound violations of the final model */
    EM63_LOG_CHI2 = 7,           /* misfit of the result per datum: mean of (residual / sd)^2 */
    EM63_LOG_SETTINGS = 8,       /* the seven settings as used, in the settings' order */
    EM63_LOG_COUNT = 15
};

/* Results of lubcEM63fit_DU, in this order. */
enum {
    EM63_RES_X = 0, EM63_RES_Y, EM63_RES_DEPTH, EM63_RES_DIP, EM63_RES_AZIMUTH,
    EM63_RES_K1, EM63_RES_ALPHA1, EM63_RES_B1, EM63_RES_GAMMA1,
    EM63_RES_K2, EM63_RES_ALPHA2, EM63_RES_B2, EM63_RES_GAMMA2,
    EM63_RES_COUNT = 13
};

/* The UBC method: a multi-start damped least-squares fit of all 13 parameters to the data.
 *   nReadings     readings, at least EM63_MIN_READINGS
 *   nGates        gates per reading: 26 (or 27)
 *   data          [nReadings * nGates] gate values, reading after reading
 *   settings      [7] the settings vector above
 *   settingsCopy  [7] a second copy, which must hold the same values (compared bit for bit;
 *                 NULL is accepted)
 *   scratchA, scratchB  [nReadings * nGates] each, see the log above
 *   positions     [3 * nReadings]: x of every reading, then y, then z; x, y in metres, z the height
 *                 of the sensor's coil plane above the ground in metres
 *   result        [13] out, in the order above
 *   model         [nReadings * nGates] out, the result's gate values, laid out like the data
 * The arrays may be consecutive stretches of one block; none may overlap another. */
EM63_EXPORT int32_t lubcEM63fit_DU(int32_t nReadings, int32_t nGates, const double* data,
                                   const double* settings, const double* settingsCopy,
                                   double* scratchA, double* scratchB, const double* positions,
                                   double* result, double* model);
typedef int32_t (*PFN_lubcEM63fit_DU)(int32_t, int32_t, const double*, const double*,
                                      const double*, double*, double*, const double*, double*,
                                      double*);

/* The PELIDORAX method: location and orientation by damped least squares on the problem reduced
 * by solving, gate by gate, for the non-negative axial and transverse polarizations; then each
 * decay law fitted to its recovered polarization curve.
 *   matrix        [nRows * nColumns] readings, one row each: x, y (metres) and gate values in
 *                 the columns named below; other columns are left alone. The sensor is taken to
 *                 ride at the instrument's nominal height (sensor.h), as the rows carry no height.
 *   xColumn, yColumn   columns of x and y (0 and 1)
 *   locationMode  3: X, Y and Depth are fitted; 2: X and Y, Depth is held at its start value;
 *                 0: the location is held and only orientation and decay are fitted
 *   gateColumns   [nGates] column of each gate, earliest gate first
 *   nGates        27 (or 26)
 *   writeModel    non-zero: the gate columns receive the result's gate values on return
 *   k1 ... depth  the results; *x, *y and *depth hold the start location on entry (a dummy or
 *                 non-finite x or y starts at the centre of the anomaly, a dummy depth at 0)
 * A dipole whose recovered polarization is zero at every gate gets K = 0 and dummy Alpha, b and
 * Gamma. */
EM63_EXPORT int32_t PBOAnalyze(double* matrix, int32_t nRows, int32_t nColumns, int32_t xColumn,
                               int32_t yColumn, int32_t locationMode, const int32_t* gateColumns,
                               int32_t nGates, int32_t writeModel, double* k1, double* k2,
                               double* alpha1, double* alpha2, double* b1, double* b2,
                               double* gamma1, double* gamma2, double* dip, double* azimuth,
                               double* x, double* y, double* depth);
typedef int32_t (*PFN_PBOAnalyze)(double*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  const int32_t*, int32_t, int32_t, double*, double*, double*,
                                  double*, double*, double*, double*, double*, double*, double*,
                                  double*, double*, double*);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_EM63_API_H */

// Batch fitting: every selected target of the target database is extracted from the binned site
// database (odxextract.h), masked with its anomaly polygons (odxpolygon.h), fitted with the model
// of its sensor (emfit.h, magfit.h, em63fit.h), and written back: the fit record to its row of the
// target database (fitdb.h), the measured, final, modelled and residual values of its window and
// profile to its lines of the subset database (odxsubset.h).
//
// Two drivers: sODXBatchFitVDB for single sensors (magnetometer, EM61, EM61-MK2 in both modes,
// EM63) and sODXBatchFitEM61ArrayVDB for towed EM61 arrays, whose readings carry their coil number.
// Both take the parameter record and the extent record as the entry points load them
// (iLaunchAddReviewBatch_DB_ODX, iLaunchEM61ArrayBatch_DB_ODX) and the target list's X, Y, mask
// and identifier vectors in row order.
//
// Besides the module's channel list the batch keeps two channels per target in the target
// database: "Fit_Status", a text saying "fitted" or why the target was not fitted (the dig list's
// "Status"), and "Fit_Iterations", the number of iterations of its fit (a converged fit uses fewer
// than the limit; "Fit_Error" -3 says a fit used them all).
//
// Threads: the targets are extracted, masked and fitted on worker threads (workspace key
// "THREADS", 0 or none: one for each core; odxworkers.h), each job with its own buffers, errors
// and site reader, while the run's thread writes every target in row order: the databases,
// messages and keys are those of a run on one thread.
//
// Commits: each target is committed in both databases once it is written (the target database
// with its row, the subset database with its lines); the handles keep the commits and the run
// writes them to the files together every second (workspace key "COMMITINTERVAL", milliseconds, 0
// after every target; host/db.h sSetGroupCommit_DB), the subset database first, and when the run
// ends, however it ends. So a run that fails or is stopped at target k leaves targets 1 to k-1
// stored, and a killed run leaves both databases readable at their last write. With workspace key
// "RESUME" 1 a run continues the one its target database records (odxbatch_resume.cpp).
//
// Lengths are in the site database's units, angles in degrees unless a name says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxparams.h"

// --- The two drivers --------------------------------------------------------------------------
// Status: 0 when the run went through every target (failed fits are written with their error and
// status and registered); 0 also when the interactive line-break dialog was cancelled (nothing
// processed); 1 when the run ended early (a failure before or during the run, registered, or the
// user's stop). What was written before an early end stays committed.
int16_t sODXBatchFitVDB(h_vxx vxx, h_db site, STRUCT_ODXPARAMS* params, STRUCT_ODXEXTENT* extent,
                        h_vv x, h_vv y, h_vv mask, h_vv id);
// The towed-array driver: at least 2 coils (else user error 54), not for magnetometers (user
// error 52); the workspace key "EM61ARRAY" must exist. The coil channel travels with every
// sample; EM61 (code 1) arrays are fitted with both coils together, EM61-MK2 arrays (2, 12) by the
// rules of their codes, all with the array geometry. An EM63 array (code 3) is extracted, masked
// and written to the subset database without a fit ("Fit_Status" says so).
int16_t sODXBatchFitEM61ArrayVDB(h_vxx vxx, h_db site, STRUCT_ODXPARAMS* params,
                                 STRUCT_ODXEXTENT* extent, h_vv x, h_vv y, h_vv mask, h_vv id);

// --- Small routines -----------------------------------------------------------------------------
// Element `i` of a mask vector of any element type as a 16-bit mask value: every dummy (and a
// text "*", an empty text, or a value outside 16 bits) gives -32767; other text is read as an
// integer (a text that is not one gives -32767).
int16_t sODXMaskValue(h_vv mask, int32_t i);
// True when the mask value is not the dummy.
inline bool bODXMaskSet(int16_t value) { return value != GS_S2DM; }

// residual[i] = final[i] - model[i] over n values, the dummy where either is the dummy.
void vODXResiduals(const double* final_, const double* model, double* residual, int64_t n);

// The profile's values taken from the window by "Index": for each profile sample in order, the
// window sample with the same "Index" (windowIndex, ascending) gives its `columns` values of
// `width` each: column c of the window starts at window + c * wstride, of the profile at
// profile + c * pstride. The first profile sample whose "Index" is not in the window ends the copy
// (the samples from there on keep their values). Coil numbers likewise when both arrays are given.
// Returns the number of profile samples copied.
int32_t lODXCopyProfileByIndex(const int32_t* windowIndex, int32_t windowCount,
                               const double* window, int64_t wstride, const int32_t* profileIndex,
                               int32_t profileCount, double* profile, int64_t pstride,
                               int32_t columns, int32_t width, const int32_t* windowCoil,
                               int32_t* profileCoil);

// --- Bin cells ----------------------------------------------------------------------------------
// The bin cell (column *p, row *q) of a target at (x, y) for the data extent of `extent` and its
// window size S: S dummy gives (0, 0); otherwise the base is the extent's minimum plus 1e-8, the
// tolerance of the bins' grid (with a non-zero origin mode first snapped to the grid:
// trunc(b / S) S), the first boundary g the first multiple
// of S (truncated toward zero) greater than the base, and the column counts the boundaries below x
// (x greater than g), stopping once g exceeds the maximum + S; the row likewise.
void vODXBinCell(const STRUCT_ODXEXTENT& extent, int32_t originMode, double x, double y, int32_t* p,
                 int32_t* q);
// The binned line name of that cell (the bin-line names of odxbinsite.h; with S dummy the size
// given is trunc(10 * the larger side of the data extent)).
void vODXBinnedLineName(const STRUCT_ODXEXTENT& extent, int32_t p, int32_t q, char* name,
                        int32_t size);
// The origin mode of instance `instance`: "ORIG" + instance, else "ORIG" of the other instance,
// else the plain "ORIG"; none of them: 0, then stored under all three.
int32_t lODXOriginMode(h_ini ini, int16_t instance);

// --- Run timing (benchmarks) --------------------------------------------------------------------
// Seconds spent by the parts of the runs while a record is installed (null: none, the default).
struct STRUCT_ODXBATCHTIMES {
    double prepare = 0;   // preparation: databases created or checked, buffers, the group line
    double polygons = 0;  // the targets' anomaly polygon files
    double extract = 0;   // window and profile extraction
    double mask = 0;      // anomaly polygons
    double fit = 0;       // the fit drivers, residuals and the re-centred profile
    double subset = 0;    // subset database writes and commits
    double target = 0;    // target database writes and commits
    double total = 0;     // the whole run, preparation included
    int32_t targets = 0;  // targets processed
};
void vODXSetBatchTimes(STRUCT_ODXBATCHTIMES* times);

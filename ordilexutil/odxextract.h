// Target data extraction: the samples of a binned site (odxbinsite.h) inside a square window
// around a target, the sample nearest to the target, and the survey profile through that sample;
// the re-centring of a profile on a fitted position; the sample interval and direction of a line;
// the step test that ends a profile; the proximity copy of a profile between two lines.
//
// Units: positions and lengths in database units, directions (azimuths) in radians
// counter-clockwise from the +X axis (atan2 of dy, dx), in [0, 2 pi) unless said otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"

// Capacity of a target data block after an extraction; at most one less sample is held, the
// entry after the last sample being a terminator (dummy X, Y, Z, integer dummy "Index" and coil).
constexpr int32_t ODX_BLOCK_CAPACITY = 16384;
constexpr int32_t ODX_BLOCK_MAX_SAMPLES = ODX_BLOCK_CAPACITY - 1;
constexpr int32_t ODX_BLOCK_MIN_GROWTH = 512;             // samples a block grows by at least
constexpr double ODX_DIRECTION_LIMIT = 5.65486677646162;  // 1.8 pi: directions are kept below it

// A target data block and its companion arrays, owned by the caller and reused from target to
// target. Every array comes from the application's memory manager (hGethMP_AP; null to start
// with) and may be grown (IRealloc_MP) by the routines that fill the block; free it with
// vODXFreeTargetBlock.
//
// `data` is laid out column by column, each column `capacity` entries long: X, Y, Z, the measured
// data (nData columns of `width` values per sample, sample after sample: width is 1 for the EM61
// family and magnetometers, the array width W for EM63), the model values (the same layout), then
// pitch, roll and yaw (degrees; yaw turned into the model's angle, 90 - heading).
struct ODX_TARGETBLOCK {
    double* data = nullptr;
    int32_t capacity = 0;         // entries per column
    int32_t count = 0;            // samples held
    int32_t nData = 0;            // measured columns (named sensors; 1 for EM63)
    int32_t width = 1;            // values per sample of a measured column
    int32_t* index = nullptr;     // "Index" of each sample (capacity entries)
    int32_t* coil = nullptr;      // coil number of each sample (capacity entries), or none
    double* scratch = nullptr;    // capacity x width doubles, used while reordering
    int32_t* iscratch = nullptr;  // capacity integers, used while reordering
    // Entries from here to the capacity hold dummies in every column of `data`, as the last
    // extraction left them (0: not known). The next extraction then fills only what it wrote
    // past its count. A caller that writes entries at or past `count` sets it to 0.
    int32_t dummyFrom = 0;
};
// The columns of a block (valid until the block grows).
inline double* ODXBlockX(const ODX_TARGETBLOCK& b) { return b.data; }
inline double* ODXBlockY(const ODX_TARGETBLOCK& b) { return b.data + b.capacity; }
inline double* ODXBlockZ(const ODX_TARGETBLOCK& b) {
    return b.data + 2 * static_cast<int64_t>(b.capacity);
}
inline double* ODXBlockData(const ODX_TARGETBLOCK& b, int32_t k) {
    return b.data + (3 + static_cast<int64_t>(k) * b.width) * b.capacity;
}
inline double* ODXBlockModel(const ODX_TARGETBLOCK& b, int32_t k) {
    return b.data + (3 + static_cast<int64_t>(b.nData + k) * b.width) * b.capacity;
}
// axis 0 pitch, 1 roll, 2 yaw.
inline double* ODXBlockOrientation(const ODX_TARGETBLOCK& b, int32_t axis) {
    return b.data + (3 + 2 * static_cast<int64_t>(b.nData) * b.width + axis) * b.capacity;
}
// Doubles of the data of a block of `capacity` entries.
inline int64_t lODXBlockDoubles(int32_t capacity, int32_t nData, int32_t width) {
    return (6 + 2 * static_cast<int64_t>(nData) * width) * capacity;
}
// Makes every array of the block at least `capacity` entries long for nData columns of `width`
// values, the coil array only when `coil` is set; columns held are moved to the new layout.
// 0 on success, 1 when memory cannot be had (host error 26302 registered; the block is as before).
int16_t sODXReserveTargetBlock(h_ap ap, ODX_TARGETBLOCK* block, int32_t capacity, int32_t nData,
                               int32_t width, bool coil);
// Frees every array of the block and empties it.
void vODXFreeTargetBlock(h_ap ap, ODX_TARGETBLOCK* block);

// The sample nearest to the target, as found by the window extraction.
struct ODX_NEARSAMPLE {
    DB_SYMB line = NULLSYMB;                       // the binned line
    int32_t row = -1;                              // its row in the line
    double fidStart = GS_R8DM, fidIncr = GS_R8DM;  // the line's fiducial record
    int32_t index = GS_S4DM;                       // its "Index"
    double dist2 = 1e32;                           // squared horizontal distance to the target
    int32_t position = -1;  // its place in the window block after the extraction
};

// Window extraction. Finds the binned line `binLine` of `site` (status 2 when it is absent), and
// collects its samples with |x - X| <= radius and |y - Y| <= radius and X, Y, Z defined into
// `window`: X, Y, Z (the altitude channel `altChan`, or `height` when it is empty), the measured
// values of the named sensors among the first n entries of `sensors` (EM63: the W values of the
// array channel of entry 0), pitch, roll and yaw (entries n to n+2; when the orientation flag of
// sODXGetOrientationFlg is off, 0.0), "Index", and the coil number from `coilChan` when it is
// named and window->coil is wanted. The samples are sorted by "Index"; more than 16384 are thinned
// (the neighbours of the nearest sample are kept), and at most 16383 are held, with the terminator
// after them; model values are dummies; window->capacity becomes 16384. With `profile`, the samples
// of the survey profile through the nearest sample go there (same layout, its own capacity, grown
// by 512 samples when full): the walk along "Index" stops at a missing "Index", at a step longer
// than ngaps sample intervals, or at a turn by more than devangle (radians). The window's arrays
// grow by the series length / growth (at least 512 samples) when full. Status: 0 success; 1 a
// failed host call or a registered error (user error 2 for a missing channel; host error 20324
// for altitude or coil series shorter than X, or no sample interval for the profile); 2 the line is
// absent; 3 fewer than 5 samples (user error 5 "Site" registered when there is none); 4 an
// orientation channel is named but empty.
int16_t sODXGetVDBVector_DB(h_ap ap, h_db site, int32_t sensorType, double x, double y,
                            double radius, const char* binLine, const std::wstring* sensors,
                            int32_t n, const char* altChan, double height, const char* coilChan,
                            ODX_TARGETBLOCK* window, ODX_TARGETBLOCK* profile,
                            ODX_NEARSAMPLE* nearest, int32_t ngaps, double devangle,
                            int32_t growth);

// Re-centring: the profile through the extraction's sample nearest to the new centre (x, y)
// (within the radius in X and Y), walked along "Index" over missing values (at most ngaps in a
// row). The extraction's arrays: wx, wy, wz and wdata (nData columns) and worient (3 columns, used
// when `orientation` is set) of `stride` entries, windex; `count` samples. The profile goes to px,
// py, pz, pdata (nData columns), porient (3 columns) of `pcapacity` entries and pindex, its count
// to *pcount; a walk that fills the capacity ends there. Without pindex only the nearest sample is
// looked for. 0 success; 1 no sample near the new centre, or no sample interval (host error 20324
// registered).
int16_t sODXGetAdjustVDBVector_DB(h_ap ap, double x, double y, double radius, int32_t nData,
                                  int16_t orientation, const double* wx, const double* wy,
                                  const double* wz, const double* wdata, const double* worient,
                                  const int32_t* windex, double* px, double* py, double* pz,
                                  double* pdata, double* porient, int32_t* pindex, int32_t* pcount,
                                  int32_t stride, int32_t count, int32_t pcapacity, double devangle,
                                  int32_t ngaps);

// Sample interval (mean step length) and direction (mean step azimuth, radians in [0, 1.8 pi]) of
// five consecutive samples; samples with a dummy coordinate are left out, and steps whose
// orientation (the sign of dx dy) is in the minority do not count. 0, or 1 (interval dummy) with
// fewer than two samples or no step that counts.
int16_t sODXGetIncrements(double* interval, double* direction, const double x[5],
                          const double y[5]);

// The step test between a new profile sample and the previous one: the step's length and its
// azimuth (from the new sample to the previous one, unwrapped against the reference direction,
// which a dummy reference takes over). 0 accepts the step; 1 stops the profile: a step longer
// than maxGap, or a turn by more than devangle from the reference (for steps close to east-west,
// only when the sines of the two directions differ by more than sin(devangle)). A step with a
// dummy coordinate is accepted.
int16_t sODXStepTest(double* length, double* azimuth, double* reference, double devangle,
                     double maxGap, double xNew, double yNew, double xPrev, double yPrev);

// Reorder routines: element i of `array` becomes old element index[i], for the first `count`
// entries of the 32-bit index vector walked by `it`; `scratch` holds `count` entries (rows).
int16_t sODXReorderVectorVV(h_vvv it, int32_t count, double* scratch, double* array);
int16_t sODXReorderVectorVV(h_vvv it, int32_t count, int32_t* scratch, int32_t* array);
int16_t sODXReorderVectorVV(h_vvv it, int32_t count, double* scratch, double* array, int32_t width);

// Proximity copy: the stretch of the arrays x, y (count samples, in line order) around the
// sample nearest to (tx, ty) within the radius, walked both ways while each step is no longer than
// stepFactor times the step across the nearest sample and turns by at most angleLimit (radians)
// from it, is copied for every channel from the line of `source` (line type 6, version 0) to the
// line of `dest` (line type 0, version 1) of `db`, both made when absent, and committed. Nothing is
// copied when no sample lies near. 0 success; 1 a failed host call (host error 20310 when a
// vector cannot be made).
int16_t FsODXExtractByProximityVector_DB(h_ap ap, h_db db, int32_t source, int32_t dest, double tx,
                                         double ty, double radius, const double* x, const double* y,
                                         int32_t count, double stepFactor, double angleLimit);

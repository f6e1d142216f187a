// The target database (fit database): one row per picked target on the target group line, the
// channel list of each sensor type in its fixed order, the table of its channel handles, and the
// routines that create it, find its channels, read and write a row into and from a fit record,
// and look up target identifiers.
//
// Channel list (the order of the target channel table):
//    0 X (current X channel of the target database, else of the site database)  double
//    1 Y (likewise)                                                              double
//    2 "Index2SubsetVDB" text 64     3 "Fit_X"        4 "Fit_Y"        5 "Fit_Depth"
//    6 "Fit_Coh"  7 "Fit_Size"       8 "Fit_Error" 32-bit integer    9 mask ("Mask") 16-bit
//   10 "Comments" text 1024         11 "Comments_2" text 1024        12 identifier ("Target_ID")
//                                                                       text 64
//   then magnetometer: "Fit_dec", "Fit_inc", "Fit_SolidAngle", "Fit_MagneticMoment"      (17)
//        EM61 family:  "Fit_b1", "Fit_b2", "Fit_b3", "Fit_theta", "Fit_phi", "Fit_psi",
//                      "Fit_chi2", "ModelingChannels" text 129                            (21)
//        EM63:         "Fit_Alpha1", "Fit_b1", "Fit_Gamma1", "Fit_K1", "Fit_Azimuth",
//                      "Fit_Dip", "Fit_Alpha2", "Fit_b2", "Fit_Gamma2", "Fit_K2",
//                      "ModelingChannels" text 129                                        (24)
// Doubles have 5 display decimals except X, Y, "Fit_X", "Fit_Y", "Fit_Depth" (2, with the site's
// length units) and "Fit_Coh", "Fit_Size", "Fit_b1".."Fit_b3" (3). Row i of every channel on the
// group line is target i (fiducial start 0, increment 1). The database registry holds
// "CATEGORY" = "TARGET", "TYPE" (the sensor label) and "SITEVDB" (the site database's file name);
// the group line's class is "TARGETS".
//
// Lengths are in database units. Every routine unlocks what it locked before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxtargetid.h"  // identifier lookups of the identifier channel

// Target channel table indices.
constexpr int ODX_FIT_X = 0;
constexpr int ODX_FIT_Y = 1;
constexpr int ODX_FIT_SUBSET = 2;
constexpr int ODX_FIT_FITX = 3;
constexpr int ODX_FIT_FITY = 4;
constexpr int ODX_FIT_DEPTH = 5;
constexpr int ODX_FIT_COH = 6;
constexpr int ODX_FIT_SIZE = 7;
constexpr int ODX_FIT_ERROR = 8;
constexpr int ODX_FIT_MASK = 9;
constexpr int ODX_FIT_COMMENTS = 10;
constexpr int ODX_FIT_COMMENTS2 = 11;
constexpr int ODX_FIT_ID = 12;
constexpr int ODX_FIT_SENSOR = 13;  // first sensor-type entry

// Number of channels of the list for a sensor type: 17, 21 or 24; 0 for an unknown type.
int32_t lODXFitChanCount(int32_t sensorType);
// Name of entry `index` of the list for a sensor type; entries 0, 1, 9 and 12 have the names the
// caller chose and give null here, as does an index outside the list.
const char* szODXFitChanName(int32_t sensorType, int32_t index);

// Creates the target database `targetFile` or brings an existing one up to date: every channel
// of the list that is missing is created (an existing group line's rows are filled: the mask
// with 1, the others with dummies), existing values are not changed. An existing database is
// refused (host error 10000, nothing written) unless its "CATEGORY" is "TARGET" (a database that
// holds nothing yet counts as new) and its targets are of this sensor type ("TYPE", and no channel
// of another sensor type's list). `site` gives the X/Y
// channel names and the length units; `instance` is not used. Empty `idName` / `maskName` mean
// "Target_ID" / "Mask"; an element type of -1 means the default (text of 64 bytes / 16-bit). The
// name of the mask channel, when created, is stored as workspace key "TARGETMASK". 0 on success,
// 1 on failure (registered, except for an empty target file or group name).
int16_t sODXCreateFitDB(h_ap ap, h_ini ini, h_db site, int32_t sensorType, int16_t instance,
                        const char* siteFile, const char* targetFile, const char* group,
                        const char* idName, int32_t idType = -1, const char* maskName = "",
                        int32_t maskType = -1);

// Fills the target channel table (ODX_FIT_CHAN_TABLE handles; unused ones -1) of `target`, or of
// the file `targetFile` opened (and closed again) when `target` is null. X and Y are the current
// channels, else those named. 0 on success; 1 after registering host error 20324 (a channel
// missing), user error 50 (another sensor type) or an open failure.
int16_t sFindFitChans(h_ap ap, h_db target, const char* targetFile, DB_SYMB* table,
                      int32_t sensorType, const char* xName, const char* yName,
                      const char* idName, const char* maskName);

// Reads row `row` of the group line `line` into `record` (pick Z 0, fields of other sensor types
// dummy), the subset line name into `subset` and the identifier into `id`. `nLock` entries of
// the table (lODXGetNumFitChans) are locked read-only for the read. 0 on success, 1 when a lock
// or read fails.
int16_t sODXGetFitRecord_DB(h_ap ap, h_db db, DB_SYMB line, int32_t sensorType, char* subset,
                            int32_t subsetSize, char* id, int32_t idSize, const DB_SYMB* table,
                            int32_t nLock, int32_t row, STRUCT_FITRECORD* record);

// Writes `record` to row `row` of the group line `group` and commits. Pick X and Y are written
// only when not dummy, the subset line name, the comments and the identifier only when not
// empty. For EM63 the record's coherence and size become dummy, its error 0 (unless it is
// ODX_FIT_OUT_OF_PLACE, fit_placement.h) and mask 1 first.
// The group line's rows always have fiducial start 0 and increment 1, so `start` and `incr` are
// not used. 0 on success (the handle committed); 1 after registering user error 11 (no such
// group line), user error 50 (another sensor type) or a failed lock or write. A failure takes
// back what the call itself wrote (a savepoint of the handle's transaction), so no half-written
// row can be committed later, and leaves the caller's uncommitted work on the handle as it was.
int16_t sUpdateFitVDBODX(h_ap ap, const char* group, const char* subset, h_db db, int32_t nLock,
                         const DB_SYMB* table, STRUCT_FITRECORD* record, int32_t sensorType,
                         double start, double incr, int32_t row);

// Copies the fit results of `src` into `dest`: error, fitted position, angles, size, coherence,
// solid angle, magnetic moment, b, euler angles, chi2, identifier, comments and mask (not pick X,
// Y, Z, the modelling channels or the EM63 pairs).
void SaveFitStruct(STRUCT_FITRECORD* dest, const STRUCT_FITRECORD* src);
// Clears a record for a new fit: error 0, mask 1, the doubles from the fitted position to chi2
// dummy, every text empty; pick X, Y, Z and the EM63 pairs are kept. Returns 0.
int16_t sClearFitStruct(STRUCT_FITRECORD* record);
// Clears records first .. first+count-1 of `records` and sets their pick X, Y, Z.
int16_t sClearFitStruct(STRUCT_FITRECORD* records, int32_t first, int32_t count, double pickX,
                        double pickY, double pickZ);

// The targets fitted together with target `id`: those on the same subset line, in row order.
// `modelling` and `ids` (text vectors, resized) receive their modelling-channel texts and
// identifiers, `position` the place of `id` among them, `count` their number. A magnetometer
// database (with "Fit_dec"), or a target not yet fitted, gives the target alone. 1 after user
// error 50 ("%1" "Target": a needed channel or the group line missing) or 7 (no such target).
int16_t sGetRelatedIDs_VV(h_ap ap, h_db db, const char* group, const char* idChan, const char* id,
                          h_vv modelling, h_vv ids, int32_t* position, int32_t* count);
// The point of the X/Y vectors nearest to (px, py). When it is nearer than `best`, it is stored
// in (*x, *y), its index in `index` and its distance in `best`; otherwise `index` is -1. Returns 0.
int16_t sODXLocatePoint_VV(h_vv xv, h_vv yv, double* best, double px, double py, double* x,
                           double* y, int32_t* index);
// Number of separate fits a multiple-target model needs for the channels of `mask` (bit i for
// sensor i of the sensor string array `sensors` with `n` sensors).
int32_t lGetNumberFits(int32_t n, const std::wstring* sensors, int32_t mask, int32_t sensorType);

// Opens the existing database `file` read-write with the module's access user and password. A
// failed open replaces the errors it raised by user error 1 ("%1" `label`, "%2" the file); a
// missing file gives no handle and no error.
h_db hGetHandleOutVDB(h_ap ap, const char* file, const char* label);

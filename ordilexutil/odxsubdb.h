// The subset database: for every fitted target the samples its fit used, with the values that
// went into the fit ("_final"), the modelled values ("_model") and the residuals ("_residual"),
// so that fits can be reviewed and redone without the site database. A host database of its own
// beside the target database; database registry "CATEGORY" = "SUBSET".
//
// Channels, in the order of the subset channel table: the X, Y and altitude channels, then for
// each named sensor (entries of the sensor string array with a name) its name, name + "_final",
// name + "_model", name + "_residual" (EM63: array channels of the site's EM63 width), then with
// orientation pitch, roll and yaw, and last the coil channel when one is named. Doubles, except
// the coil numbers (32-bit integers).
//
// Lines of target N (its numeric identifier): the subset group line (SetLineName_DB(N, 6, 0),
// line category 100) holds the samples of the extraction window in "Index" order; the profile
// line (SetLineName_DB(N, 0, 1), category 100) the samples of the profile through the target.
// The target database's "Index2SubsetVDB" holds N as text. The registry of the subset group line
// carries the make-up of the cluster when targets were fitted together (the line registry).
//
// File names are composed from the site and target database names and the target group; parts
// taken from names never carry a folder separator, so the file stays in the target database's
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "ordilexutil/odxextract.h"

// Slots of the subset channel table (at most 3 + 4 x 5 + 3 + 1 are used).
constexpr int32_t ODX_SUB_CHAN_TABLE = 64;
constexpr int32_t ODX_SUBSET_LINE_CATEGORY = 100;

// The subset database file of rule 1: the target database's folder and extension around
// site-name + "_" + target-name + "_" + group (bare names, without folder and extension).
void ODXSubsetFileName(char* out, int32_t size, const char* siteFile, const char* targetFile,
                       const char* group);

// Creates the subset database beside the target database, or brings an existing one up to date
// with the channels of the sensor set: the file name (rule 1) goes to `subsetFile` and to the
// workspace keys "SUBSETVDB" + instance and "SUBSETVDB"; the X and Y names are the workspace keys
// "XCHAN" + instance and "YCHAN" + instance (copied to the plain keys), an empty altitude name is
// "Altitude"; the keys "SENCHAN", "FINALCHAN", "MODELCHAN", "RESIDUALCHAN" + instance + i name
// sensor i's four channels (empty for a sensor without a name). `site` gives the length units of
// X, Y and altitude and the EM63 width. The channel table and its count are filled. 0 on success;
// 1 after host error 10000 (no X or Y name, no sensor named), the open's error, or a channel that
// could not be made. An existing file of another category is reported (10000) and still
// receives the channels. The database is closed again.
int16_t sODXCreateSubDB(h_ap ap, h_ini ini, h_db site, int32_t sensorType, int16_t instance,
                        const char* siteFile, const char* targetFile, const char* group,
                        char* subsetFile, int32_t subsetSize, const char* unused,
                        const char* altChan, const std::wstring* sensors, const char* coilChan,
                        int16_t orientation, int32_t* count, DB_SYMB* table);

// Opens the subset database `file` (empty: the workspace key "SUBSETVDB" + instance) read-write
// (hGetHandleOutVDB, label "Subset"); null when it does not exist or cannot be opened.
h_db hGetSubsetVDBHandle_DB(h_ap ap, h_ini ini, const char* file, int16_t instance);

// The subset database file of rule 2: the target database's full name without its extension,
// then "_" + bare site name + "_" + group + ".vdb"; stored under "SUBSETVDB" + instance and
// "SUBSETVDB".
void ODXGetSubVDBName_DB(h_ini ini, int16_t instance, const char* siteFile, const char* group,
                         char* out, int32_t size, const char* targetFile);

// Fills the subset channel table of an open subset database by name (nothing is created): X, Y,
// altitude, four channels per named sensor among the first n entries of `sensors`, pitch, roll and
// yaw with `orientation` (entries n to n+2, "Pitch", "Roll", "Yaw" where empty), the coil channel
// when named. 0 when every entry from 2 on is found; 1 at the first that is not.
int16_t sODXFindSubChans_DB(h_db subset, const char* xChan, const char* yChan, const char* altChan,
                            const std::wstring* sensors, int32_t n, int16_t orientation,
                            const char* coilChan, int32_t* count, DB_SYMB* table);

// The samples of one target to write: `count` samples in columns of `stride` entries. The
// measured, finals (may be null), model and residual areas hold one column per named sensor
// (EM63: one area of `width` values per sample, sample after sample); orientation holds pitch,
// roll and yaw; coil the coil numbers.
struct ODX_SUBSETCOLUMNS {
    int32_t count = 0;
    int32_t stride = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* measured = nullptr;
    const double* finals = nullptr;
    const double* model = nullptr;
    const double* residual = nullptr;
    const double* orientation = nullptr;
    const int32_t* coil = nullptr;
};

// Writes target N: the window on its subset group line and, with more than 2 profile samples,
// the profile on its profile line (both made when absent). `nSensors` named sensors; bit k of
// `mask` selects sensor k's final, model and residual values (all of them for a single sensor);
// a negative mask is EM63, its magnitude the mask, `width` values per sample. Comments "Date",
// "Created subsetGroup" and "Added Subset" (with the line name) are added. 0 on success and
// committed; 1 when an input column is missing, a write fails (the database is then rolled back
// to its last commit) or the profile line cannot be made (user error 78).
int16_t sUpdateSubVDB(h_ap ap, h_db subset, int32_t nChans, const DB_SYMB* table, int32_t nSensors,
                      int32_t n, int16_t orientation, int32_t mask, const ODX_SUBSETCOLUMNS& window,
                      const ODX_SUBSETCOLUMNS* profile, int32_t width);

// Writes one channel of target N from element 0: the subset group line (`profile` 0) or the
// profile line, plain values or rows of `columns` values; comment "Added Subset". 0 on success
// (also when the line does not exist: nothing is written); 1 when the channel is missing (user
// error 2, "Subset") or a write fails.
int16_t sUpdateSubVDBODX(h_ap ap, h_db subset, const double* values, int32_t count, int32_t n,
                         int16_t profile, const char* channel);
int16_t sUpdateSubVDBODX(h_ap ap, h_db subset, const double* values, int32_t rows, int32_t columns,
                         int32_t n, int16_t profile, const char* channel);

// The make-up of the cluster a target was fitted in: its size (0 for a target fitted alone), the
// identifiers by role and the target's own role ("0" main, "1" major, "2" minor 1, "3" minor 2).
struct ODX_CLUSTER {
    int32_t size = 0;
    char main[64] = "";
    char major[64] = "";
    char minor1[64] = "";
    char minor2[64] = "";
    char whoami[64] = "";
};
// Writes the cluster into the registry of the subset group line of `n` (a target number as text),
// under the keys of the member whose role `cluster.whoami` names. 1 when the line is absent or a
// write fails.
int16_t sODXSetLineRegistry_DB(h_ap ap, h_db subset, const char* n, const ODX_CLUSTER& cluster);
// Reads the cluster of member `id` from the registry of the subset group line of `n`; a member
// without a cluster gets (and is written) the entries of a target fitted alone, main = `id`. 1
// when `n` is not a target number, the line is absent (user error 4) or a write fails.
int16_t sODXGetLineRegistry_DB(h_ap ap, h_db subset, const char* id, const char* n,
                               ODX_CLUSTER* cluster);

// --- Reading targets back (the review and refit dialogs)
// ------------------------------------------

// One target line of the subset database `file` (opened and closed again): the target number of
// `id`, the subset group line (lineType 6) or the profile line (lineType 0); X, Y, altitude, and
// for every named sensor the channel name + `suffix` (e.g. "_final"), EM63 as W values per sample;
// with `orientation` pitch, roll and yaw with their dummies filled. Into `out` (grown as needed).
// 0 on success; 1 on a failure (registered).
int16_t sODXGetSubVector_DB(h_ap ap, const char* file, int32_t sensorType, const char* id,
                            int32_t lineType, const char* altChan, const std::wstring* sensors,
                            int32_t n, const char* suffix, int16_t orientation,
                            ODX_TARGETBLOCK* out);

// The line and row of the target with identifier `id` (case-insensitive) on the target group line
// `group`, or on any group line (line category 200) when `group` is empty. 0 found; 1 not found.
int16_t sODXGetFitIDOffset_DB(h_ap ap, h_db target, const char* group, const char* idChan,
                              const char* id, DB_SYMB* line, int32_t* row);

// The fit record of row `row` of the group line `group` (channels found by sFindFitChans), with
// the subset line name into `subset`. 0 on success; 1 on a failure (registered).
int16_t sODXGetFitData_DB(h_ap ap, h_db target, int32_t sensorType, const char* group,
                          const char* idChan, const char* maskChan, int32_t row,
                          STRUCT_FITRECORD* record, char* subset, int32_t subsetSize);

// What sODXGetFitVector_DB found: the target's row on its group line, its fit record, subset line
// text and identifier, and the number of samples read.
struct ODX_FITTARGET {
    DB_SYMB line = NULLSYMB;
    int32_t row = -1;
    double fidStart = GS_R8DM, fidIncr = GS_R8DM;
    STRUCT_FITRECORD record{};
    char subset[64] = "";
    char id[64] = "";
    int32_t count = 0;
};
// Reads a fitted target back: found on the target group line `group` by identifier `id` (when
// `distance` is the dummy) or as the pick nearest to (x, y) within `distance`; its fit record;
// with `wantData`, its samples from the subset group line into `data`: X, Y, altitude (`altChan`,
// "Altitude" when empty), the "_final" channels the fit used (magnetometer: the first sensor;
// EM63: the first sensor as W values per sample; EM61 family: the sensors named in the record's
// "ModelingChannels"), pitch, roll and yaw, coil numbers. An orientation channel without data
// turns the orientation off for the read after the question "The orientation channel ... is
// entirely empty." (interactive runs, workspace key "INTERACTIVE"; Cancel ends with 1). Status: 0;
// 1 a failed host call, a missing subset group line (user error 7) or a short coil series; 4 no
// group line; 6 no group name; 8 no such target; 50 the fit record cannot be read.
int16_t sODXGetFitVector_DB(h_ap ap, h_ini ini, h_db subset, h_db target, int32_t sensorType,
                            const char* group, const char* idChan, const char* id, double x,
                            double y, double distance, const DB_SYMB* table, int32_t nLock,
                            const std::wstring* sensors, int32_t n, const char* altChan,
                            const char* coilChan, bool wantData, ODX_TARGETBLOCK* data,
                            ODX_FITTARGET* found);

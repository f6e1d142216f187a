// Script entry points of the frame itself and the Add/Review destroy callback.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"

// Builds a host array of rows x columns from a vector: the vector is copied, reordered by the
// index i -> rows*i + floor(i/columns)*(1 - rows*columns) and made into the array, which is
// registered as a resource of the script. Returns its resource handle, 0 on failure.
extern "C" ODX_EXPORT int32_t CreateVV_VA_ODX(h_vxx vxx, int32_t* vv, int32_t* rows,
                                              int32_t* columns);
// The first set-up step of an analysis: takes an analysis instance and shows the information
// page; "Next>" stores its keys and "STATUS" 6. 0; Cancel releases the instance and ends the
// script call (1).
extern "C" ODX_EXPORT int32_t iInpInfo_GUI_ODX(h_vxx vxx);
// The second set-up step: the sensor page of the instance's sensor type, its keys, then the site
// binned with the instance's window size and anomaly window. "<Previous" stores "STATUS" 1 and
// returns without binning. 0; Cancel ("STATUS" 2) or a failure ends the script call (1).
extern "C" ODX_EXPORT int32_t iInpSensorParams_GUI_ODX(h_vxx vxx);
// Attaches the module's database extension to the target database (or refreshes the database
// name of the one it carries). 0; a zero handle value terminates.
extern "C" ODX_EXPORT int32_t iAddDbExtension_ODX(h_vxx vxx, int32_t* db);
// Opens map `map` for writing and attaches the module's map extension to its view "Data" (a view
// that carries one already keeps it); the map saves it when it closes. 0 / 1.
extern "C" ODX_EXPORT int32_t iAddMapExtension_ODX(h_vxx vxx, const char* map);
// Attaches the host's map link extension (the database name and the X, Y, line and fiducial
// vectors) to the view and the host's database link extension to the database. 0 / 1.
extern "C" ODX_EXPORT int32_t iAddMapExtension2_ODX(h_vxx vxx, int32_t* db, int32_t* view,
                                                    int32_t* x, int32_t* y, int32_t* line,
                                                    int32_t* fid);
// Lag correction of one survey line: moves the positions in the X and Y vectors `distance` further
// along the line's path (ordilexutil/odxlag.h). 0 / 1; a failure (a dummy coordinate: host error
// 20333) returns 1 without ending the script call. A null context is a programming error
// (assertion).
extern "C" ODX_EXPORT int32_t iLagCorrect_VV_ODX(h_vxx vxx, int32_t* x, int32_t* y,
                                                 double* distance);
// Bins the site database `site` (file name) with the window size `*size` and the anomaly window
// `*anomaly` (database units) into bin lines (ordilexutil/odxbinsite.h). 0, or 1 after
// terminating the script call with the registered errors.
extern "C" ODX_EXPORT int32_t iBinSite_DB_ODX(h_vxx vxx, const char* site, double* size,
                                              double* anomaly);
// Prioritisation: reorders the rows of target database `database` by up to four channels chosen
// in the "Prioritization" dialog (frame/odx_prioritize.h); the low 16 bits of `*lineMode` choose
// the lines (0 and 3 the plain "CURRLINE", 1 all, 2 the selected ones). 0 / 1.
extern "C" ODX_EXPORT int32_t iPrioritize_GUI_ODX(h_vxx vxx, const char* database,
                                                  int32_t* lineMode);
// The destroy callback of the Add/Review window registered with the host's object list: destroys
// the given window object with everything it owns; null does nothing.
extern "C" ODX_EXPORT void ODXDestroyAddReview_GUI(void* object);
// The window's module installs how a window object is destroyed.
typedef void (*ODX_DESTROY_WINDOW)(void* object);
void vSetAddReviewDestroyerODX(ODX_DESTROY_WINDOW destroy);

// The resource record of an array made by CreateVV_VA_ODX (first word: the array).
struct ODX_VA_RESOURCE {
    h_va va;
    h_mp mp;
    int32_t reserved[2];
    double scale;
};
// Its destroy function: destroys the array and frees the record.
void VXXResVA(void* record);

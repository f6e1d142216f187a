// Grids and trends: grid files opened as objects (h_img), polynomial trends (h_tr) and the grid
// utilities (the _IMU calls) that grid scattered points, cut windows, fit and remove trends and
// sample grids along profiles.
//
// A grid's nodes are node-registered: node (col, row) lies at (x0 + col * dx, y0 + row * dy),
// row 0 the southern row; coordinates in the site's units. A blank node reads as the dummy
// GS_R8DM. Grid files are netCDF (.grd, read and written through GMT) or, for writing only,
// GeoTIFF (.tif). Failures register a host error with the application the object was made with
// (20104 cannot open, 22003 cannot create, 10000 with "%1" the operation and "%2" the reason).
#pragma once

#include "host/host_base.h"

typedef struct vexo_img_* h_img;  // a grid
typedef struct vexo_tr_* h_tr;    // a trend

// Opens the grid file `file` for reading. `type` is the element type the caller works in
// (GS_FLOAT or GS_DOUBLE; values are kept in single precision as in the file); `mode` must be 0.
// 0 on failure (host error 20104, "%2" the reason: no such file, damaged, not a grid).
VEXO_API h_img hCreatFile_IMG(h_ap ap, int32_t type, const char* file, int32_t mode);
// A new grid to be written to `file` when destroyed, with the nodes, spacing, origin and CRS of
// `like` and every node blank. 0 on failure (host error 22003).
VEXO_API h_img hCreatOutFile_IMG(h_ap ap, int32_t type, const char* file, h_img like);
// Writes an output grid now (0 on success; failure registered as 22003, the file unchanged).
VEXO_API int16_t sSave_IMG(h_img img);
// Destroys a grid; an output grid not saved since its last change is written first.
VEXO_API void Destr_IMG(h_img img);

// Nodes (columns, rows), origin (the south-west node) and spacing of a grid. Any pointer may be
// null. 1 for a null grid.
VEXO_API int16_t sGetInfo_IMG(h_img img, int32_t* nx, int32_t* ny, double* x0, double* y0,
                              double* dx, double* dy);
// Value of node (col, row); GS_R8DM when blank or outside the grid.
VEXO_API double dGetValue_IMG(h_img img, int32_t col, int32_t row);
// Sets node (col, row) of an output grid (GS_R8DM blanks it). 1 outside the grid or for a grid
// opened for reading.
VEXO_API int16_t sSetValue_IMG(h_img img, int32_t col, int32_t row, double value);
// Smallest and largest defined value; 1 (and dummies) when every node is blank.
VEXO_API int16_t sRange_IMG(h_img img, double* min, double* max);

// A trend of `order` 0 (a constant), 1 (a plane), 2 or 3 (polynomials in x and y of that total
// degree), not yet fitted. 0 for another order.
VEXO_API h_tr hCreat_TR(int32_t order);
VEXO_API void Destr_TR(h_tr tr);
// The trend's value at (x, y) once fitted; GS_R8DM before.
VEXO_API double dValue_TR(h_tr tr, double x, double y);

// Fits `tr` by least squares to the defined nodes of `img`. 1 when there are too few (registered).
VEXO_API int16_t sTrend_IMU(h_img img, h_tr tr);
// Writes `in` minus the fitted trend into the output grid `out` (of the same nodes). Blank nodes
// stay blank. 1 when the trend is not fitted or the grids differ in nodes (registered).
VEXO_API int16_t sRemoveTR_IMU(h_img in, h_img out, h_tr tr);
// Samples `img` at the points (x[i], y[i]) by bilinear interpolation into `out` (resized to the
// points; GS_R8DM where a node around the point is blank or the point lies outside the nodes).
VEXO_API int16_t sProfileVV_IMU(h_img img, h_vv x, h_vv y, h_vv out);

// Grids the points (x, y, z) by minimum curvature (blockmean, then surface) with node spacing
// `cell` over `region` (x0, x1, y0, y1; null for the points' extent widened to whole cells) into
// `file` (.grd or .tif). Nodes farther than `blank` from every point are blank (0 keeps all).
// Points with a dummy are left out. 1 on failure, with the gridding engine's message registered.
VEXO_API int16_t sGridPoints_IMU(h_ap ap, h_vv x, h_vv y, h_vv z, double cell, const double* region,
                                 double blank, const char* file);
// Writes the nodes of `img` inside (x0..x1, y0..y1) to the grid file `file`. 1 when the window
// holds fewer than 2 x 2 nodes or the file cannot be written (registered).
VEXO_API int16_t sWindow_IMU(h_img img, double x0, double x1, double y0, double y1,
                             const char* file);

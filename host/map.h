// Maps and their views, as far as the module uses them.
//
// A map is a file holding named views; a view holds groups of drawing items, references to grid
// files and the extension objects attached to it. Views are found by name (without regard to
// case). A map opened for writing is saved when it is destroyed (atomically: temporary file,
// then rename).
#pragma once

#include "host/host_base.h"

typedef struct vexo_map_* h_map;      // a map file
typedef struct vexo_mview_* h_mview;  // a view of a map

// Map open modes.
constexpr int32_t MAP_READ = 0;       // existing map, read only
constexpr int32_t MAP_NEW = 1;        // a new, empty map (replaces the file when it is saved)
constexpr int32_t MAP_WRITE_OLD = 2;  // existing map for writing, created when missing
// Opens or creates map `name` (a file name). 0 on failure (host error 20104 with "%1" the name
// and "%2" the reason, registered with `ap`).
VEXO_API h_map hCreat_MAP(h_ap ap, const char* name, int32_t mode);
// Saves a map opened for writing when it changed, then destroys it. The map's views must have
// been destroyed before.
VEXO_API void Destr_MAP(h_map map);
// Saves now. 0 on success (failures registered as host error 22003).
VEXO_API int16_t sSave_MAP(h_map map);
// The map's name as given to hCreat_MAP.
VEXO_API const char* szGetName_MAP(h_map map);
// Number of views, and the name of view `index` (0 first) into `name`.
VEXO_API int32_t lNumViews_MAP(h_map map);
VEXO_API int16_t sGetViewName_MAP(h_map map, int32_t index, char* name, int32_t size);

// View open modes.
constexpr int32_t MVIEW_READ = 0;       // existing view
constexpr int32_t MVIEW_WRITE_NEW = 1;  // a new empty view (an existing one of the name is replaced)
constexpr int32_t MVIEW_WRITE_OLD = 2;  // existing view for writing, created when missing
// Opens view `name` of `map`. 0 when it does not exist (MVIEW_READ) or the map is read-only and
// a writing mode is asked (host error 20104 registered).
VEXO_API h_mview hCreat_MVIEW(h_map map, const char* name, int32_t mode);
VEXO_API void Destr_MVIEW(h_mview view);
// The view's name, and the map it belongs to.
VEXO_API const char* szGetName_MVIEW(h_mview view);
VEXO_API h_map hGetMAP_MVIEW(h_mview view);

// --- Groups of drawing items ---------------------------------------------------------------------
// A view's groups in drawing order; names matched without regard to case.
VEXO_API int32_t lNumGroups_MVIEW(h_mview view);
VEXO_API int16_t sGetGroupName_MVIEW(h_mview view, int32_t index, char* name, int32_t size);
// Index of group `name`, -1 when the view has none of that name.
VEXO_API int32_t lFindGroup_MVIEW(h_mview view, const char* name);
// Deletes group `name` (a missing group is success). The view must be writable.
VEXO_API int16_t sDeleteGroup_MVIEW(h_mview view, const char* name);

// Group modes of sGroupStream_MVIEW.
constexpr int32_t MVIEW_GROUP_APPEND = 0;  // draw after the group's items (created when missing)
constexpr int32_t MVIEW_GROUP_NEW = 1;     // start the group afresh (an existing one is emptied)
// Makes `name` the view's current group: the drawing calls below add their items to it.
VEXO_API int16_t sGroupStream_MVIEW(h_mview view, const char* name, int32_t mode);
// Extent of a group's items in view units. 1 and all four values 1e32 when the group is missing
// or has no positioned item (an image layer's extent is its grid's).
VEXO_API int16_t sGetGroupExtent_MVIEW(h_mview view, const char* name, double* x0, double* y0,
                                       double* x1, double* y1);
// A group name from a prefix, a kind and a name, joined by "_" (empty parts left out), with
// characters other than letters, digits and "_" turned into "_": ("AGG", "", "site") -> "AGG_site".
VEXO_API int16_t sGenGroupName_MVIEW(h_ap ap, const char* prefix, const char* kind,
                                     const char* name, char* out, int32_t size);

// --- Drawing into the current group --------------------------------------------------------------
// Positions are in the view's units; sizes and widths in the map's base units. Colours are
// "#rrggbb", "#rrggbbaa" or "none". Each call returns 1 when the view is read-only or has no
// current group.
VEXO_API int16_t sSetTextSize_MVIEW(h_mview view, double size);
VEXO_API int16_t sSetLineStyle_MVIEW(h_mview view, const char* colour, double width);
VEXO_API int16_t sSetFill_MVIEW(h_mview view, const char* colour);
// Symbols at the points of x, y: shape "cross", "plus", "circle", "square", "triangle" or "dot"
// of `size`, in the line colour; points with a dummy are left out.
VEXO_API int16_t sSymbols_MVIEW(h_mview view, h_vv x, h_vv y, const char* shape, double size);
// A polyline, and a closed polygon (line colour and fill), through the points of x, y.
VEXO_API int16_t sLine_MVIEW(h_mview view, h_vv x, h_vv y);
VEXO_API int16_t sPolygon_MVIEW(h_mview view, h_vv x, h_vv y);
// Text with its left end of the baseline at (x, y), in the line colour and the text size.
VEXO_API int16_t sText_MVIEW(h_mview view, const char* text, double x, double y);
// Makes group `group` an aggregate showing the grid file `grid` as a colour image: colour table
// `table` (a name such as "rainbow" or a .tbl file), zoning 0 linear, 1 equal area, 2 log,
// brightness in [-1, 1], shading 0/1 and contour lines every `contour` (0 none).
VEXO_API int16_t sAggregate_MVIEW(h_mview view, const char* group, const char* grid,
                                  const char* table, int32_t zoning, double brightness,
                                  int32_t shade, double contour);
// Where the view's data area (x0, x1, y0, y1) lies on the map's page (base units x0, x1, y0, y1).
VEXO_API int16_t sSetPlace_MVIEW(h_mview view, const double* base, const double* data);

// --- Aggregates, their layers and colour transforms ----------------------------------------------
typedef struct vexo_agg_* h_agg;  // an aggregate group of a view
typedef struct vexo_lay_* h_lay;  // one image layer of an aggregate (belongs to it)
typedef struct vexo_itr_* h_itr;  // a colour transform: colour table, zoning and brightness
// The aggregate of group `group` (its index) of `view`; 0 when the group has no image layer.
VEXO_API h_agg hMakeAGG_MVIEW(h_mview view, int32_t group);
VEXO_API void Destr_AGG(h_agg agg);
VEXO_API int32_t lNumLayers_AGG(h_agg agg);
VEXO_API h_lay hGetLayer_AGG(h_agg agg, int32_t index);
// A copy of the layer's colour transform (zones of an equal-area zoning from the layer's grid),
// which the caller destroys; 0 when the layer's grid or colour table cannot be read (registered).
VEXO_API h_itr hGetITR_LAY(h_lay layer);
// Gives the layer the colour table, zoning and brightness of `itr`.
VEXO_API int16_t sSetITR_LAY(h_lay layer, h_itr itr);
// A colour transform of table `table`, zoning (0, 1, 2 as above) over [lo, hi].
VEXO_API h_itr hCreat_ITR(const char* table, int32_t zoning, double lo, double hi);
VEXO_API void Destr_ITR(h_itr itr);
VEXO_API void SetBright_ITR(h_itr itr, double brightness);
// Draws a colour bar of `itr` into the current group of `view`: its lower-left corner at (x, y),
// `width` wide and `box_height` tall per labelled step (six steps), labels every `label_every`
// step at the view's text size times `text_scale`. `itr2` and `flags` are kept for callers that
// pass them (a second table is not drawn; flags must be 0). 1 on failure.
VEXO_API int16_t sColorBar_MVU(h_mview view, h_itr itr, h_itr itr2, int32_t label_every,
                               double text_scale, double width, double box_height, double x,
                               double y, int32_t flags);

// --- Rendering -----------------------------------------------------------------------------------
// Renders the base area `area` (x0, x1, y0, y1 in base units) of `map` into the pixel rectangle
// (left, top, right, bottom) of a caller's 32-bit image `bits` (width x height pixels, `stride`
// bytes a row, rows from the top, bytes blue, green, red, unused per pixel), over what is there.
// 0 on success; 1 with host error 10000 registered (a missing grid or colour table, a bad area).
VEXO_API int16_t sRenderBits_MAP(h_map map, void* bits, int32_t width, int32_t height,
                                 int32_t stride, const double* area, int32_t left, int32_t top,
                                 int32_t right, int32_t bottom);
// Renders the whole page of `map` (every view's place; `area` when not null) into a PNG file of
// width x height pixels on white. 0 on success, 1 with the reason registered.
VEXO_API int16_t sExportPNG_MAP(h_map map, const char* file, int32_t width, int32_t height,
                                const double* area);

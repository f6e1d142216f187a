// Polygon sets (h_ply): areas of the survey plane drawn by an analyst (anomaly windows, areas to
// exclude or to keep), kept in ".ply" text files, clipped against each other, and used to mask
// the values of X/Y vectors.
//
// A set holds polygons; a polygon is an outer ring with optional holes; a ring is a closed list
// of vertices (X, Y, in the units of the survey's coordinates), closed implicitly. The area of a
// set is the union of its polygons, each polygon being its outer ring's area minus its holes. A
// self-intersecting ring covers every part it winds around; the orientation of rings is not
// significant. Points on an edge count as inside.
//
// Polygon file (".ply"), UTF-8 text, one item per line:
//
//     # comment (a line whose first non-blank character is '#'); blank lines are ignored
//     polygon          starts a polygon: the vertices of its outer ring follow
//     hole             starts a hole of the polygon before it: the vertices of the hole follow
//     X Y              one vertex: two numbers separated by blanks, tabs or one comma
//
// Keywords are matched without regard to case. Vertices before the first keyword form the outer
// ring of a first polygon, so that a plain list of "X Y" lines is a file of one polygon. A ring
// needs at least three vertices; last vertices equal to the first are dropped. Coordinates are
// finite numbers of magnitude at most 1e15 and never the dummy. Files are written with the same
// layout (shortest exact decimal numbers) and replace an older file in one step (a temporary file
// renamed over it).
//
// Clipping and point tests are done in exact integer arithmetic (Clipper) after a change of frame:
// the coordinates are taken relative to the centre of the sets' common extent and scaled by a
// power of two so that the extent spans 2^30 units. Results are therefore exact to about 1e-9 of
// that extent (a micrometre over a kilometre), wherever the site lies.
#pragma once

#include "host/host_base.h"

typedef struct vexo_ply_* h_ply;  // a polygon set

// --- Sets -----------------------------------------------------------------------------------
// Creates an empty set; 0 when out of memory.
VEXO_API h_ply hCreat_PLY();
// Destroys a set (null ignored).
VEXO_API void Destr_PLY(h_ply ply);
// Removes every polygon.
VEXO_API void Clear_PLY(h_ply ply);
// Copies the polygons of `src` into `dest` (replacing its own).
VEXO_API void Copy_PLY(h_ply dest, h_ply src);

// Adds a polygon whose outer ring is (x[i], y[i]) (numeric vectors of equal length; elements with
// a dummy coordinate are left out). 1 (set unchanged) for fewer than three vertices, unequal
// lengths or a coordinate out of range.
VEXO_API int16_t sAddPolygon_PLY(h_ply ply, h_vv x, h_vv y);
// Adds a hole to the last polygon, with the same rules; 1 also when the set has no polygon.
VEXO_API int16_t sAddHole_PLY(h_ply ply, h_vv x, h_vv y);

// Number of polygons.
VEXO_API int32_t lNumPolys_PLY(h_ply ply);
// Number of rings of polygon `poly`: 1 (the outer ring) plus its holes; 0 when there is no such
// polygon.
VEXO_API int32_t lNumRings_PLY(h_ply ply, int32_t poly);
// Vertices of ring `ring` of polygon `poly` (0 the outer ring, 1.. the holes) into x and y
// (resized, values converted to their element types). 1 when there is no such ring.
VEXO_API int16_t sGetRing_PLY(h_ply ply, int32_t poly, int32_t ring, h_vv x, h_vv y);

// Area of the set (overlaps counted once), in squared coordinate units; 0 for an empty set.
VEXO_API double dArea_PLY(h_ply ply);
// 1 when (x, y) lies inside the set or on its boundary, 0 otherwise (and for a dummy point).
VEXO_API int16_t sInside_PLY(h_ply ply, double x, double y);

// --- Files ----------------------------------------------------------------------------------
// Replaces the set's polygons by those of polygon file `file`. On failure the set is unchanged,
// 1 is returned and the reason is registered with `ap` (when not null): host error 20104 when the
// file cannot be opened, host error 10000 naming the file, the line and what is wrong there when
// its text is not a polygon file.
VEXO_API int16_t sLoadTable_PLY(h_ap ap, h_ply ply, const char* file);
// Writes the set to polygon file `file`, replacing it whole. 1 on failure, with host error 22003
// ("%1" the file, "%2" the reason) registered with `ap`.
VEXO_API int16_t sSaveTable_PLY(h_ap ap, h_ply ply, const char* file);
// As sSaveTable_PLY; with PLY_SAVE_NOT_DURABLE in `flags` the file is replaced in one step as
// always but not forced to the disk, so that a power failure soon after may lose it (a killed
// process does not): for polygons made again from data at every run, by the thousand.
constexpr int32_t PLY_SAVE_NOT_DURABLE = 1;
VEXO_API int16_t sSaveTableEx_PLY(h_ap ap, h_ply ply, const char* file, int32_t flags);

// --- Clipping and masking -------------------------------------------------------------------
// `result` becomes the intersection of the areas of `a` and `b` (possibly empty: no polygon).
// `result` may be `a` or `b`. 1 on failure (null set, out of memory), result unchanged.
VEXO_API int16_t sClip_PLY(h_ply a, h_ply b, h_ply result);

// Modes of sPolygonMask_VV.
constexpr int16_t PLY_MASK_OUTSIDE = 0;  // keep the values inside the set, dummy the others
constexpr int16_t PLY_MASK_INSIDE = 1;   // dummy the values inside the set, keep the others
// Masks `data` by the position (x[i], y[i]) of each element: with PLY_MASK_OUTSIDE every element
// whose position is not inside the set (or is unknown: a dummy coordinate, or past the end of x
// or y) becomes dummy; with PLY_MASK_INSIDE every element whose position is inside the set (edges
// included) becomes dummy. x, y and data are numeric vectors of any element type; `data` may be x
// or y itself. 1 (data unchanged) for a null argument, a text vector or an unknown mode.
VEXO_API int16_t sPolygonMask_VV(h_vv x, h_vv y, h_vv data, h_ply ply, int16_t mode);

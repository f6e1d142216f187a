// Site binning: the site is cut into a regular grid of square bins, and one new line per bin is
// written into the site database holding every sample of the survey lines that lies in the bin
// or within a margin around it, sorted by X then Y, with every channel of the site (one array
// channel at most). Extraction (odxextract.h) then finds the samples around any point in one
// short line.
//
// Grid (lengths in database units): with the site extent xmin..xmax, ymin..ymax and bin size S,
//   X0 = floor((xmin + 1e-8) / S) S,  X1 = floor((xmax + 0.99 S) / S) S  (Y0, Y1 likewise),
//   nx = floor(1.0000001 (X1 - X0) / S) columns, ny rows, nx ny bins;
// bin (i, j) (column i, row j, from 0) is number i ny + j and covers
// X0 + i S <= x < X0 + (i + 1) S, Y0 + j S <= y < Y0 + (j + 1) S. The margin is 1.5 A (A the
// anomaly window); a sample lies in at most four bins.
//
// Bin lines are named "SortedLine_" + trunc(10 S) + "_" + trunc(10 A) + "_" + i + "_" + j, so that
// a later run with the same sizes finds them. Every survey line gets the channels "Index" (the
// running sample number over the selected lines, from 0) and "Mask_XY" (1 where X and Y are
// both defined, dummy elsewhere); both travel with the samples into the bins.
//
// The whole run is one transaction of the site database: a failed, cancelled or killed run
// leaves the database as it was at its last commit.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// The grid of a binning.
struct ODX_BINGRID {
    double x0, y0;   // lower-left corner of bin (0, 0), database units
    double size;     // bin size S
    double margin;   // 1.5 A
    int32_t nx, ny;  // columns and rows
    int64_t count() const { return static_cast<int64_t>(nx) * ny; }
};
constexpr int32_t ODX_BIN_SLOTS = 4;  // bins of one sample at most
constexpr int32_t ODX_BIN_NONE = -1;  // an empty slot

// The grid over the extent (xmin, ymin)-(xmax, ymax) for bin size S (> 0) and anomaly window A.
ODX_BINGRID ODXBinGrid(double xmin, double ymin, double xmax, double ymax, double S, double A);

// The bin-line name of bin (i, j) into `out` (`size` bytes): "SortedLine_" + trunc(10 S) + "_" +
// trunc(10 A) + "_", then "i_j" when both are >= 0, "*" when both are -2 (the pattern of every
// bin of these sizes), nothing otherwise (the prefix, e.g. i = j = -1).
void vODXBinLineName(char* out, int32_t size, double S, double A, int32_t i, int32_t j);

// The bin assigner: for samples (x[k], y[k]), k < n, writes four bin numbers per sample into
// slots[4k .. 4k+3] (empty slots ODX_BIN_NONE), in this order: the home bin (i, j); (i, j-) when
// j- != j, else (i, j+) when j+ != j; when i- != i: (i-, j-), (i-, j), (i-, j+); when i+ != i:
// (i+, j-), (i+, j), (i+, j+), each only when not yet listed. i-, i+ (j-, j+) are the columns
// (rows) of x - margin and x + margin, truncated toward zero and kept inside the grid.
void vODXAssignBins(const ODX_BINGRID& grid, const double* x, const double* y, int32_t n,
                    int32_t* slots);
// The bin counter: adds one to counts[b] for every valid bin number b (0 <= b < nBins) among
// `nSlots` slots.
void vODXCountBins(const int32_t* slots, int64_t nSlots, int64_t nBins, int32_t* counts);
// The bin grower's rule: the new length of a bin's buffers of length `length` that must hold
// `need` samples: 4/3 of `need` (integer division) when `length` is not longer than `need`,
// else `length` unchanged.
int64_t lODXBinGrowth(int64_t length, int64_t need);

// Orders one bin's samples: an index sorting by X and then by Y, both ascending
// (sSortIndex2_VV) into `index`; every channel vector `chans[k]` (k < nChans, k != arrayPos) and
// the array `array` (channel arrayPos, or none when arrayPos < 0) are reordered by it. A channel
// vector that received no samples becomes dummies of the bin's length (an empty array: rows of
// dummies). Finally X and Y are set to dummy wherever "Mask_XY" is dummy, so that positions
// interpolated for the binning do not survive. 0 on success, 1 when a host call fails.
int16_t sODXSortLineDB(h_vv index, h_vv* chans, h_va array, int32_t nChans, int32_t xPos,
                       int32_t yPos, int32_t indexPos, int32_t maskPos, int32_t arrayPos);

// Bins the site database `site` (file name) with bin size S (> 0, database units) and anomaly
// window A (>= 0). The site counts as binned, and nothing is changed, when at least half of its
// bins (and at least one) exist already; with fewer the user is asked whether to refresh them
// (interactive runs; a batch run rebins). The array channel binned is the one named by the
// workspace key "_SENCHAN" of group "ORDILEX" (other array channels are left out). Returns 0 on
// success (also when the site counts as binned or the user answers No), 1 on failure or Cancel
// with the errors registered in the context's application (user errors 18-24 and 110 of
// "ordilex.ger", host errors for the rest).
int16_t sODXBinSite_DB(h_vxx vxx, const char* site, double S, double A);

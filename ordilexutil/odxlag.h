// Lag correction: a towed sensor takes its reading a fixed distance from the position recorded
// with it, measured along the line's own path. These routines move the X/Y positions of one
// survey line along that path, so that each reading gets the position where it was taken.
//
// The path is parametrised by the straight-line distance r of each sample from the first sample
// of the line (in the units of X and Y). The position "d further along the path" of sample i is
// the line's position at r_i + d, interpolated from the samples (natural cubic spline of X(r) and
// Y(r)). "Further along" is the direction of travel, whichever way the line was recorded: an
// eastward line moves towards larger X for d > 0, the same line recorded westward towards smaller
// X. A negative d moves positions back along the path. Samples whose shifted distance lies beyond
// either end of the line have no such position and keep theirs.
//
// A line without a path (a single sample, or every sample at one place) keeps its positions.
#pragma once

#include "host/host_base.h"

// For every sample of the line (x[i], y[i]) the position d further along the path, into out_x and
// out_y (resized to the line's length; the dummy where the line does not reach). `distance`
// (optional) receives each sample's distance r_i from the first sample. Element types are free;
// values are converted. An empty line gives outputs of one dummy. A dummy coordinate anywhere in
// the line: host error 20333 (registered with `ap` when not null), result 1, outputs unchanged.
// x, y, out_x and out_y must be given (a programming error otherwise: assertion, result 1).
int16_t sOffsetAlongPath_VV(h_ap ap, h_vv x, h_vv y, h_vv distance, double d, h_vv out_x,
                            h_vv out_y);

// Moves every sample of the line in place to the position d further along the path (above);
// samples without such a position keep theirs. 0 on success; 1 when the line holds a dummy
// coordinate (host error 20333) or a work vector cannot be made, and x and y are then unchanged.
int16_t sLagCorrect_VV(h_ap ap, h_vv x, h_vv y, double d);

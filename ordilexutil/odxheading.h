// The heading of travel along the survey lines of a site, for EM orientation corrections when
// the survey carries no compass record: the direction between consecutive positions of the
// (optionally smoothed) path, written as a new channel into every ordinary line.
//
// Heading: degrees clockwise from north (the +Y axis), in (-180, 180]: 0 is travel toward +Y,
// 90 toward +X, 180 toward -Y, -90 toward -X. Positions are in database units; the heading does
// not depend on them.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// Coefficients of one smoothing pass of the path (a five-point filter, sum 1).
constexpr double ODX_HEADING_FILTER[5] = {0.1, 0.2, 0.4, 0.2, 0.1};

// Heading of a step of dx, dy (database units): 90 - atan2(dy, dx) in degrees, wrapped into
// (-180, 180]. A step of no length is 90.
double dODXStepHeading(double dx, double dy);

// Heading of every sample of one line from the path x, y (double vectors of equal length N; both
// are smoothed in place when `passes` > 0, so the caller passes copies of the positions):
//   - each pass fills the dummies of X (cubic inside, nearest at the ends), filters it with the
//     five coefficients into `work`, fills the dummies left there (linear inside) and copies it
//     back; then the same for Y;
//   - heading i (i >= 1) is the heading of the step from sample i-1 to sample i, and heading 0
//     repeats heading 1; a step with a dummy end gives a dummy heading;
//   - the heading is dummy wherever the path used for it is dummy.
// `heading` (a double vector) takes length N. 0 on success, 1 for lengths that differ or a failed
// vector call.
int16_t sODXPathHeading(h_vv x, h_vv y, h_vv heading, int32_t passes, h_vv work);

// Whether `name` matches the line pattern `pattern` ("*" any run of characters, "?" any one),
// without regard to ASCII case.
bool bODXMatchName(const char* name, const char* pattern);

// Writes the heading channel `channel` into every ordinary line of the site database `db`
// (opened read-write, current X and Y channels set) from its path smoothed `passes` times:
//   1. an existing channel of that name is deleted;
//   2. the bin lines of the window size S and anomaly window A (pattern SortedLine_<10S>_<10A>_*)
//      are deleted, so that the next binning makes them again with the heading; the deletions are
//      committed;
//   3. a double channel `channel` is created and written on every line whose name does not begin
//      with "Sorted", with the fiducial record of the line's X, and a database comment per line;
//      the positions in the database are not changed;
//   4. everything is committed.
// Progress goes to the database's application. 0 on success; 1 after a registered error: host
// error 21026 ("%1" " group: " + the line) for a line without a handle, user error 10 ("%1" the
// bin-line pattern) when X and Y of a line differ in length, the host's own error for a failed
// call. A failure after step 2 leaves the deletions committed; a failure on a line keeps the
// heading of the lines done before it (committed) and stops there.
int16_t sODXHeadingVDB(h_db db, const char* channel, int32_t passes, double S, double A);

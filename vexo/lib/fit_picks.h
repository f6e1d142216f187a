// The pick list of a batch fit: the targets an analyst (or an automatic picker) found, as a CSV
// file with a header row.
//
// The header names the columns "ID", "X" and "Y" and optionally "Mask", "FIXED_Z" and "Cluster",
// in any order and any case; other columns are ignored. The delimiter is ",", ";" or a tab, the
// one found most often in the header (ties in that order); values may be quoted (RFC 4180). With
// ";" or a tab as delimiter a decimal comma is read as a decimal point. A UTF-8 byte order mark,
// blank lines and lines beginning with "#" are skipped.
//
// Values:
//   ID       the target identifier, stored as the target's "Target_ID" text (at most 63 bytes,
//            no control characters). Its first part (up to a blank or "_") must be a whole
//            number: it numbers the target's subset lines, so it must differ from target to
//            target ("12", "12_a" and "12 old" are all target 12).
//   X, Y     the picked position, in the site's coordinates (a number; never empty).
//   Mask     selects the target: a whole number, 0 or empty ("*") skips it; without the column
//            every target is selected (1).
//   FIXED_Z  a fixed depth for the fit; empty ("*") or without the column: the depth is fitted.
//   Cluster  a text naming the targets fitted together (overlapping anomalies), at most 63
//            bytes; empty: the target is fitted alone. At most three targets share a name, and
//            they share one Mask value (a cluster mixing mask groups is refused).
// Every error names the file, the line and the column: a value that is not a number, a missing
// column, a row of the wrong width, a repeated identifier; a cluster's errors name the cluster.
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_input.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vexo::fit {

struct Pick {
    std::string id;             // the identifier as written (trimmed)
    int32_t number = 0;         // its numeric part: the target's subset number
    double x = 0, y = 0;        // site coordinates
    int32_t mask = 1;           // GS_S4DM when empty in the file
    double fixed_z = GS_R8DM;   // GS_R8DM: fitted
    std::string cluster;
    size_t line = 0;            // line of the file, for messages
};

struct PickList {
    std::vector<Pick> picks;    // in file order
    bool has_mask = false, has_fixed_z = false, has_cluster = false;
    char delimiter = ',';
};

// Reads a pick list. `label` names the input in messages (the file name). Throws InputError,
// also for a list without any pick.
VEXO_API PickList read_picks(std::istream& in, const std::string& label);
// The same from a file (an unreadable file is an InputError naming it).
VEXO_API PickList read_picks_file(const std::string& path);

}  // namespace vexo::fit

// Classification features of fitted targets: the standard features computed from the fit records
// of a target database (target_table.h), the labels of a training CSV matched to its targets, and
// the features written as the CSVs the classifiers read (odxclassify.vx).
//
// A target is one row of the group line, except for an EM61-MK2 in mode 4 (TYPE "EM61MKII4"),
// whose batch fits each gate as a row of its own, all rows of a target linked to the same subset
// line ("Index2SubsetVDB"): there a target is a row and the rows after it on the same subset line
// that fitted other gates ("ModelingChannels"), the first gate first. A row whose fit failed
// ("Fit_Error" other than 0) or is missing gives no features.
//
// Features by sensor type (TYPE of the database registry):
//   EM61 family   LogB1   log10 of b1, the largest principal polarizability of the fit ("Fit_b1",
//                         in the fit's polarizability units)
//                 B2B1    b2 / b1 (no units): near 1 for a flat plate, small for a rod
//                 B3B1    b3 / b1 (no units): equal to B2B1 for a body of revolution
//                 Size    "Fit_Size" as the fit stores it (no units)
//                 Depth   "Fit_Depth" (site units, metres on UTM sites, down)
//                 Decay   EM61-MK2 in mode 4 with two gates or more fitted: ln of (b1 + b2 + b3) at
//                         the last fitted gate over the same at the first (no units, negative;
//                         closer to 0 for the slow decay of thick-walled ordnance)
//   EM63          LogK1   log10 of the axial dipole's decay amplitude "Fit_K1" (data units)
//                 K2K1    "Fit_K2" / "Fit_K1" (no units): transverse over axial amplitude
//                 Beta1   "Fit_b1", the power-law exponent of the axial decay (no units)
//                 LogGamma1  log10 of "Fit_Gamma1", the axial decay's exponential time (ms)
//                 Depth   as above
//   Magnetometer  LogMoment   log10 of "Fit_MagneticMoment" (the fit's moment units)
//                 SolidAngle  "Fit_SolidAngle" (degrees between magnetisation and field)
//                 Size, Depth as above
// A feature that cannot be taken (a logarithm of a value not above 0, a ratio over 0, a missing
// channel value) is NaN: a target with a NaN feature is not classified.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vexo::targets {
class TargetTable;
}

namespace vexo::classify {

struct VEXO_API Features {
    std::vector<std::string> names;           // in the order of the values
    std::vector<std::string> ids;             // one per target: the identifier of its first row
    std::vector<std::vector<int32_t>> rows;   // per target: its rows of the group line
    std::vector<std::vector<double>> values;  // per target: names.size() values, NaN missing
    std::vector<std::string> row_ids;         // the identifier of every row
    bool complete(size_t target) const;
};

// The features of every target of `table`. Throws std::runtime_error naming the file: a sensor
// type without features, a missing fit channel.
VEXO_API Features target_features(const targets::TargetTable& table,
                                  const std::string& id_channel = "Target_ID");

// Keeps the features named in `list` (comma separated, any case, in that order). Throws
// std::invalid_argument naming an unknown feature and the ones there are.
VEXO_API void select_features(Features& f, const std::string& list);

// Labels of a training CSV: a header with "ID" and "Class" columns (any case), one target a line;
// classes "ordnance", "UXO" or 1, and "clutter" or -1 (any case). Lines starting with "#" and blank
// lines are skipped.
struct Label {
    std::string id;
    int32_t label = 0;  // +1 ordnance, -1 clutter
    int32_t line = 0;   // of the file
};
// Throws std::runtime_error naming the file and line: no such columns, an unknown class, an ID
// given twice.
VEXO_API std::vector<Label> read_labels(const std::string& file);

// The target of each label (an index into `f.ids`, matched with any of its rows' identifiers),
// in the labels' order. Throws std::runtime_error naming the file and line of an identifier that
// is no target of the database, or of two labels of one target.
VEXO_API std::vector<size_t> match_labels(const Features& f, const std::vector<Label>& labels,
                                          const std::string& file);

// The mean and standard deviation of every feature over the targets `training` of `f` (those with
// complete features), and the features scaled to them: the support-vector machine's kernel then
// weighs the features alike. A feature without spread is left as it is (centred, it would be 0,
// which the machine does not score).
struct Scale {
    std::vector<double> mean, sd;
};
VEXO_API Scale scale_of(const Features& f, const std::vector<size_t>& training);
VEXO_API void standardise(Features& f, const Scale& scale);

// Writes `targets` of `f` as CSV: ID, the features (full precision, "*" for NaN) and, when
// `labels` is given (one per target listed), a Class column of "UXO" or "clutter".
VEXO_API void write_features_csv(const Features& f, const std::vector<size_t>& targets,
                                 const std::vector<int32_t>* labels, std::ostream& out);

}  // namespace vexo::classify

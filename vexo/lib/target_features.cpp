/*
 * Turns the fit records of a target table into one numeric vector per target and prepares those
 * vectors for a classifier. Rows are first grouped into targets, then a routine chosen by sensor
 * type fills each vector in the order of the feature names. That shared order is what selecting,
 * scaling and writing rely on, since they address features by position. Training labels take a
 * separate path: they are parsed from a CSV, then their identifiers are resolved to target
 * indices, which serve as the training set for scaling. Any selection of features has to come
 * before the scale is computed, or means and deviations would be applied to the wrong columns.
 */
#include "vexo/lib/target_features.h"

#include "vexo/lib/target_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vexo::classify {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Double quotes are stripped from both ends along with the blanks. Once a first character to keep
// is found the second search must succeed too, so the length cannot underflow.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\"");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\"") - a + 1);
}

// NaN fails the comparison as well, so a missing value stays NaN, just like zero and negatives.
double log10_of(double v) { return v > 0 ? std::log10(v) : NAN; }
double ratio(double a, double b) { return b != 0 ? a / b : NAN; }

// The channels of a target database, read once.
struct Columns {
    // Holds a reference, so the table must outlive this object. Returned columns stay valid while
    // others are loaded because map nodes do not move; the feature routines depend on this when
    // they hold several at once.
    const targets::TargetTable& t;
    std::map<std::string, std::vector<double>> numbers;
    const std::vector<double>& operator[](const std::string& name) {
        auto it = numbers.find(name);
        if (it == numbers.end()) it = numbers.emplace(name, t.numbers(name)).first;
        return it->second;
    }
};

// The rows of every target: one a row, or (mode 4) a row and its further gates.
std::vector<std::vector<int32_t>> targets_of(const targets::TargetTable& t, bool gates) {
    std::vector<std::vector<int32_t>> out;
    if (!gates) {
        for (int32_t r = 0; r < t.rows(); ++r) out.push_back({r});
        return out;
    }
    const auto subset = t.texts("Index2SubsetVDB");
    const auto gate = t.texts("ModelingChannels");
    // Only the latest target of a subset line can still take rows; an earlier one is closed as
    // soon as a gate repeats.
    std::map<std::string, size_t> open;  // subset line -> its latest target
    std::vector<std::set<std::string>> seen;
    for (int32_t r = 0; r < t.rows(); ++r) {
        const std::string line = lower(subset[size_t(r)]), g = lower(gate[size_t(r)]);
        auto it = line.empty() ? open.end() : open.find(line);
        // The insert doubles as the test: a gate already seen on this target starts a new one.
        // Five rows on one line with gates 1, 2, 3, 1, 2 become the targets {0, 1, 2} and {3, 4}.
        // A row without a subset line always stands alone.
        if (it != open.end() && seen[it->second].insert(g).second) {
            out[it->second].push_back(r);
            continue;
        }
        out.push_back({r});
        seen.push_back({g});
        if (!line.empty()) open[line] = out.size() - 1;
    }
    return out;
}

// Expects the fitted rows only, in table order and not empty. Shape, size and depth come from the
// first of them; later rows matter for the decay alone.
void em61_features(Columns& c, const std::vector<int32_t>& rows, bool decay,
                   std::vector<double>& v) {
    const auto &b1 = c["Fit_b1"], &b2 = c["Fit_b2"], &b3 = c["Fit_b3"];
    const auto &size = c["Fit_Size"], &depth = c["Fit_Depth"];
    const size_t r = size_t(rows[0]);
    v = {log10_of(b1[r]), ratio(b2[r], b1[r]), ratio(b3[r], b1[r]), size[r], depth[r]};
    if (!decay) return;
    const size_t last = size_t(rows.back());
    const double first_sum = b1[r] + b2[r] + b3[r], last_sum = b1[last] + b2[last] + b3[last];
    // Sums of 8 at the first gate and 2 at the last give ln(0.25), about -1.39. A target with one
    // fitted gate gets NaN rather than a shorter vector, so its length still matches the names.
    v.push_back(rows.size() > 1 && first_sum > 0 && last_sum > 0 ? std::log(last_sum / first_sum)
                                                                 : NAN);
}

void em63_features(Columns& c, size_t r, std::vector<double>& v) {
    const auto &k1 = c["Fit_K1"], &k2 = c["Fit_K2"];
    v = {log10_of(k1[r]), ratio(k2[r], k1[r]), c["Fit_b1"][r], log10_of(c["Fit_Gamma1"][r]),
         c["Fit_Depth"][r]};
}

void mag_features(Columns& c, size_t r, std::vector<double>& v) {
    v = {log10_of(c["Fit_MagneticMoment"][r]), c["Fit_SolidAngle"][r], c["Fit_Size"][r],
         c["Fit_Depth"][r]};
}

// A comma between quotes belongs to the cell, and the quotes themselves are dropped. The last cell
// is added after the loop, so a trailing comma yields an empty final cell: 7,"a,b", gives 7, then
// a,b, then an empty one.
std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted)
            cells.push_back(trim(cell)), cell.clear();
        else
            cell += ch;
    }
    cells.push_back(trim(cell));
    return cells;
}

// Quotes the field only when it holds a comma, quote or newline, doubling inner quotes: a"b
// becomes "a""b".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace

// Infinity counts as missing too, and a target without any values is never complete.
bool Features::complete(size_t target) const {
    for (double v : values[target])
        if (!std::isfinite(v)) return false;
    return !values[target].empty();
}

Features target_features(const targets::TargetTable& t, const std::string& id_channel) {
    const std::string type = t.setting("TYPE");
    const bool em61 = type == "EM61" || type == "EM61MKII" || type == "EM61MKII4";
    const bool gates = type == "EM61MKII4";
    Features f;
    if (em61)
        f.names = {"LogB1", "B2B1", "B3B1", "Size", "Depth"};
    else if (type == "EM63")
        f.names = {"LogK1", "K2K1", "Beta1", "LogGamma1", "Depth"};
    else if (type == "MAG")
        f.names = {"LogMoment", "SolidAngle", "Size", "Depth"};
    else
        throw std::runtime_error(t.file() + ": the sensor type \"" + type +
                                 "\" of the registry's TYPE has no classification features "
                                 "(MAG, EM61, EM61MKII, EM61MKII4, EM63)");
    f.rows = targets_of(t, gates);
    bool several = false;
    // Decay becomes a feature as soon as one target has several rows, fitted or not. From then on
    // every vector carries that slot, and targets with a single fitted gate are incomplete because
    // of it.
    for (const auto& r : f.rows) several = several || r.size() > 1;
    if (gates && several) f.names.push_back("Decay");
    f.row_ids = t.texts(id_channel);
    Columns c{t, {}};
    const auto& status = c["Fit_Error"];
    for (auto& rows : f.rows) {
        // Gates whose fit failed drop out of the decay; a failed first gate leaves no features.
        std::vector<int32_t> fitted;
        // A NaN status is unequal to 0, so a row without a recorded status counts as failed.
        for (int32_t r : rows)
            if (status[size_t(r)] == 0) fitted.push_back(r);
        std::vector<double> v;
        // The vector is filled with NaN at full width instead of being dropped, which keeps
        // values, ids and rows parallel and target indices stable.
        if (fitted.empty() || fitted[0] != rows[0])
            v.assign(f.names.size(), NAN);
        else if (em61)
            em61_features(c, fitted, gates && several, v);
        else if (type == "EM63")
            em63_features(c, size_t(rows[0]), v);
        else
            mag_features(c, size_t(rows[0]), v);
        f.values.push_back(v);
        f.ids.push_back(f.row_ids[size_t(rows[0])]);
    }
    return f;
}

// Works on a copy that replaces the features at the end, so an exception leaves them untouched.
// Empty items between commas are skipped, and a name given twice yields the column twice.
void select_features(Features& f, const std::string& list) {
    std::vector<size_t> keep;
    std::stringstream in(list);
    for (std::string given; std::getline(in, given, ',');) {
        const std::string name = lower(trim(given));
        if (name.empty()) continue;
        size_t k = 0;
        while (k < f.names.size() && lower(f.names[k]) != name) ++k;
        if (k == f.names.size()) {
            std::string all;
            for (const auto& n : f.names) all += (all.empty() ? "" : ", ") + n;
            throw std::invalid_argument("there is no feature \"" + trim(given) +
                                        "\" for these targets (features: " + all + ")");
        }
        keep.push_back(k);
    }
    if (keep.empty()) throw std::invalid_argument("the list of features is empty");
    // The copy carries over ids, rows and row_ids, which selection does not affect.
    Features out = f;
    out.names.clear();
    for (size_t k : keep) out.names.push_back(f.names[k]);
    for (size_t i = 0; i < f.values.size(); ++i) {
        out.values[i].clear();
        for (size_t k : keep) out.values[i].push_back(f.values[i][k]);
    }
    f = std::move(out);
}

std::vector<Label> read_labels(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file + ": the labelled targets cannot be opened");
    std::vector<Label> out;
    std::set<std::string> ids;
    int id_col = -1, class_col = -1, line_no = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        // A UTF-8 byte order mark would otherwise stick to the first column name, and an ID column
        // in front would not be recognised.
        if (line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        const auto cells = split_csv(line);
        const std::string where = file + ": line " + std::to_string(line_no) + ": ";
        // The first line that is neither blank nor a comment is taken as the header; both column
        // indices stay -1 until then.
        if (id_col < 0) {
            for (size_t k = 0; k < cells.size(); ++k) {
                if (lower(cells[k]) == "id") id_col = int(k);
                if (lower(cells[k]) == "class") class_col = int(k);
            }
            if (id_col < 0 || class_col < 0)
                throw std::runtime_error(where + "the header needs the columns ID and Class");
            continue;
        }
        // A row needs to reach just the further of the two columns: with ID first and Class third,
        // three cells are enough and extra ones are ignored.
        if (int(cells.size()) <= std::max(id_col, class_col))
            throw std::runtime_error(where + "fewer fields than the header has");
        Label l{cells[size_t(id_col)], 0, line_no};
        const std::string c = lower(cells[size_t(class_col)]);
        if (c == "ordnance" || c == "uxo" || c == "1")
            l.label = 1;
        else if (c == "clutter" || c == "-1")
            l.label = -1;
        else
            throw std::runtime_error(where + "class \"" + cells[size_t(class_col)] +
                                     "\" is neither ordnance (UXO, 1) nor clutter (-1)");
        if (l.id.empty()) throw std::runtime_error(where + "the ID is empty");
        // Identifiers are compared exactly as spelled, including case, unlike column names and
        // classes.
        if (!ids.insert(l.id).second)
            throw std::runtime_error(where + "target " + l.id + " is labelled twice");
        out.push_back(l);
    }
    if (id_col < 0) throw std::runtime_error(file + ": no header line (ID, Class)");
    return out;
}

// Every row identifier leads to its target, so a label may name any gate's row. If an identifier
// occurs in several targets, emplace keeps the first.
std::vector<size_t> match_labels(const Features& f, const std::vector<Label>& labels,
                                 const std::string& file) {
    std::map<std::string, size_t> target_of;
    for (size_t t = 0; t < f.rows.size(); ++t)
        for (int32_t r : f.rows[t]) target_of.emplace(f.row_ids[size_t(r)], t);
    std::vector<size_t> out;
    std::map<size_t, int32_t> labelled;  // target -> line
    for (const Label& l : labels) {
        auto it = target_of.find(l.id);
        const std::string where = file + ": line " + std::to_string(l.line) + ": ";
        if (it == target_of.end())
            throw std::runtime_error(where + "there is no target " + l.id +
                                     " in the target database");
        // Catches labels with different identifiers that belong to rows of one target, which the
        // duplicate check in read_labels cannot see. The failed emplace leaves the earlier line
        // number in place for the message.
        if (!labelled.emplace(it->second, l.line).second)
            throw std::runtime_error(where + "target " + l.id + " is labelled on line " +
                                     std::to_string(labelled[it->second]) + " already");
        out.push_back(it->second);
    }
    return out;
}

// Both passes skip incomplete targets, as one NaN would spoil the sums. The deviation divides by n
// - 1: values 1, 3 and 5 give mean 3 and deviation 2. With fewer than two complete targets it is
// 0, which standardise treats as no spread.
Scale scale_of(const Features& f, const std::vector<size_t>& training) {
    Scale s;
    for (size_t k = 0; k < f.names.size(); ++k) {
        double n = 0, sum = 0, sum2 = 0;
        for (size_t t : training)
            if (f.complete(t)) n += 1, sum += f.values[t][k];
        const double mean = n > 0 ? sum / n : 0;
        for (size_t t : training)
            if (f.complete(t)) sum2 += (f.values[t][k] - mean) * (f.values[t][k] - mean);
        s.mean.push_back(mean);
        s.sd.push_back(n > 1 ? std::sqrt(sum2 / (n - 1)) : 0);
    }
    return s;
}

// Changes all targets in place, not just the training ones, and NaN values stay NaN. Calling it
// twice with the same scale would shift and divide the values again.
void standardise(Features& f, const Scale& s) {
    for (size_t k = 0; k < f.names.size() && k < s.sd.size(); ++k)
        if (s.sd[k] > 0)
            for (auto& v : f.values) v[k] = (v[k] - s.mean[k]) / s.sd[k];
}

void write_features_csv(const Features& f, const std::vector<size_t>& targets,
                        const std::vector<int32_t>* labels, std::ostream& out) {
    out << "ID";
    for (const auto& n : f.names) out << ',' << n;
    if (labels) out << ",Class";
    out << '\n';
    // The longest double in this format takes 24 characters plus the terminator, so it fits.
    // Seventeen significant digits let a reader recover the exact value.
    char b[32];
    for (size_t i = 0; i < targets.size(); ++i) {
        const size_t t = targets[i];
        out << csv_field(f.ids[t]);
        for (double v : f.values[t]) {
            std::snprintf(b, sizeof b, "%.17g", v);
            out << ',' << (std::isfinite(v) ? b : "*");
        }
        // Labels are indexed by position in the list of targets, not by target index, so both
        // vectors must have the same length and order.
        if (labels) out << ',' << ((*labels)[i] > 0 ? "UXO" : "clutter");
        out << '\n';
    }
}

}  // namespace vexo::classify

// The target list with the truth, as CSV: the columns of each target model.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/simulate/simulate.h"

namespace vexo::sim {
namespace {

// A column after "id": its name, the field it holds and how it is written.
struct Column {
    const char* name;
    // Returns a reference so that one table serves both directions: the writer reads through it
    // and the reader assigns through it.
    double& (*field)(Target&);
    const char* format;
};

#define VEXO_SIM_FIELD(expr) [](Target& t) -> double& { return t.expr; }
// The order here is the file format, as header, rows and reader all follow it. The tau columns
// must stay last, because a row without them is read by simply stopping after psi.
const std::vector<Column> kDipoleColumns = {
    {"x", VEXO_SIM_FIELD(x), "%.4f"},          {"y", VEXO_SIM_FIELD(y), "%.4f"},
    {"depth", VEXO_SIM_FIELD(depth), "%.4f"},  {"b1", VEXO_SIM_FIELD(b[0]), "%.5f"},
    {"b2", VEXO_SIM_FIELD(b[1]), "%.5f"},      {"b3", VEXO_SIM_FIELD(b[2]), "%.5f"},
    {"theta", VEXO_SIM_FIELD(theta), "%.3f"},  {"phi", VEXO_SIM_FIELD(phi), "%.3f"},
    {"psi", VEXO_SIM_FIELD(psi), "%.3f"},      {"tau1", VEXO_SIM_FIELD(tau[0]), "%.4f"},
    {"tau2", VEXO_SIM_FIELD(tau[1]), "%.4f"},  {"tau3", VEXO_SIM_FIELD(tau[2]), "%.4f"},
};
const std::vector<Column> kSphereColumns = {
    {"x", VEXO_SIM_FIELD(x), "%.4f"},
    {"y", VEXO_SIM_FIELD(y), "%.4f"},
    {"depth", VEXO_SIM_FIELD(depth), "%.4f"},
    {"radius", VEXO_SIM_FIELD(sphere.radius), "%.4f"},
    {"susceptibility", VEXO_SIM_FIELD(sphere.susceptibility), "%.6g"},
    {"q", VEXO_SIM_FIELD(sphere.q), "%.4f"},
    {"rem_inc", VEXO_SIM_FIELD(sphere.remInc), "%.3f"},
    {"rem_dec", VEXO_SIM_FIELD(sphere.remDec), "%.3f"},
};
// The k columns use %.6g, which keeps six significant digits whatever their size, where fixed
// decimals would lose small values.
const std::vector<Column> kDecayColumns = {
    {"x", VEXO_SIM_FIELD(x), "%.4f"},
    {"y", VEXO_SIM_FIELD(y), "%.4f"},
    {"depth", VEXO_SIM_FIELD(depth), "%.4f"},
    {"dip", VEXO_SIM_FIELD(body.dip), "%.3f"},
    {"azimuth", VEXO_SIM_FIELD(body.azimuth), "%.3f"},
    {"k1", VEXO_SIM_FIELD(body.axial.k), "%.6g"},
    {"alpha1", VEXO_SIM_FIELD(body.axial.alpha), "%.4f"},
    {"beta1", VEXO_SIM_FIELD(body.axial.beta), "%.4f"},
    {"gamma1", VEXO_SIM_FIELD(body.axial.gamma), "%.4f"},
    {"k2", VEXO_SIM_FIELD(body.transverse.k), "%.6g"},
    {"alpha2", VEXO_SIM_FIELD(body.transverse.alpha), "%.4f"},
    {"beta2", VEXO_SIM_FIELD(body.transverse.beta), "%.4f"},
    {"gamma2", VEXO_SIM_FIELD(body.transverse.gamma), "%.4f"},
};
#undef VEXO_SIM_FIELD

// Dipole leaves the switch for the shared return, so every value yields a table. The reference is
// to a table that lives as long as the library.
const std::vector<Column>& columnsOf(TargetModel m) {
    switch (m) {
    case TargetModel::Sphere: return kSphereColumns;
    case TargetModel::DecayBody: return kDecayColumns;
    case TargetModel::Dipole: break;
    }
    return kDipoleColumns;
}

std::string headerOf(const std::vector<Column>& columns, size_t count) {
    std::string h = "id";
    for (size_t i = 0; i < count; ++i) h += std::string(",") + columns[i].name;
    return h;
}

}  // namespace

std::string TargetCsvHeader(TargetModel model) {
    const auto& columns = columnsOf(model);
    return headerOf(columns, columns.size());
}

std::string TargetCsvRow(const Target& target) {
    // The accessors need a Target they could modify, so the row is made from a copy.
    Target t = target;
    std::string row = t.id;
    char cell[64];
    for (const Column& c : columnsOf(t.model)) {
        std::snprintf(cell, sizeof cell, c.format, c.field(t));
        row += ',';
        row += cell;
    }
    return row;
}

void WriteTargetCsv(const std::string& path, const std::vector<Target>& targets) {
    const TargetModel model = targets.empty() ? TargetModel::Dipole : targets[0].model;
    // Checked before the file is opened, since opening truncates it: a mixed list leaves an
    // existing file as it was.
    for (const Target& t : targets)
        if (t.model != model)
            throw std::invalid_argument("target list " + path + ": target " + t.id +
                                        " is of another model than " + targets[0].id);
    // One classed target gives the whole list the column. Targets without a class then end their
    // row with a comma, which the reader understands as an empty class.
    bool classes = false;
    for (const Target& t : targets) classes = classes || !t.bodyClass.empty();
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write target list " + path);
    out << TargetCsvHeader(model) << (classes ? ",class" : "") << '\n';
    for (const Target& t : targets)
        out << TargetCsvRow(t) << (classes ? "," + t.bodyClass : std::string()) << '\n';
    // Flushing here brings out a late write error, such as a full disk, which the stream's
    // destructor would not report.
    if (!out.flush()) throw std::runtime_error("cannot write target list " + path);
}

// Reads in one pass: the first line that is neither blank nor a comment settles the model, column
// count and class column for the rows after it. A file without rows gives an empty list, not an
// error.
std::vector<Target> ReadTargetCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open target list " + path);
    // A Dipole list unless its header names the columns of another model; such a header may go
    // on with columns that are not read back (derived truth).
    TargetModel model = TargetModel::Dipole;
    // Set for sphere and decay body lists only; dipole rows are held to fixed counts instead.
    size_t headerCells = 0;
    bool hasClass = false;  // the last column is "class"
    std::vector<Target> list;
    std::string text;
    int lineNo = 0;
    bool header = true;
    while (std::getline(in, text)) {
        ++lineNo;
        // Files with CRLF line ends leave a '\r' that would stick to the last cell and make its
        // number invalid.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(text);
        // Splitting this way drops an empty cell after a final comma: "a,b," gives two cells.
        for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
        if (header) {  // the first line names the columns
            header = false;
            // Without "id," in front, the line is no header and goes on to be read as the first
            // target.
            if (text.rfind("id,", 0) == 0) {
                hasClass = cells.back() == "class";
                for (TargetModel m : {TargetModel::Sphere, TargetModel::DecayBody}) {
                    const std::string h = TargetCsvHeader(m);
                    // The comma after the header makes sure its last name ends there, so a longer
                    // name that merely starts with "rem_dec" does not match.
                    if (text == h || text.rfind(h + ",", 0) == 0) {
                        model = m;
                        headerCells = cells.size();
                    }
                }
                continue;
            }
        }
        auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + why);
        };
        const std::vector<Column>& columns = columnsOf(model);
        // Counts the id as well: a sphere row uses 9 cells. Under a header of 12 cells the row
        // must have 12 too, but the extra ones are not parsed as numbers.
        size_t used = columns.size() + 1;  // cells read into the target
        // Puts back the cell that the split dropped, so a row ending in a comma has the expected
        // count.
        if (hasClass && text.back() == ',') cells.emplace_back();  // an empty class
        const size_t classCells = hasClass ? 1 : 0;
        if (model == TargetModel::Dipole) {
            // The id and nine columns make 10 cells, the three tau columns 13; a class column
            // raises these to 11 and 14.
            if (cells.size() != 10 + classCells && cells.size() != 13 + classCells)
                fail("expected " + std::to_string(10 + classCells) + " or " +
                     std::to_string(13 + classCells) + " columns (" + TargetCsvHeader(model) +
                     (hasClass ? ",class" : "") + "), found " + std::to_string(cells.size()) +
                     "; lists of other targets begin with their header (" +
                     TargetCsvHeader(TargetModel::Sphere) + " or " +
                     TargetCsvHeader(TargetModel::DecayBody) + ")");
            // A row without tau stops before those columns and keeps Target's default of 0.5 each.
            used = cells.size() - classCells;
        } else if (cells.size() != headerCells) {
            fail("expected " + std::to_string(headerCells) + " columns as in the header, found " +
                 std::to_string(cells.size()));
        }
        Target t;
        t.model = model;
        t.id = cells[0];
        if (t.id.empty()) fail("column 1 (id) is empty");
        for (size_t i = 1; i < used; ++i) {
            const std::string& cell = cells[i];
            char* end = nullptr;
            // strtod sets errno on a range error but does not clear it, so an old value would be
            // mistaken for one. The test on `end` refuses trailing text such as "1.5m", and
            // isfinite refuses "nan" and "inf", which strtod accepts.
            errno = 0;
            const double v = std::strtod(cell.c_str(), &end);
            if (cell.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
                fail("column " + std::to_string(i + 1) + ": \"" + cell + "\" is not a number (" +
                     columns[i - 1].name + ")");
            columns[i - 1].field(t) = v;
        }
        if (model == TargetModel::Dipole)
            for (int k = 0; k < 3; ++k)
                if (!(t.tau[k] > 0)) fail("decay times must be positive");
        // The class is found from the end of the row, so it is right with or without the tau
        // columns.
        if (hasClass) t.bodyClass = cells.back();
        list.push_back(t);
    }
    return list;
}

}  // namespace vexo::sim

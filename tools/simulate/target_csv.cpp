// The target list with the truth, as CSV.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/simulate/simulate.h"

namespace vexo::sim {

static const char* const kHeader = "id,x,y,depth,b1,b2,b3,theta,phi,psi,tau1,tau2,tau3";

void WriteTargetCsv(const std::string& path, const std::vector<Target>& targets) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write target list " + path);
    out << kHeader << '\n';
    char row[512];
    for (const Target& t : targets) {
        std::snprintf(row, sizeof row, "%s,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%.3f,%.3f,%.3f,%.4f,%.4f,%.4f\n",
                      t.id.c_str(), t.x, t.y, t.depth, t.b[0], t.b[1], t.b[2], t.theta, t.phi,
                      t.psi, t.tau[0], t.tau[1], t.tau[2]);
        out << row;
    }
    if (!out.flush()) throw std::runtime_error("cannot write target list " + path);
}

std::vector<Target> ReadTargetCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open target list " + path);
    std::vector<Target> list;
    std::string text;
    int lineNo = 0;
    bool header = true;
    while (std::getline(in, text)) {
        ++lineNo;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos || text[0] == '#') continue;
        if (header) {  // the first line names the columns
            header = false;
            if (text.rfind("id,", 0) == 0) continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(text);
        for (std::string cell; std::getline(ss, cell, ',');) cells.push_back(cell);
        auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + why);
        };
        if (cells.size() != 10 && cells.size() != 13)
            fail("expected 10 or 13 columns (" + std::string(kHeader) + "), found " + std::to_string(cells.size()));
        Target t;
        t.id = cells[0];
        if (t.id.empty()) fail("column 1 (id) is empty");
        double* fields[12] = {&t.x, &t.y, &t.depth, &t.b[0], &t.b[1], &t.b[2], &t.theta, &t.phi,
                              &t.psi, &t.tau[0], &t.tau[1], &t.tau[2]};
        for (size_t i = 1; i < cells.size(); ++i) {
            const std::string& cell = cells[i];
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(cell.c_str(), &end);
            if (cell.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
                fail("column " + std::to_string(i + 1) + ": \"" + cell + "\" is not a number");
            *fields[i - 1] = v;
        }
        for (int k = 0; k < 3; ++k)
            if (!(t.tau[k] > 0)) fail("decay times must be positive");
        list.push_back(t);
    }
    return list;
}

}  // namespace vexo::sim

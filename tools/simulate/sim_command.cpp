/*
 * Carries out one simulate command: turns the NAME=VALUE strings into sensor options, reads the
 * target list if one is named, simulates the site, then writes the database and after it the truth
 * list. The steps run in that order and the first failure ends the run. Usage mistakes found here
 * return 2 and a database that cannot be written returns 1, while exceptions thrown by the other
 * steps become 1 at the exported entry point.
 */
#include "tools/simulate/sim_command.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_kind.h"
#include "vexo/core/printable_text.h"

namespace {

using namespace vexo::sim;

void list_kinds() {
    for (const SensorKind* k : SensorKinds()) {
        std::printf("%-10s %s\n", k->name().c_str(), k->description().c_str());
        for (const auto& opt : k->options())
            std::printf("           --set %s=VALUE  %s (default %s)\n", opt.name.c_str(),
                        opt.help.c_str(), opt.defaultValue.c_str());
    }
}

int run(Command& o) {
    if (o.listKinds) {
        list_kinds();
        return 0;
    }
    if (o.database.empty()) {
        std::fprintf(stderr, "vexo simulate: --out DATABASE is required\n");
        return 2;
    }
    for (const std::string& kv : o.set) {
        // The first '=' splits, so "a=b=c" sets a to "b=c". An empty value passes, an empty name
        // does not, and a name given twice keeps its last value.
        const auto eq = kv.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "vexo simulate: --set %s: expected NAME=VALUE\n", kv.c_str());
            return 2;
        }
        o.config.options[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    std::vector<Target> targets;
    if (!o.targetsIn.empty()) {
        targets = ReadTargetCsv(o.targetsIn);
        // Simulate may replace an empty list with random targets, so an empty file has to stop
        // here.
        if (targets.empty()) {
            std::fprintf(stderr, "vexo simulate: the target list %s holds no targets\n",
                         vexo::printable(o.targetsIn).c_str());
            return 2;
        }
    }
    Site site = Simulate(o.config, targets);
    if (!o.crs.empty()) site.settings["CRS"] = o.crs;  // the registry setting of the site's CRS
    std::string error;
    if (WriteSiteDatabase(site, o.database, error) != 0) {
        std::fprintf(stderr, "vexo simulate: %s: %s\n", o.database.c_str(), error.c_str());
        return 1;
    }
    const std::string csv = o.targetsOut.empty() ? o.database + ".targets.csv" : o.targetsOut;
    // Taken from the site, not from the list read above, so that random targets are written too.
    WriteTargetCsv(csv, site.targets);
    size_t readings = 0;
    for (const auto& l : site.lines) readings += l.readings.size();
    std::fprintf(stderr,
                 "vexo simulate: %s: %s site, %zu lines, %zu readings, %zu targets; truth in %s\n",
                 o.database.c_str(), o.config.kind.c_str(), site.lines.size(), readings,
                 site.targets.size(), csv.c_str());
    if (o.fit) PrintFitTable(site, o.window, stdout);
    return 0;
}

}  // namespace

extern "C" int vexo_simulate_command(vexo::sim::Command* command) {
    try {
        return run(*command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo simulate: %s\n", vexo::printable(e.what()).c_str());
        return 1;
    }
}

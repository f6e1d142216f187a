// vexo simulate: writes a synthetic survey database with buried targets and the target list with
// the truth; optionally fits every target and prints the truth beside the fit.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/simulate/fit_demo.h"
#include "tools/simulate/sensor_kind.h"
#include "tools/simulate/simulate.h"
#include "vexo/app/commands.h"
#include "vexo/core/printable_text.h"

namespace {

struct Options {
    vexo::sim::Config config;
    std::string database, targetsIn, targetsOut;
    std::vector<std::string> set;
    bool fit = false, listKinds = false;
    double window = 1.5;
};

int run(Options& o) {
    using namespace vexo::sim;
    if (o.listKinds) {
        for (const SensorKind* k : SensorKinds()) {
            std::printf("%-10s %s\n", k->name().c_str(), k->description().c_str());
            for (const auto& opt : k->options())
                std::printf("           --set %s=VALUE  %s (default %s)\n", opt.name.c_str(),
                            opt.help.c_str(), opt.defaultValue.c_str());
        }
        return 0;
    }
    if (o.database.empty()) {
        std::fprintf(stderr, "vexo simulate: --out DATABASE is required\n");
        return 2;
    }
    for (const std::string& kv : o.set) {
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
        if (targets.empty()) {
            std::fprintf(stderr, "vexo simulate: the target list %s holds no targets\n", o.targetsIn.c_str());
            return 2;
        }
    }
    const Site site = Simulate(o.config, targets);
    std::string error;
    if (WriteSiteDatabase(site, o.database, error) != 0) {
        std::fprintf(stderr, "vexo simulate: %s: %s\n", o.database.c_str(), error.c_str());
        return 1;
    }
    const std::string csv = o.targetsOut.empty() ? o.database + ".targets.csv" : o.targetsOut;
    WriteTargetCsv(csv, site.targets);
    size_t readings = 0;
    for (const auto& l : site.lines) readings += l.readings.size();
    std::fprintf(stderr, "vexo simulate: %s: %s site, %zu lines, %zu readings, %zu targets; truth in %s\n",
                o.database.c_str(), o.config.kind.c_str(), site.lines.size(), readings,
                site.targets.size(), csv.c_str());
    if (o.fit) PrintFitTable(site, o.window, stdout);
    return 0;
}

void add(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("simulate", "Write a synthetic survey database with buried targets of known truth");
    auto& c = o->config;
    cmd->add_option("-o,--out", o->database, "Site database to create (must not exist)");
    cmd->add_option("--kind", c.kind, "Sensor kind (see --list-kinds)")->capture_default_str();
    cmd->add_flag("--list-kinds", o->listKinds, "List the sensor kinds and their options");
    cmd->add_option("--set", o->set, "Option of the sensor kind, NAME=VALUE (repeatable)");
    cmd->add_option("--targets", o->targetsIn, "Target list CSV to bury, with a header naming its columns: EM61 kinds id,x,y,depth,b1,b2,b3,theta,phi,psi[,tau1,tau2,tau3]; mag id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec; em63 id,x,y,depth,dip,azimuth,k1,alpha1,beta1,gamma1,k2,alpha2,beta2,gamma2");
    cmd->add_option("--targets-out", o->targetsOut, "Target list CSV with the truth (default DATABASE.targets.csv)");
    cmd->add_option("--random", c.randomTargets, "Number of random targets when no list is given")->capture_default_str();
    cmd->add_option("--seed", c.seed, "Seed of targets, jitter and noise")->capture_default_str();
    cmd->add_option("--x0", c.x0, "Start of the first line, x (m)")->capture_default_str();
    cmd->add_option("--y0", c.y0, "Start of the first line, y (m)")->capture_default_str();
    cmd->add_option("--lines", c.lines, "Number of lines")->capture_default_str();
    cmd->add_option("--line-length", c.lineLength, "Line length (m)")->capture_default_str();
    cmd->add_option("--line-spacing", c.lineSpacing, "Line spacing (m)")->capture_default_str();
    cmd->add_option("--sample-interval", c.sampleInterval, "Sample interval along lines (m)")->capture_default_str();
    cmd->add_option("--heading", c.heading, "Heading of the first line (degrees from north)")->capture_default_str();
    cmd->add_option("--height", c.height, "Sensor height (m)")->capture_default_str();
    cmd->add_option("--jitter", c.jitter, "Position jitter, standard deviation (m)")->capture_default_str();
    cmd->add_option("--noise", c.noise, "Data noise, standard deviation in the channel's units (mV for EM kinds, nT for mag)")->capture_default_str();
    cmd->add_flag("--attitude", c.attitude, "Record pitch, roll and yaw channels (and tilt the sensor)");
    cmd->add_option("--attitude-sd", c.attitudeSd, "Pitch, roll and heading wobble, standard deviation (degrees)")->capture_default_str();
    cmd->add_flag("--fit", o->fit, "Fit every target and print the truth beside the fit");
    cmd->add_option("--window", o->window, "Half-size of the fitting window (m)")->capture_default_str();
    cmd->callback([o]() {
        try {
            vexo::app::set_exit_status(run(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo simulate: %s\n", vexo::printable(e.what()).c_str());
            vexo::app::set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add);

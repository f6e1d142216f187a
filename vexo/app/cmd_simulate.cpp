// vexo simulate: writes a synthetic survey database with buried targets and the target list with
// the truth; optionally fits every target and prints the truth beside the fit.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/simulate/sim_command.h"
#include "vexo/app/commands.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/host_dirs.h"

namespace {

using Options = vexo::sim::Command;

// The simulator library from the host's library folder (never from a search path), loaded for
// this command only; its command function, or null after a message.
using CommandFunction = int (*)(vexo::sim::Command*);
CommandFunction simulator() {
    const std::string path = vexo::library_dir() + "/" + kSimulatorLibrary;
    // RTLD_NOW binds the library's function references at load, so one that cannot be resolved is
    // reported here and not in the middle of a simulation. RTLD_LOCAL keeps its symbols out of the
    // lookup of libraries loaded later.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed dlopen skips dlsym, so the one null test below covers both the missing library and
    // the missing symbol.
    void* fn = lib ? dlsym(lib, kSimulateCommandSymbol) : nullptr;
    if (!fn) {
        // dlerror gives the text of the latest failure and clears it, so it is called once and
        // kept. It can be null, and the path is printed then.
        const char* e = dlerror();
        std::fprintf(stderr, "vexo simulate: cannot load the simulator: %s\n",
                     e ? e : path.c_str());
        return nullptr;
    }
    // The library stays open, because the returned pointer leads into its code and would dangle
    // after dlclose. The symbol is found by name alone, so the compiler cannot check that
    // CommandFunction matches the function the library exports.
    return reinterpret_cast<CommandFunction>(fn);
}

// Returns 2 for a --crs that is refused, 1 when the simulator cannot be loaded, and otherwise the
// simulator's own result. The options are not const: the CRS is rewritten here and the simulator
// receives a mutable pointer.
int run(Options& o) {
    if (!o.crs.empty()) {
        try {
            // The simulator gets the text check_crs returns, not the one typed.
            o.crs = vexo::grid::check_crs(o.crs);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo simulate: --crs: %s\n", e.what());
            return 2;
        }
    }
    CommandFunction command = simulator();
    return command ? command(&o) : 1;
}

void add(CLI::App& app) {
    // The parser keeps references to the fields of this object and fills them after add has
    // returned. The callback's copy of the shared pointer keeps the object alive until then.
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("simulate", "Write a synthetic survey database with buried targets of known truth");
    auto& c = o->config;
    // Not marked required, so the parser accepts --list-kinds without a database.
    cmd->add_option("-o,--out", o->database, "Site database to create (must not exist)");
    // capture_default_str copies the field's present value into the help, so the defaults shown
    // follow the initial values in the structure.
    cmd->add_option("--kind", c.kind, "Sensor kind (see --list-kinds)")->capture_default_str();
    cmd->add_flag("--list-kinds", o->listKinds, "List the sensor kinds and their options");
    cmd->add_option("--set", o->set, "Option of the sensor kind, NAME=VALUE (repeatable)");
    cmd->add_option("--targets", o->targetsIn, "Target list CSV to bury, with a header naming its columns: EM61 kinds id,x,y,depth,b1,b2,b3,theta,phi,psi[,tau1,tau2,tau3]; mag id,x,y,depth,radius,susceptibility,q,rem_inc,rem_dec; em63 id,x,y,depth,dip,azimuth,k1,alpha1,beta1,gamma1,k2,alpha2,beta2,gamma2");
    cmd->add_option("--targets-out", o->targetsOut, "Target list CSV with the truth (default DATABASE.targets.csv)");
    cmd->add_option("--random", c.randomTargets, "Number of random targets when no list is given")->capture_default_str();
    cmd->add_option("--bodies", c.bodies, "Random EM61-family targets: any (dipoles) or mixed (ordnance-like and clutter-like, the truth's column class)")->capture_default_str();
    cmd->add_option("--seed", c.seed, "Seed of targets, jitter and noise")->capture_default_str();
    cmd->add_option("--crs", o->crs, "The site's coordinate reference system (EPSG:NNNN, a WKT or a +proj= string), kept in the database; x0 and y0 are then in its units");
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
    cmd->callback([o]() { vexo::app::set_exit_status(run(*o)); });
}

}  // namespace

// The macro spells out ::vexo::app, so it works here at global scope. It runs as a static
// initialiser, before main builds the parser.
VEXO_REGISTER_COMMANDS(add);

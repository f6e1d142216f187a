// The `vexo simulate` command as the simulator library libvexosim.so runs it. The vexo program
// parses the command line into a Command and loads the library at run time for this command only,
// so the program holds none of the module's physics the simulator computes with, and a process
// that runs host scripts (and loads the module library) never loads the simulator.
#pragma once

#include <string>
#include <vector>

#include "tools/simulate/simulate.h"

namespace vexo::sim {

// What the command line asked for.
struct Command {
    Config config;
    std::string database;          // --out: the site database to create
    std::string targetsIn;         // --targets: target list to bury (empty: random targets)
    std::string targetsOut;        // --targets-out: truth list (empty: DATABASE.targets.csv)
    std::vector<std::string> set;  // --set NAME=VALUE options of the sensor kind
    std::string crs;               // --crs: the site's CRS as the program checked it, or empty
    bool fit = false;              // fit every target and print the truth beside the fit
    bool listKinds = false;        // list the sensor kinds and their options instead
    double window = 1.5;           // half-size of the fitting window, metres
};

}  // namespace vexo::sim

// The library's one export: runs `command` (lists the kinds, or writes the site database and its
// truth list and prints their summary, then the fit table when asked). Results go to standard
// output, messages to standard error, each starting "vexo simulate: ". Returns the exit status: 0
// done, 1 failed, 2 a usage error.
extern "C" __attribute__((visibility("default"))) int vexo_simulate_command(
    vexo::sim::Command* command);
// Its name and file, for the program that loads it from the host's library folder.
inline constexpr const char* kSimulateCommandSymbol = "vexo_simulate_command";
inline constexpr const char* kSimulatorLibrary = "libvexosim.so";

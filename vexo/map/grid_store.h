// The grids maps draw, by name: grid files loaded once (and again when the file changes), and grids
// a program holds in memory under a name of its choosing (a window's freshly gridded channel).
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <memory>
#include <string>

namespace vexo::map {

class VEXO_API GridStore {
public:
    // The grid of `name`: a held grid of that name, else the grid file (read through GMT).
    // Throws grid::GridError when neither exists or the file cannot be read.
    static std::shared_ptr<const grid::Grid> get(const std::string& name);
    // Holds `g` under `name` (replacing what was held) until forget(name).
    static void hold(const std::string& name, std::shared_ptr<const grid::Grid> g);
    static void forget(const std::string& name);
};

}  // namespace vexo::map

/*
 * Serves grids from one store shared by the whole process. get() looks among the held grids first,
 * then among the cached files, and reads the file only when neither answers. The mutex guards both
 * maps but is released during file access, so a slow read does not block other callers. Callers
 * share ownership of constant grids, so a grid stays valid for them after it is forgotten or
 * dropped from the cache.
 */
#include "vexo/map/grid_store.h"

#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace vexo::map {
namespace {

struct Loaded {
    std::shared_ptr<const grid::Grid> grid;
    std::filesystem::file_time_type time;
    uintmax_t size = 0;
};

struct Store {
    std::mutex m;
    std::map<std::string, std::shared_ptr<const grid::Grid>> held;
    std::map<std::string, Loaded> files;  // by absolute path; a few at most in practice
};

Store& store() {
    static Store s;
    return s;
}

}  // namespace

std::shared_ptr<const grid::Grid> GridStore::get(const std::string& name) {
    Store& s = store();
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.held.find(name);
        if (it != s.held.end()) return it->second;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string key = fs::absolute(name, ec).string();
    const auto time = fs::last_write_time(name, ec);
    if (ec) throw grid::GridError("the grid \"" + name + "\" is neither held nor a file");
    const auto size = fs::file_size(name, ec);
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.files.find(key);
        // A changed time or size makes the cached copy stale, and the file is read again.
        if (it != s.files.end() && it->second.time == time && it->second.size == size)
            return it->second.grid;
    }
    // Two threads may both read the same new file here; the later one replaces the entry.
    auto g = std::make_shared<const grid::Grid>(grid::read_grd(name));
    std::lock_guard<std::mutex> lock(s.m);
    // The cache is emptied as a whole at eight files, with no record of which was used last.
    if (s.files.size() >= 8) s.files.clear();
    s.files[key] = Loaded{g, time, size};
    return g;
}

void GridStore::hold(const std::string& name, std::shared_ptr<const grid::Grid> g) {
    std::lock_guard<std::mutex> lock(store().m);
    store().held[name] = std::move(g);
}

void GridStore::forget(const std::string& name) {
    std::lock_guard<std::mutex> lock(store().m);
    store().held.erase(name);
}

}  // namespace vexo::map

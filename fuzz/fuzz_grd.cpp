// Grid files come from other programs and other machines: the netCDF check must refuse damaged
// headers and truncated data without crashing or reading past the bytes it has, and whatever it
// lets through must be read by the grid reader as a grid or refused with an error.
#include "vexo/core/gmt_library.h"
#include "vexo/core/grid_file.h"
#include "vexo/core/netcdf_check.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vexo::grid::check_netcdf(data, size, "fuzz.grd");
    } catch (const vexo::grid::GridError&) {
        return 0;
    }
    // Classic files that pass the check are read whole by the grid reader (netCDF-4 files are
    // parsed by the HDF5 library, fuzzed by its own project).
    if (size < 4 || data[0] != 'C') return 0;
    static const std::string file = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vexo-fuzz-grd-XXXXXX").string();
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0) close(fd);
        return tmpl;
    }();
    // The scratch file goes when the fuzzer ends.
    static const bool cleaned = std::atexit([] { std::remove(file.c_str()); }) == 0;
    (void)cleaned;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        const vexo::grid::Grid g = vexo::grid::read_grd(file);
        if (g.z.size() != static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny)) std::abort();
    } catch (const vexo::grid::GridError&) {}
    return 0;
}

// Checks a netCDF file before a library reads it: the classic formats' header (CDF-1, CDF-2,
// CDF-5) is parsed and every variable's data must lie inside the file, so that a truncated or
// damaged grid is refused instead of being read with zeros or fill values where its bytes are
// missing. A netCDF-4 (HDF5) file is recognised by its signature and left to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo::grid {

enum class NetcdfKind { Classic, Hdf5 };

struct NetcdfSummary {
    NetcdfKind kind = NetcdfKind::Classic;
    uint64_t largest_2d = 0;  // values of the largest variable of two or more dimensions
};

// Checks the bytes of a whole file. Throws GridError with "`name`: reason" when it is not a
// netCDF file, its header is cut short or inconsistent, a variable's data run past the end, or
// (classic) no variable has two dimensions.
NetcdfSummary check_netcdf(const unsigned char* data, size_t size, const std::string& name);
// The same for a file on disk (reads what the check needs).
NetcdfSummary check_netcdf_file(const std::string& file);

}  // namespace vexo::grid

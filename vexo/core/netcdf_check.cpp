// The classic netCDF header, as the netCDF file format defines it (all integers big-endian):
//   "CDF" version(1, 2 or 5)  numrecs  dim_list  gatt_list  var_list
//   list  = ABSENT (tag 0, count 0) | tag count item...   (tags: 10 dims, 11 vars, 12 attrs)
//   dim   = name length (0 = the record dimension)
//   attr  = name type count values (padded to 4 bytes)
//   var   = name count dimid... attr_list type vsize begin
// Counts, lengths, dimension ids and vsize take 4 bytes (8 in CDF-5); begin takes 4 bytes in
// CDF-1 and 8 in CDF-2 and CDF-5; a name is a count and its bytes padded to 4.
#include "vexo/core/netcdf_check.h"

#include "vexo/core/grid.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace vexo::grid {
namespace {

const unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// The buffer ended before the header did; the caller may read more of the file.
struct NeedMore {};

struct Var {
    std::vector<uint64_t> dims;
    uint32_t type = 0;
    uint64_t begin = 0;
};

class HeaderReader {
public:
    HeaderReader(const unsigned char* d, size_t n, int version, const std::string& name)
        : d_(d), n_(n), wide_(version == 5), version_(version), name_(name) {}

    uint64_t u32() { return take(4); }
    uint64_t count() { return take(wide_ ? 8 : 4); }
    uint64_t offset() { return take(version_ == 1 ? 4 : 8); }
    void skip(uint64_t bytes) {
        if (bytes > n_ - p_) throw NeedMore{};
        p_ += static_cast<size_t>(bytes);
    }
    void name() { skip(padded(count(), 1)); }
    [[noreturn]] void fail(const std::string& why) const {
        throw GridError(name_ + ": not a readable netCDF grid: " + why);
    }
    // Bytes of `n` values of `size` bytes, padded to a multiple of 4; refuses sizes that cannot
    // be held in the file.
    uint64_t padded(uint64_t n, uint64_t size) {
        if (n > (uint64_t{1} << 40) / size)
            fail("a count of " + std::to_string(n) + " is impossible");
        return (n * size + 3) / 4 * 4;
    }
    size_t pos() const { return p_; }

private:
    uint64_t take(int bytes) {
        if (static_cast<size_t>(bytes) > n_ - p_) throw NeedMore{};
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | d_[p_ + i];
        p_ += static_cast<size_t>(bytes);
        return v;
    }
    const unsigned char* d_;
    size_t n_, p_ = 4;
    bool wide_;
    int version_;
    const std::string& name_;
};

uint64_t type_size(uint32_t t, int version, HeaderReader& r) {
    static const uint64_t sizes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    if (t < 1 || t > (version == 5 ? 11u : 6u)) r.fail("unknown value type " + std::to_string(t));
    return sizes[t];
}

// Reads a list header: 0 items for ABSENT, else the count after the expected tag.
uint64_t list(HeaderReader& r, uint64_t tag, const char* what) {
    const uint64_t t = r.u32(), n = r.count();
    if (t == 0 && n == 0) return 0;
    if (t != tag) r.fail(std::string("the ") + what + " list has a wrong tag");
    return n;
}

void attributes(HeaderReader& r, int version) {
    const uint64_t n = list(r, 12, "attribute");
    for (uint64_t i = 0; i < n; ++i) {
        r.name();
        const uint64_t size = type_size(static_cast<uint32_t>(r.u32()), version, r);
        r.skip(r.padded(r.count(), size));
    }
}

// Product of the dimension lengths of `v`, the record dimension counted as 1; false when it
// overflows.
bool values_per_record(const Var& v, const std::vector<uint64_t>& dims, uint64_t& out) {
    out = 1;
    for (uint64_t id : v.dims) {
        const uint64_t len = dims[id] == 0 ? 1 : dims[id];
        if (len != 0 && out > UINT64_MAX / len) return false;
        out *= len;
    }
    return true;
}

NetcdfSummary parse(const unsigned char* d, size_t n, uint64_t file_size, const std::string& name) {
    const int version = d[3];
    HeaderReader r(d, n, version, name);
    const uint64_t numrecs = r.count();
    const bool streaming = numrecs == (version == 5 ? UINT64_MAX : 0xFFFFFFFFull);
    std::vector<uint64_t> dims;
    const uint64_t ndims = list(r, 10, "dimension");
    for (uint64_t i = 0; i < ndims; ++i) {
        r.name();
        dims.push_back(r.count());
    }
    attributes(r, version);
    std::vector<Var> vars;
    const uint64_t nvars = list(r, 11, "variable");
    for (uint64_t i = 0; i < nvars; ++i) {
        Var v;
        r.name();
        const uint64_t nd = r.count();
        if (nd > dims.size()) r.fail("a variable has more dimensions than the file defines");
        for (uint64_t k = 0; k < nd; ++k) {
            const uint64_t id = r.count();
            if (id >= dims.size())
                r.fail("a variable names dimension " + std::to_string(id) + " of " +
                       std::to_string(dims.size()));
            if (k > 0 && dims[id] == 0) r.fail("the record dimension is not a variable's first");
            v.dims.push_back(id);
        }
        attributes(r, version);
        v.type = static_cast<uint32_t>(r.u32());
        type_size(v.type, version, r);
        r.count();  // vsize: recomputed below, it is capped for large variables
        v.begin = r.offset();
        vars.push_back(v);
    }
    // Sizes of the data: fixed variables lie whole in the file, record variables once per record
    // with the record's stride (the record variables' sizes, each padded to 4 unless only one).
    uint64_t stride = 0;
    int records = 0;
    for (const Var& v : vars)
        if (!v.dims.empty() && dims[v.dims[0]] == 0) ++records;
    NetcdfSummary out;
    for (const Var& v : vars) {
        uint64_t values = 0;
        if (!values_per_record(v, dims, values)) r.fail("a variable's size overflows");
        // Every value takes at least one byte: a variable of more values than the file has
        // bytes cannot be there (and its byte count cannot overflow).
        if (values > file_size) r.fail("a variable is larger than the file");
        const uint64_t bytes = values * type_size(v.type, version, r);
        if (!v.dims.empty() && dims[v.dims[0]] == 0)
            stride += records > 1 ? (bytes + 3) / 4 * 4 : bytes;
        if (v.dims.size() >= 2) out.largest_2d = std::max(out.largest_2d, values);
    }
    for (const Var& v : vars) {
        uint64_t values = 0;
        values_per_record(v, dims, values);
        const uint64_t bytes = values * type_size(v.type, version, r);
        const bool record = !v.dims.empty() && dims[v.dims[0]] == 0;
        uint64_t end = v.begin + bytes;
        if (record) {
            if (streaming || numrecs == 0) continue;
            if (numrecs - 1 > (UINT64_MAX - end) / std::max<uint64_t>(1, stride))
                r.fail("the record count is impossible");
            end += (numrecs - 1) * stride;
        }
        if (v.begin < r.pos() || end > file_size || end < v.begin)
            r.fail("a variable's data (bytes " + std::to_string(v.begin) + " to " +
                   std::to_string(end) + ") lie outside the file of " + std::to_string(file_size) +
                   " bytes; the file is truncated or damaged");
    }
    if (out.largest_2d == 0) r.fail("no variable has two dimensions");
    // The grid is the first variable of two or more dimensions: each needs at least two values.
    for (const Var& v : vars) {
        if (v.dims.size() < 2) continue;
        for (uint64_t id : v.dims) {
            const uint64_t len = dims[id] == 0 ? (streaming ? 2 : numrecs) : dims[id];
            if (len < 2)
                r.fail("the grid has a dimension of " + std::to_string(len) +
                       (len == 1 ? " value" : " values") + ", at least 2 are needed");
        }
        break;
    }
    return out;
}

NetcdfSummary check_prefix(const unsigned char* data, size_t size, uint64_t file_size,
                           const std::string& name) {
    if (size >= 8 && std::memcmp(data, kHdf5Signature, 8) == 0) return {NetcdfKind::Hdf5, 0};
    if (size < 4 || std::memcmp(data, "CDF", 3) != 0 ||
        (data[3] != 1 && data[3] != 2 && data[3] != 5))
        throw GridError(name +
                        ": not a netCDF grid (neither a classic netCDF nor a netCDF-4 "
                        "file)");
    return parse(data, size, file_size, name);
}

}  // namespace

NetcdfSummary check_netcdf(const unsigned char* data, size_t size, const std::string& name) {
    try {
        return check_prefix(data, size, size, name);
    } catch (const NeedMore&) {
        throw GridError(name + ": not a readable netCDF grid: the header is cut short");
    }
}

NetcdfSummary check_netcdf_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw GridError(file + ": cannot be opened");
    in.seekg(0, std::ios::end);
    const auto file_size = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
    // Headers are small: read a first part and more only when the header runs past it.
    for (uint64_t want = 1 << 16;; want *= 8) {
        const size_t n = static_cast<size_t>(std::min(want, file_size));
        std::vector<unsigned char> buf(n);
        in.clear();
        in.seekg(0);
        in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
        if (static_cast<size_t>(in.gcount()) != n) throw GridError(file + ": cannot be read");
        try {
            return check_prefix(buf.data(), n, file_size, file);
        } catch (const NeedMore&) {
            if (n == file_size)
                throw GridError(file + ": not a readable netCDF grid: the header is cut short");
        }
    }
}

}  // namespace vexo::grid

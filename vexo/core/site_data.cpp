/*
 * Turns the lines of an open database into plain vectors of doubles that no longer need the
 * database. read_site settles and locks the channels first, then walks the lines; for each one
 * read_series copies a channel out of a shared vector with NaN for missing values, and align lays
 * Y, value and time onto the fiducials of X. Index i therefore means the same reading in each
 * filled vector of a line, which extent and points rely on. Problems found on the way are thrown
 * as SiteError.
 */
#include "vexo/core/site_data.h"

#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/crs.h"
#include "vexo/core/vector.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace vexo::site {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct VvCloser {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vv = std::unique_ptr<vexo_vv_, VvCloser>;

// A null symbol means the channel was not asked for or not found. After find_channel an element of
// -1 means the sum over the width; X, Y and time do not pass through it and keep width 1 and
// element 0.
struct Channel {
    DB_SYMB symb = NULLSYMB;
    std::string name;
    int32_t width = 1;
    int32_t element = 0;
};

// A series as doubles with its fiducial record.
struct Series {
    // Sample i lies at fiducial start + i * incr.
    std::vector<double> v;
    double start = 0, incr = 1;
};

// Read-only locks of the channels read, released on every path.
class Locks {
public:
    explicit Locks(h_db db) : db_(db) {}
    ~Locks() {
        for (DB_SYMB s : held_) sUnLockSymb_DB(db_, s);
    }
    void take(DB_SYMB s, const std::string& file, const std::string& name) {
        // The symbol is recorded only once its lock is held, so the destructor does not release a
        // lock that was refused.
        if (sLockSymb_DB(db_, s, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0)
            throw SiteError(file + ": the channel \"" + name + "\" cannot be locked for reading");
        held_.push_back(s);
    }

private:
    h_db db_;
    std::vector<DB_SYMB> held_;
};

// Serves the message for an unknown channel, so a failing list call yields an empty text instead
// of a second error.
std::string channel_names(h_db db) {
    Vv list(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    std::string names;
    if (!list || sListSymb_DB(db, list.get(), DB_SYMB_CHAN) != 0) return names;
    for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list.get(), i, &e);
        names += (names.empty() ? "" : ", ") + std::string(e.name);
    }
    return names;
}

// Splits "NAME[k]", finds the channel and checks the element against its width. `sum` permits an
// array channel without an element.
Channel find_channel(h_db db, const std::string& file, const std::string& named, bool sum) {
    Channel c;
    c.name = named;
    c.element = -1;
    const size_t open = named.find('[');
    if (open != std::string::npos) {
        const size_t close = named.find(']', open);
        const std::string index =
            named.substr(open + 1, close == std::string::npos ? 0 : close - open - 1);
        int k = -1;
        auto [p, ec] = std::from_chars(index.data(), index.data() + index.size(), k);
        // The bracket must close at the very end and hold digits only: "Mag[2]" gives element 2,
        // while "Mag[2", "Mag[]", "Mag[2]x" and "Mag[-1]" are refused, as is a number too large
        // for int.
        if (close != named.size() - 1 || index.empty() || ec != std::errc() ||
            p != index.data() + index.size() || k < 0)
            throw SiteError("\"" + named +
                            "\" is not a channel name or NAME[k] with an element k >= 0");
        c.name = named.substr(0, open);
        c.element = k;
    }
    c.symb = hFindSymb_DB(db, c.name.c_str(), DB_SYMB_CHAN);
    if (c.symb == NULLSYMB)
        throw SiteError(file + ": there is no channel \"" + c.name +
                        "\" (channels: " + channel_names(db) + ")");
    sGetInfoSymb_DB(db, c.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &c.width);
    if (c.width < 1) c.width = 1;
    if (c.element < 0 && c.width > 1 && !sum)
        throw SiteError(file + ": \"" + c.name + "\" is an array channel of " +
                        std::to_string(c.width) + " elements; name one as " + c.name +
                        "[k], k from 0 to " + std::to_string(c.width - 1));
    if (c.element >= c.width)
        throw SiteError(file + ": \"" + c.name + "\" has " + std::to_string(c.width) +
                        (c.width == 1 ? " element" : " elements") + "; element " +
                        std::to_string(c.element) + " does not exist");
    // A plain channel is read as its element 0, so from here on -1 stands only for a sum.
    if (c.element < 0 && c.width == 1) c.element = 0;
    if (sChanType_DB(db, c.symb) < 0)
        throw SiteError(file + ": \"" + c.name + "\" is a text channel, not numbers");
    return c;
}

// `vv` must have been created as GS_DOUBLE, because its bytes are read as doubles below. It serves
// one read after another, so the values are copied out before returning.
Series read_series(h_db db, DB_SYMB line, const Channel& c, h_vv vv) {
    Series s;
    if (sReadData_DB(db, line, c.symb, vv, &s.start, &s.incr) != 0)
        throw SiteError("the channel \"" + c.name + "\" cannot be read");
    const auto* v = data::vector_of(vv);
    const auto* d = reinterpret_cast<const double*>(v->data());
    const size_t width = static_cast<size_t>(c.width), rows = v->size() / width;
    const size_t first = c.element < 0 ? 0 : static_cast<size_t>(c.element);
    const size_t last = c.element < 0 ? width : first + 1;  // the elements summed
    s.v.resize(rows);
    for (size_t i = 0; i < rows; ++i) {
        double sum = 0;
        for (size_t k = first; k < last; ++k) {
            const double x = d[i * width + k];
            // NaN spreads through the addition, so one missing element makes the whole sum
            // missing: 1, dummy, 2 gives NaN, not 3.
            sum += (x == GS_R8DM || !std::isfinite(x)) ? kNaN : x;
        }
        s.v[i] = sum;
    }
    return s;
}

// `s` on the fiducials of `base` (same increment, starts a whole number of samples apart);
// NaN where `s` has no sample.
std::vector<double> align(const Series& base, const Series& s, const std::string& what) {
    std::vector<double> out(base.v.size(), kNaN);
    // Comes before the fiducial checks, since a series without samples has no record worth
    // comparing; all its values are missing.
    if (s.v.empty()) return out;
    // Identical records need no shift and skip the checks, so an increment of zero or below passes
    // here.
    const bool same = s.start == base.start && s.incr == base.incr;
    double shift = 0;
    if (!same) {
        if (!(s.incr == base.incr && base.incr > 0))
            throw SiteError(what + " has a fiducial increment of " + std::to_string(s.incr) +
                            " where the positions have " + std::to_string(base.incr) +
                            "; resample it onto the positions' fiducials first");
        // Offset in samples. With a base start of 10, an increment of 0.5 and a series starting at
        // 9 it is -2, so out[0] takes sample 2; starting at 11 it is 2, and out[0] and out[1] stay
        // NaN. Samples outside the base are dropped.
        shift = (s.start - base.start) / base.incr;
        if (std::fabs(shift - std::round(shift)) > 1e-6)
            throw SiteError(what + " starts between two fiducials of the positions");
    }
    const long k = std::lround(shift);
    for (size_t i = 0; i < out.size(); ++i) {
        const long j = static_cast<long>(i) - k;
        if (j >= 0 && static_cast<size_t>(j) < s.v.size()) out[i] = s.v[static_cast<size_t>(j)];
    }
    return out;
}

// The negated buffer size asks for text, in the argument where find_channel passes GS_LONG for a
// number. The zeroed buffer gives an empty string if nothing is written.
std::string text_info(h_db db, DB_SYMB symb, int16_t code) {
    char buf[128] = {};
    sGetInfoSymb_DB(db, symb, code, -static_cast<int32_t>(sizeof buf), buf);
    return buf;
}

// A prefix test on the upper-case name, so it matches in any case.
bool is_bin_line(const std::string& name) { return upper_ascii(name).rfind("SORTEDLINE_", 0) == 0; }

// A channel named in the options is the only one tried, and `name` is set even if it is absent.
DB_SYMB find_time(h_db db, const ReadOptions& o, std::string& name) {
    if (!o.time_channel.empty()) {
        name = o.time_channel;
        return hFindSymb_DB(db, name.c_str(), DB_SYMB_CHAN);
    }
    // The first match in this order wins, and `name` takes the database's own spelling.
    for (const char* n : {"Time", "UTC", "GPSTime", "Time_s"}) {
        const DB_SYMB s = hFindSymb_DB(db, n, DB_SYMB_CHAN);
        if (s != NULLSYMB) {
            char buf[64] = {};
            sGetSymbName_DB(db, s, buf, sizeof buf);
            name = buf;
            return s;
        }
    }
    return NULLSYMB;
}

}  // namespace

size_t SiteData::samples() const {
    size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

grid::Region SiteData::extent() const {
    const double inf = std::numeric_limits<double>::infinity();
    // Starts inside out, so the first reading with both coordinates sets all four edges; with none
    // it stays inverted.
    grid::Region r{inf, -inf, inf, -inf};
    for (const auto& l : lines)
        for (size_t i = 0; i < l.size(); ++i)
            if (!std::isnan(l.x[i]) && !std::isnan(l.y[i])) {
                r.x0 = std::min(r.x0, l.x[i]);
                r.x1 = std::max(r.x1, l.x[i]);
                r.y0 = std::min(r.y0, l.y[i]);
                r.y1 = std::max(r.y1, l.y[i]);
            }
    return r;
}

// Replaces what the three vectors held. Lines read without a value channel have an empty `value`
// and add nothing.
void SiteData::points(std::vector<double>& x, std::vector<double>& y,
                      std::vector<double>& v) const {
    x.clear();
    y.clear();
    v.clear();
    for (const auto& l : lines)
        for (size_t i = 0; i < l.size() && i < l.value.size(); ++i)
            if (!std::isnan(l.x[i]) && !std::isnan(l.y[i]) && !std::isnan(l.value[i])) {
                x.push_back(l.x[i]);
                y.push_back(l.y[i]);
                v.push_back(l.value[i]);
            }
}

SiteData read_site(h_db db, const ReadOptions& options, const std::string& only_name) {
    SiteData site;
    site.file = szGetName_DB(db, 0);
    Channel cx, cy, cv, ct;
    cx.symb = hGetXYZChan_DB(db, 0);
    cy.symb = hGetXYZChan_DB(db, 1);
    if (cx.symb == NULLSYMB || cy.symb == NULLSYMB)
        throw SiteError(site.file + ": the database has no current X and Y channels");
    char buf[64] = {};
    sGetXYZChan_DB(db, 0, buf, sizeof buf);
    cx.name = site.x_channel = buf;
    sGetXYZChan_DB(db, 1, buf, sizeof buf);
    cy.name = site.y_channel = buf;
    site.xy_units = text_info(db, cx.symb, DB_INFO_UNITS);
    if (!options.channel.empty()) {
        cv = find_channel(db, site.file, options.channel, options.sum_elements);
        site.channel = options.channel;
        site.units = text_info(db, cv.symb, DB_INFO_UNITS);
    }
    if (options.want_time) {
        ct.symb = find_time(db, options, ct.name);
        // Only a time channel asked for by name must exist; when none of the usual names is found,
        // the times stay empty.
        if (ct.symb == NULLSYMB && !options.time_channel.empty())
            throw SiteError(site.file + ": there is no time channel \"" + options.time_channel +
                            "\"");
        if (ct.symb != NULLSYMB) site.time_channel = ct.name;
    }
    char crs[1024] = {};
    sGetRegSymbSetting_DB(db, NULLSYMB, grid::kCrsSetting, crs, sizeof crs);
    site.crs = trim_blanks(crs);

    // Held until the function returns or throws, so the channels stay locked across all lines.
    Locks locks(db);
    for (const Channel* c : {&cx, &cy, &cv, &ct})
        if (c->symb != NULLSYMB) locks.take(c->symb, site.file, c->name);
    Vv vv(hCreat_VV(GS_DOUBLE, 0));
    if (!vv) throw SiteError("out of memory for a vector");
    const DB_SYMB only =
        only_name.empty() ? NULLSYMB : hFindSymb_DB(db, only_name.c_str(), DB_SYMB_LINE);
    if (!only_name.empty() && only == NULLSYMB)
        throw SiteError(site.file + ": there is no line \"" + only_name + "\"");
    // With a line asked for, the step yields NULLSYMB and the body runs once.
    for (DB_SYMB line = only != NULLSYMB ? only : hNextLine_DB(db, NULLSYMB); line != NULLSYMB;
         line = only != NULLSYMB ? NULLSYMB : hNextLine_DB(db, line)) {
        Line l;
        sGetSymbName_DB(db, line, buf, sizeof buf);
        l.name = buf;
        // Bin lines are skipped only while walking the selection, so one can still be read by
        // name.
        if (only == NULLSYMB && is_bin_line(l.name)) continue;
        const std::string where = site.file + ", line " + l.name + ": ";
        try {
            const Series x = read_series(db, line, cx, vv.get());
            const Series y = read_series(db, line, cy, vv.get());
            // X is the base: its sample count and fiducials are those of the line.
            l.x = x.v;
            l.y = align(x, y, "the Y channel");
            if (cv.symb != NULLSYMB)
                l.value = align(x, read_series(db, line, cv, vv.get()),
                                "the channel \"" + cv.name + "\"");
            if (ct.symb != NULLSYMB)
                l.time = align(x, read_series(db, line, ct, vv.get()), "the time channel");
        } catch (const SiteError& e) {
            // The helpers do not know the line, so their messages get the file and line here.
            throw SiteError(where + e.what());
        }
        if (!l.x.empty()) site.lines.push_back(std::move(l));
    }
    return site;
}

}  // namespace vexo::site

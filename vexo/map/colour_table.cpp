/*
 * Turns text into a colour table and numbers into colours in two independent steps. Zones maps a
 * value to a fraction in [0, 1] by its zoning, and ColourTable::at() maps that fraction to an
 * interpolated colour, which brighten() can then lighten or darken. Zones objects come from the
 * static makers, which repair unusable ranges first, so that fraction() and value_at() can divide
 * by hi - lo without checking. load() only finds and reads the file; parse() does the checking and
 * reports problems as MapError with the source and, where it applies, the line.
 */
#include "vexo/map/colour_table.h"

#include "host/sys.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/host_dirs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vexo::map {
namespace {

constexpr size_t kMaxColours = 4096;
constexpr size_t kMaxTableBytes = 1 << 20;
constexpr int kEqualAreaZones = 256;

// The whole word must be a number: "12x" stops early and fails, "300" and "-5" fail the range
// test, and a number too large for int sets ec. On failure `out` is left as it was.
bool read_byte(const std::string& word, uint8_t& out) {
    int v = -1;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || p != word.data() + word.size() || v < 0 || v > 255) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// NaN fails both comparisons and passes through unchanged, so at() tests for it before calling
// this.
double clamp01(double f) { return f < 0 ? 0 : f > 1 ? 1 : f; }

}  // namespace

ColourTable::ColourTable(std::string name, std::vector<Rgb> colours)
    : name_(std::move(name)), colours_(std::move(colours)) {
    if (colours_.empty()) throw MapError("a colour table needs at least one colour");
}

ColourTable ColourTable::parse(const std::string& text, const std::string& source) {
    if (text.size() > kMaxTableBytes)
        throw MapError(source + ": not a colour table (larger than 1 MiB)");
    std::istringstream in(text);
    std::string line, name;
    std::vector<Rgb> colours;
    bool header = false;
    // n counts blank and comment lines too, so that the number in a message matches what an editor
    // shows.
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string t = trim_blanks(line);
        if (t.empty() || t[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            return MapError(source + ", line " + std::to_string(n) + ": " + why);
        };
        std::istringstream words(t);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;  // other white space only (form feeds, vertical tabs)
        if (!header) {
            if (w.size() != 2 || w[0] != "colour-table" || w[1] != "1")
                throw fail("not a colour table of this version (expected \"colour-table 1\")");
            header = true;
        } else if (w[0] == "name") {
            // The name is the rest of the line after the keyword, so it may contain spaces; a
            // later name line replaces an earlier one.
            name = trim_blanks(t.substr(4));
        } else {
            Rgb c;
            if (w.size() != 3 || !read_byte(w[0], c.r) || !read_byte(w[1], c.g) ||
                !read_byte(w[2], c.b))
                throw fail("\"" + t + "\" is not a colour (red green blue, each 0 to 255)");
            // Tested before the push, so a table of exactly kMaxColours is accepted.
            if (colours.size() == kMaxColours)
                throw fail("more than " + std::to_string(kMaxColours) + " colours");
            colours.push_back(c);
        }
    }
    if (!header) throw MapError(source + ": empty, not a colour table");
    if (colours.size() < 2) throw MapError(source + ": a colour table needs at least two colours");
    return ColourTable(name.empty() ? source : name, std::move(colours));
}

ColourTable ColourTable::load(const std::string& name_or_file) {
    std::string file = name_or_file;
    // Only a bare name is searched for, with ".tbl" added when it has no dot. If the search finds
    // nothing, the name as given is still tried as a path.
    if (is_bare_file_name(name_or_file)) {
        std::string n = name_or_file;
        if (n.find('.') == std::string::npos) n += ".tbl";
        const std::string found = find_file(n, SYS_DIR_DATA);
        if (!found.empty()) file = found;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw MapError("the colour table \"" + name_or_file + "\" was not found");
    std::string text;
    // Reading one byte past the limit lets parse() see that a file is too large without loading
    // all of it.
    text.resize(kMaxTableBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return parse(text, name_or_file);
}

Rgb ColourTable::at(double f) const {
    if (colours_.size() == 1 || std::isnan(f)) return colours_.front();
    const double t = clamp01(f) * static_cast<double>(colours_.size() - 1);
    // The cap keeps i + 1 inside the table at f = 1. With five colours, f = 0.6 gives t = 2.4, so
    // colours 2 and 3 are mixed with w = 0.4; f = 1 gives i = 3 and w = 1, the last colour.
    const size_t i = std::min(static_cast<size_t>(t), colours_.size() - 2);
    const double w = t - static_cast<double>(i);
    const Rgb a = colours_[i], b = colours_[i + 1];
    auto mix = [w](uint8_t x, uint8_t y) {
        // y - x is computed as int, so a falling channel gives a negative step and does not wrap
        // round.
        return static_cast<uint8_t>(std::lround(x + (y - x) * w));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

Zoning parse_zoning(const std::string& text) {
    const std::string t = upper_ascii(text);
    if (t == "LINEAR" || t == "0") return Zoning::Linear;
    if (t == "EQUAL" || t == "EQUAL-AREA" || t == "HISTOGRAM" || t == "1") return Zoning::EqualArea;
    if (t == "LOG" || t == "2") return Zoning::Log;
    throw MapError("\"" + text + "\" is not a zoning (linear, equal or log)");
}

const char* zoning_name(Zoning z) {
    switch (z) {
    case Zoning::EqualArea: return "equal";
    case Zoning::Log: return "log";
    default: return "linear";
    }
}

Zones Zones::make(Zoning kind, double lo, double hi, const std::vector<float>& values) {
    Zones z;
    z.kind_ = kind;
    // One unusable bound discards both, and the range becomes [0, 1].
    if (!(std::isfinite(lo) && std::isfinite(hi))) lo = 0, hi = 1;
    // An empty or reversed range is widened just above lo, to keep hi - lo positive: 5 to 5
    // becomes 5 to 5.000005, and 0 to 0 becomes 0 to 1.
    if (!(hi > lo)) hi = lo + (lo == 0 ? 1 : std::fabs(lo) * 1e-6);
    z.lo_ = lo;
    z.hi_ = hi;
    z.shift_ = (hi - lo) / 1000;
    if (kind != Zoning::EqualArea) return z;
    // Breaks from a fine histogram of the values in [lo, hi]: O(n), no sort.
    const int bins = 1 << 16;
    std::vector<uint64_t> count(bins, 0);
    uint64_t total = 0;
    const double scale = bins / (hi - lo);
    for (float v : values)
        if (!std::isnan(v)) {
            // Values outside the range are counted in the end bins. A value equal to hi gives t =
            // bins, which the min below brings back to the last bin.
            const double t = (std::clamp<double>(v, lo, hi) - lo) * scale;
            ++count[std::min(bins - 1, static_cast<int>(t))];
            ++total;
        }
    z.breaks_.assign(kEqualAreaZones + 1, lo);
    z.breaks_.back() = hi;
    // Without values there is nothing to equalise, so one zone spans the range and behaves
    // linearly.
    if (total == 0) return from_breaks({lo, hi});
    uint64_t below = 0;
    int bin = 0;
    for (int k = 1; k < kEqualAreaZones; ++k) {
        // Each break is where the running count reaches k/256 of the total. With 1000 values and k
        // = 64, want is 250; if 240 lie below a bin holding 20, the break falls halfway through
        // that bin. Since want only grows, bin moves forward and the histogram is walked once.
        const double want = static_cast<double>(total) * k / kEqualAreaZones;
        while (bin < bins - 1 && static_cast<double>(below + count[bin]) < want)
            below += count[bin++];
        const double inside =
            count[bin] ? (want - static_cast<double>(below)) / static_cast<double>(count[bin]) : 0;
        z.breaks_[k] = lo + (bin + inside) / scale;
    }
    return z;
}

Zones Zones::from_breaks(std::vector<double> breaks) {
    Zones z;
    z.kind_ = Zoning::EqualArea;
    std::sort(breaks.begin(), breaks.end());
    // Without two different breaks the result is a linear zoning, whose range make() widens.
    // make() returns for Linear before its histogram, so the two functions cannot call each other
    // endlessly.
    if (breaks.size() < 2 || !(breaks.back() > breaks.front()))
        return make(Zoning::Linear, breaks.empty() ? 0 : breaks.front(),
                    breaks.empty() ? 1 : breaks.back());
    z.lo_ = breaks.front();
    z.hi_ = breaks.back();
    z.breaks_ = std::move(breaks);
    return z;
}

Zones Zones::for_grid(Zoning kind, const grid::Grid& g, double lo, double hi) {
    const auto [a, b] = g.range();
    // Each bound is replaced on its own, so a caller may fix one end and take the other from the
    // grid.
    return make(kind, std::isnan(lo) ? a : lo, std::isnan(hi) ? b : hi, g.z);
}

double Zones::fraction(double v) const {
    if (std::isnan(v)) return v;
    // With the ends answered here, the cases below deal only with values strictly inside the
    // range, which keeps the break index valid and the logarithms' arguments positive.
    if (v <= lo_) return 0;
    if (v >= hi_) return 1;
    switch (kind_) {
    case Zoning::EqualArea: {
        if (breaks_.size() < 2) return (v - lo_) / (hi_ - lo_);
        // Picks the last break not above v, even when breaks repeat. With breaks 0, 1, 1, 4, v =
        // 2.5 gives i = 2 and inside = 0.5, so the fraction is 2.5 / 3, about 0.83.
        const auto it = std::upper_bound(breaks_.begin(), breaks_.end(), v);
        const size_t i = static_cast<size_t>(it - breaks_.begin()) - 1;
        const double a = breaks_[i], b = breaks_[std::min(i + 1, breaks_.size() - 1)];
        const double inside = b > a ? (v - a) / (b - a) : 0;
        return (static_cast<double>(i) + inside) / static_cast<double>(breaks_.size() - 1);
    }
    case Zoning::Log:
        // For lo = 1 and hi = 100, v = 10 gives 0.5.
        if (lo_ > 0) return std::log(v / lo_) / std::log(hi_ / lo_);
        return std::log1p((v - lo_) / shift_) / std::log1p((hi_ - lo_) / shift_);
    default: return (v - lo_) / (hi_ - lo_);
    }
}

double Zones::value_at(double f) const {
    f = clamp01(f);
    switch (kind_) {
    case Zoning::EqualArea: {
        if (breaks_.size() < 2) return lo_ + f * (hi_ - lo_);
        const double t = f * static_cast<double>(breaks_.size() - 1);
        // As in at(), the cap makes f = 1 use the last pair with weight 1, which gives the last
        // break.
        const size_t i = std::min(static_cast<size_t>(t), breaks_.size() - 2);
        return breaks_[i] + (t - static_cast<double>(i)) * (breaks_[i + 1] - breaks_[i]);
    }
    case Zoning::Log:
        if (lo_ > 0) return lo_ * std::pow(hi_ / lo_, f);
        // expm1 undoes the log1p of fraction(), so the two formulas must be changed together.
        return lo_ + shift_ * std::expm1(f * std::log1p((hi_ - lo_) / shift_));
    default: return lo_ + f * (hi_ - lo_);
    }
}

Rgb brighten(Rgb c, double b) {
    b = std::clamp(b, -1.0, 1.0);
    auto one = [b](uint8_t v) {
        // With v = 100, b = 0.5 gives 177.5, rounded to 178, and b = -0.5 gives 50. The clamp of b
        // keeps the result within 0 to 255.
        const double out = b >= 0 ? v + (255 - v) * b : v * (1 + b);
        return static_cast<uint8_t>(std::lround(out));
    };
    return {one(c.r), one(c.g), one(c.b)};
}

}  // namespace vexo::map

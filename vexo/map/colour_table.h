// Colour tables and zoning: how a gridded value becomes a colour on a map.
//
// A colour table (data/*.tbl, see data/rainbow.tbl for the format) lists colours from the lowest
// zone to the highest; a value's place between the table's ends is its zone fraction f in [0, 1],
// and its colour is interpolated between the two table colours around f * (n - 1). The zoning
// gives f:
// - linear: f = (v - lo) / (hi - lo);
// - equal area (histogram equalised): f is the share of the grid's values below v, so that every
//   colour covers about the same area of the map;
// - log: f = log(v / lo) / log(hi / lo) when lo > 0; for ranges reaching zero or below, the
//   shifted form f = ln(1 + (v - lo) / s) / ln(1 + (hi - lo) / s) with s = (hi - lo) / 1000.
// Values outside [lo, hi] take the end colours.
#pragma once

#include "host/host_base.h"
#include "vexo/core/grid.h"

#include <cmath>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::map {

class VEXO_API MapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

class VEXO_API ColourTable {
public:
    ColourTable() = default;
    ColourTable(std::string name, std::vector<Rgb> colours);
    // Parses the text of a table; `source` names it in errors ("rainbow.tbl, line 7: ...").
    static ColourTable parse(const std::string& text, const std::string& source);
    // Loads a table by file path, or by name ("rainbow", "grey.tbl") from the host's data folders.
    static ColourTable load(const std::string& name_or_file);

    const std::string& name() const { return name_; }
    const std::vector<Rgb>& colours() const { return colours_; }
    // Colour at zone fraction f (clamped to [0, 1]; NaN gives the first colour).
    Rgb at(double f) const;

private:
    std::string name_;
    std::vector<Rgb> colours_;
};

enum class Zoning { Linear = 0, EqualArea = 1, Log = 2 };
// "linear", "equal" (or "equal-area", "histogram"), "log"; throws MapError for others.
VEXO_API Zoning parse_zoning(const std::string& text);
VEXO_API const char* zoning_name(Zoning z);

class VEXO_API Zones {
public:
    Zones() = default;
    // Zones of `kind` over [lo, hi] (equal area then needs `values`).
    static Zones make(Zoning kind, double lo, double hi, const std::vector<float>& values = {});
    // Zones of `kind` over the grid's own range (or [lo, hi] when given, not NaN).
    static Zones for_grid(Zoning kind, const grid::Grid& g, double lo = NAN, double hi = NAN);

    Zoning kind() const { return kind_; }
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    // Zone fraction of value v, in [0, 1]; NaN for NaN.
    double fraction(double v) const;
    // The value at zone fraction f (the inverse of fraction), for colour-bar labels.
    double value_at(double f) const;
    // Equal-area breaks: the values at fractions 0, 1/n, ..., 1 (empty for other zonings).
    const std::vector<double>& breaks() const { return breaks_; }
    static Zones from_breaks(std::vector<double> breaks);

private:
    Zoning kind_ = Zoning::Linear;
    double lo_ = 0, hi_ = 1, shift_ = 0;
    std::vector<double> breaks_;
};

// Brightness b in [-1, 1]: towards black below 0, towards white above.
VEXO_API Rgb brighten(Rgb c, double b);

}  // namespace vexo::map

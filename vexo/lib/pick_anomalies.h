// Automatic target picking: the anomalies of a response sampled at scattered points (the readings
// of a site, or the nodes of a grid), found as local maxima that stand out from a robust local
// background.
//
// Background. The points' extent is cut into square cells of a third of the background window.
// Each cell gets the median of the values within the 3 x 3 cells around it (a window of `window` a
// side), and each point the background interpolated bilinearly between the centres of the cells
// around it, so that the background has no steps where cells meet and follows a regional gradient.
// The spread is 1.4826 times the median absolute deviation from that background over the same
// window (the MAD; 1.4826 MAD is the standard deviation of Gaussian noise), interpolated alike. A
// median needs at least kMinWindowValues values in its window, else the cell has no background and
// its points are never picked. Medians ignore up to half their window's values, so anomalies that
// cover less than half of a window do not lift its background.
//
// Amplitude: value - background (EM responses, analytic-signal amplitudes, which are positive
// over their sources), or |value - background| (magnetometer anomalies of either sign).
//
// A pick is a point whose amplitude exceeds its threshold, max(sigmas x spread, floor), that is the
// largest of all points within the minimum separation of it (of equal amplitudes the first point
// counts), and that lies inside the area when one is given. Points outside the area still count
// as neighbours, so that a target just outside is not picked on its flank inside. Its position is
// the centroid of the points within half the minimum separation whose amplitude is at least half
// the pick's, weighted by the amplitude less that half: between lines, where the peak lies.
//
// Units: positions and lengths in the site's units (metres on UTM sites), values, backgrounds,
// spreads and floors in the response's units (mV, nT, nT/m).
#pragma once

#include "host/host_base.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace vexo::pick {

// Values at points; a NaN value (or coordinate) is a point without a reading.
struct Points {
    std::vector<double> x, y, v;
    size_t size() const { return v.size(); }
};

struct Settings {
    double window = 10;           // side of the background window, site units
    double sigmas = 5;            // threshold in background spreads
    double floor = 0;             // least amplitude of a pick, response units
    double min_separation = 1.5;  // site units
    bool absolute = false;        // |value - background| instead of value - background
};

constexpr size_t kMinWindowValues = 5;

// The background at every point: median and spread (1.4826 MAD), NaN where unknown.
struct Background {
    std::vector<double> median, spread;
};
// Throws std::invalid_argument for a window that is not a positive finite length.
VEXO_API Background local_background(const Points& points, double window);

struct Peak {
    double x = 0, y = 0;    // refined position
    double value = 0;       // the response at the peak point
    double background = 0;  // the local median there
    double spread = 0;      // the local spread there
    double threshold = 0;   // the amplitude it had to exceed
    size_t point = 0;       // index of the peak point
    double amplitude() const { return value - background; }
};

// The picks, strongest amplitude first. `inside` (when set) says whether a position is inside the
// area to pick in. Throws std::invalid_argument for settings out of range (window and minimum
// separation positive, sigmas and floor not negative, all finite) or points of unequal lengths.
VEXO_API std::vector<Peak> find_peaks(const Points& points, const Settings& settings,
                                      const std::function<bool(double, double)>& inside = {});

// How picks compare with the true positions of the targets: each target is matched to the nearest
// pick within `radius` not yet matched, targets nearest to a pick first.
struct Score {
    size_t targets = 0, picks = 0, found = 0;
    size_t false_picks() const { return picks - found; }
    double recall() const { return targets ? static_cast<double>(found) / targets : 1.0; }
};
VEXO_API Score score_picks(const std::vector<Peak>& peaks, const std::vector<double>& true_x,
                           const std::vector<double>& true_y, double radius);

}  // namespace vexo::pick

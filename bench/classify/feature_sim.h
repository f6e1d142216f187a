// Simulated classification features of fitted targets: ordnance and clutter as the EM dipole fit
// sees them, through their three principal polarizabilities b1 >= b2 >= b3 and a decay feature.
//
// Ordnance is an elongated body of revolution: the axial polarizability b1 exceeds two equal
// transverse ones (b2 = b3), b1/b2 between 1.5 and 5, sizes of a narrow family, a slow decay
// (thick steel). Clutter is irregular: three unrelated polarizabilities (b1/b2 from 1 to 3.5,
// b2/b3 from 1 to 2.5), sizes spread widely, a faster decay on average. Fitted values carry a
// relative noise of 10 % on each polarizability. The six features, all dimensionless:
//     1  log10 b1          2  log10 b2          3  log10 b3
//     4  log10 (b1 / b2)   elongation
//     5  log10 (b2 / b3)   asymmetry of the transverse pair (near 0 for a body of revolution)
//     6  decay             late-to-early log ratio of the response
// Polarizabilities are taken in the fit's units before the logarithm; none of the six features
// is exactly 0 (an exact 0 would leave the target unclassified).
#pragma once

#include <cstdint>
#include <vector>

struct FEATURE_SET {
    int32_t n = 0;
    static constexpr int32_t d = 6;
    std::vector<double> x;      // n x d, row by row
    std::vector<int32_t> y;     // +1 ordnance, -1 clutter
};

// n targets, a share `ordnanceShare` of them ordnance, from a generator seeded with `seed`. The
// first target is ordnance, so that every peer sees the classes in the same order.
FEATURE_SET SimulateFeatures(int32_t n, double ordnanceShare, uint32_t seed);

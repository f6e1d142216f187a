// Gate-time tables of the EM63 decay: the centre times of the receiver's time gates after the
// transmitter current is switched off (milliseconds).
//
// The instrument samples the decay in gates spaced evenly in log time over a window of about
// 0.18 ms to 25 ms, each gate's width growing with its delay. Both tables here span that window
// with the same first and last centres and a constant ratio between neighbours:
//     t_g = 0.18 ms * (25 / 0.18)^(g / (G - 1)),  g = 0 .. G-1.
// They are our own gating of the window, not a copy of any instrument's firmware table.
//
// 26 gates (UBC method), ratio 1.21817; rounded to 4 digits:
//   0.18 0.2193 0.2671 0.3254 0.3964 0.4828 0.5882 0.7165 0.8728 1.063 1.295 1.578 1.922
//   2.341 2.852 3.474 4.232 5.156 6.28 7.651 9.32 11.35 13.83 16.85 20.52 25
// 27 gates (PELIDORAX method), ratio 1.20896:
//   0.18 0.2176 0.2631 0.3181 0.3845 0.4649 0.562 0.6794 0.8214 0.993 1.201 1.451 1.755
//   2.121 2.565 3.1 3.748 4.532 5.478 6.623 8.007 9.68 11.7 14.15 17.1 20.68 25
#pragma once

namespace em63 {

inline constexpr double kFirstGateMs = 0.18;
inline constexpr double kLastGateMs = 25.0;

// The table of nGates centre times (ms), or nullptr for a gate count without a table (only 26 and
// 27 have one).
const double* GateTimes(int nGates);

}  // namespace em63

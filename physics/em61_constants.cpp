/*
 * Maps a coil size code and the towed-array flag to one of four fixed constant sets, returned by
 * reference to static data. The flag matters for the 1x1 size and for unlisted codes.
 */
#include "physics/em61_constants.h"

const char* const ODX_COILSIZE_LABELS[ODX_NUM_COILSIZES] = {"1X1 m", "0.5x1 m", "1x0.5 m"};

namespace {

//                                       txA     txB     r1A     r1B     r2A     r2B     current  gain1        gain2       h1      h2
constexpr STRUCT_EM61CONSTANTS k1x1Single{0.48,   0.48,   0.48,   0.48,   0.48,   0.48,   250.0,   31108000.0,  11110000.0, 0.423,  0.018};
constexpr STRUCT_EM61CONSTANTS k1x1Array {0.48,   0.48,   0.48,   0.48,   0.48,   0.48,   252.0,   195151320.0, 69696900.0, 0.4248, 0.0167};
constexpr STRUCT_EM61CONSTANTS k05x1     {0.2565, 0.485,  0.2495, 0.48,   0.2565, 0.485,  312.0,   68640000.0,  26400000.0, 0.3242, 0.0183};
// k05x1 with A and B swapped in each pair.
constexpr STRUCT_EM61CONSTANTS k1x05     {0.485,  0.2565, 0.48,   0.2495, 0.485,  0.2565, 312.0,   68640000.0,  26400000.0, 0.3242, 0.0183};

}  // namespace

const STRUCT_EM61CONSTANTS& EM61Constants(int32_t coilSize, bool towedArray) {
    switch (coilSize) {
    case ODX_COILSIZE_1X1: return towedArray ? k1x1Array : k1x1Single;
    case ODX_COILSIZE_05X1: return k05x1;
    case ODX_COILSIZE_1X05: return k1x05;
    // An unlisted code still gets a set: k1x1Array when towed, k1x05 otherwise.
    default: return towedArray ? k1x1Array : k1x05;
    }
}

/*
 * Gathers the arguments of an EM61-family cluster fit into one record, checks them, and turns
 * channel names, block map and mask into an ordered list of fit groups. ODXClusterInput stores the
 * array pointers without checking or owning them, so the arrays must outlive the record.
 * bODXClusterInputValid compares the mapped blocks with the data, whereas lODXEMGroups tests only
 * for null pointers and the no-block code.
 */
#include "ordilexutil/odxemgroups.h"

#include <cmath>
#include <string>

#include "ordilexutil/odxcodes.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"

namespace {

constexpr uint8_t kNoBlock = 255;

}  // namespace

int32_t lODXEMGroups(int32_t sensorType, const std::wstring* names, const uint8_t* blockMap,
                     int16_t mask, ODX_EMGROUP* groups) {
    if (!names || !blockMap || !groups) return 0;
    const int32_t count = lNumSensors(sensorType);
    // The count test comes first so that a fixed channel number such as 3 is not looked up past
    // the type's channels.
    auto named = [&](int32_t c) {
        return c < count && blockMap[c] != kNoBlock && !names[c].empty();
    };
    auto masked = [&](int32_t c) { return (mask >> c & 1) != 0; };
    int32_t k = 0;
    // Channel c alone as receiver 2.
    auto alone = [&](int32_t c, int32_t type) {
        const int32_t b = blockMap[c];
        // Both data fields hold b, but flags 2 makes block1() return -1; with b = 2 and T = 3,
        // target 1 has record 2 · 3 + 1 = 7.
        groups[k++] = {2, type, b, b, c, b};
    };
    if (sensorType == ODX_SENSOR_EM61MK2_M4) {
        for (int32_t c = 0; c < count; ++c)
            if (named(c) && masked(c)) alone(c, sensorType);
    } else if (sensorType == ODX_SENSOR_EM61MK2) {
        // Channel 3 without channel 0 gives f = 2, which forms no joint group and leaves it to the
        // loop below.
        const int16_t f =
            static_cast<int16_t>((masked(0) && named(0) ? 1 : 0) | (masked(3) && named(3) ? 2 : 0));
        if (f & 1) {
            groups[k++] = {f, sensorType, blockMap[0], f == 3 ? blockMap[3] : blockMap[0], -1, -1};
            // With channels 0 to 4 named and mask 31, the mask becomes 7, so the loop adds
            // channels 1 and 2 and three groups result.
            mask = static_cast<int16_t>(mask & 0x7);  // channels 3 and 4 are done
        }
        for (int32_t c = 1; c < count; ++c)
            if (named(c) && masked(c)) alone(c, sensorType);
    } else if (sensorType == ODX_SENSOR_EM61) {
        const int16_t f = static_cast<int16_t>((named(0) ? 1 : 0) | (named(1) ? 2 : 0));
        if (f != 0) {
            // An unnamed receiver borrows the other's block: f = 2 sets both b1 and b2 to the
            // block of channel 1.
            const int32_t b1 = blockMap[(f & 1) ? 0 : 1];
            const int32_t b2 = blockMap[(f & 2) ? 1 : 0];
            groups[k++] = {f, sensorType, b1, b2, -1, -1};
        }
    }
    return k;
}

bool bODXClusterInputValid(const ODX_EMCLUSTERINPUT& in, int32_t maxTargets) {
    const char* why = nullptr;
    // Declared outside the test because why may point into this string until the error is
    // registered.
    const std::string range =
        "the number of targets is not from 1 to " + std::to_string(maxTargets);
    if (in.T < 1 || in.T > maxTargets)
        why = range.c_str();
    else if (in.n < 0 || in.stride < in.n || in.B < 1)
        why = "the data blocks are shorter than the readings";
    else if (!in.x || !in.y || !in.z || !in.data || !in.models || !in.attitude || !in.names ||
             !in.blockMap || !in.records)
        why = "an input array is missing";
    else if (in.coil && (!in.config || in.config->nCoils < 1))
        why = "the towed array has no coil configuration";
    // Runs only while why is null, so blockMap has already passed its null check.
    for (int32_t c = 0; !why && c < lNumSensors(in.sensorType); ++c)
        if (in.blockMap[c] != kNoBlock && in.blockMap[c] >= in.B)
            why = "a channel's data block lies beyond the data";
    if (why) ODXRegistErr(in.ap, ODX_ERR_GENERIC, in.name, in.name, why);
    return why == nullptr;
}

ODX_EMCLUSTERINPUT ODXClusterInput(const char* name, h_ap ap, int32_t n, int32_t stride,
                                   int32_t nBlocks, const double* x, const double* y,
                                   const double* z, const double* data, double* models,
                                   const double* attitude, const std::wstring* names,
                                   const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                                   int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                                   int32_t nCoils, int32_t* unused, const int32_t* coil,
                                   const STRUCT_COILCONFIG* config, double lengthFactor) {
    ODX_EMCLUSTERINPUT in{};
    in.name = name;
    in.ap = ap;
    in.n = n;
    in.stride = stride;
    in.B = nBlocks;
    in.x = x;
    in.y = y;
    in.z = z;
    in.data = data;
    in.models = models;
    in.attitude = attitude;
    in.names = names;
    in.blockMap = blockMap;
    in.mask = mask;
    in.coilSize = coilSize;
    in.sensorType = sensorType;
    in.T = T;
    in.records = records;
    in.nCoils = nCoils;
    in.unused = unused;
    in.coil = coil;
    in.config = config;
    // NaN fails the first comparison and infinity the second; a negative factor of usable size is
    // kept.
    const bool usable = std::fabs(lengthFactor) >= 1e-32 && std::isfinite(lengthFactor);
    in.factor = usable ? lengthFactor : 1.0;
    return in;
}

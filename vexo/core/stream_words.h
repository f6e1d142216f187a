// 32-bit big-endian words in a host byte stream: the framing words of serialisation streams and
// of the saved form of extension objects.
#pragma once

#include "host/bf.h"

#include <cstdint>

namespace vexo {

inline bool put_word(IBF* bf, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return bf->sWrite(b, 4) == 0;
}

inline bool get_word(IBF* bf, uint32_t& v) {
    uint8_t b[4];
    if (bf->sRead(b, 4) != 0) return false;
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

}  // namespace vexo

/*
 * Turns the elements of an identifier vector into 32-bit integers and searches them.
 * sODXReadNextID takes one element off a walk that is already started and converts it by element
 * type, passing texts to sGetIDNumber and floating values to id_from_double. walk_ids puts the
 * start and end of a walk around it and hands the identifiers to a callback, from which sGetMaxID
 * and sGetMaxIDVV build their answers. GS_S4DM marks an undefined identifier throughout.
 */
#include "ordilexutil/odxtargetid.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";

// A double as a 32-bit identifier: truncated toward zero; the dummy when it is a dummy, not a
// number or outside the 32-bit range.
int32_t id_from_double(double v) {
    // The range test is negated so that a NaN, which fails both comparisons, lands here too.
    // Casting a value that int32_t cannot hold would be undefined; 2147483647.9 passes and becomes
    // 2147483647.
    if (!(v > -2147483648.0 && v < 2147483648.0) || v == GS_R8DM) return GS_S4DM;
    return static_cast<int32_t>(v);  // truncation toward zero
}

}  // namespace

int16_t sGetIDNumber(h_ap ap, const char* text, int32_t* id) {
    STACK_FRAME("sGetIDNumber", kModule);
    // A private copy, because the token is ended by writing a NUL into it.
    char copy[256];
    ODXCopyText(copy, sizeof copy, text);
    char* p = copy;
    while (*p == ' ' || *p == '_' || *p == '\t') ++p;
    if (!*p) {
        ODXRegistUserErr(ap, 13, "sGetIDNumber", text ? text : "");
        if (id) *id = GS_S4DM;
        return 1;
    }
    char* end = p;
    while (*end && *end != ' ' && *end != '_' && *end != '\t') ++end;
    *end = '\0';
    // The decimal value of the token's leading digits (none: 0), kept within 32 bits.
    errno = 0;
    long v = std::strtol(p, nullptr, 10);
    // long can be 64 bits wide, so the value is limited before it is narrowed: "99999999999" gives
    // 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < -INT32_MAX) v = -INT32_MAX;
    if (id) *id = static_cast<int32_t>(v);
    return 0;
}

namespace {

// Walks the first `count` identifiers of `it` in row order, calling visit(row, id) until it
// returns false. 1 when a text identifier has no token (or the walk cannot start), else 0.
template <class Visit>
int16_t walk_ids(h_ap ap, int32_t type, h_vvv it, int32_t count, Visit visit) {
    if (sStartNext_VVV(it, 0, count) != 0) return 1;
    int16_t status = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        const int16_t s = sODXReadNextID(ap, type, it, &id);
        // A negative status is the end of the walk and no error, so a vector shorter than `count`
        // still succeeds.
        if (s != 0) {
            status = s > 0 ? 1 : 0;
            break;
        }
        if (!visit(i, id)) break;
    }
    EndNext_VVV(it);
    return status;
}

}  // namespace

int16_t sGetMaxID(h_ap ap, int32_t type, int32_t count, h_vvv it, int32_t* maximum) {
    STACK_FRAME("sGetMaxID", kModule);
    // Starting at 0 keeps negative identifiers from winning: -5 and -2 give 0.
    int32_t best = 0;
    if (maximum) *maximum = best;
    if (!it || count <= 0) return 0;
    if (walk_ids(ap, type, it, count, [&](int32_t, int32_t id) {
            if (id > best) best = id;
            return true;
        }) != 0)
        return 1;
    if (maximum) *maximum = best;
    return 0;
}

int16_t sGetMaxIDVV(h_ap ap, int32_t type, h_vvv it, int32_t count, int32_t wanted,
                    int32_t* result) {
    STACK_FRAME("sGetMaxIDVV", kModule);
    if (result) *result = GS_S4DM;
    if (count <= 0 || !it || wanted < -2) return 1;
    int32_t answer = wanted >= -1 ? -1 : GS_S4DM;
    bool anyDefined = false;
    const int16_t status = walk_ids(ap, type, it, count, [&](int32_t row, int32_t id) {
        if (wanted >= 0) {
            // The walk stops at the first match, so a text without a token further down does not
            // fail the search.
            if (id != wanted) return true;
            answer = row;
            return false;
        }
        if (wanted == -1) {
            // The smallest needs a flag because `answer` starts as the dummy, which is no value to
            // compare with: 7, dummy, 3 gives 7, then 3.
            if (id > answer) answer = id;
        } else if (id != GS_S4DM && (!anyDefined || id < answer)) {
            answer = id;  // the smallest defined identifier
            anyDefined = true;
        }
        return true;
    });
    if (status != 0) return 1;
    if (result) *result = answer;
    return 0;
}

int16_t sODXReadNextID(h_ap ap, int32_t type, h_vvv it, int32_t* id) {
    int32_t value = GS_S4DM;
    const void* p = type <= GS_TYPE_MAX && it ? pNext_VVV(it) : nullptr;
    if (!p) return -1;
    int16_t status = 0;
    if (type < 0) {
        // A text of -type bytes, not necessarily NUL-terminated within them.
        char text[257];
        // At most 256 bytes are taken, leaving room for the NUL: type -300 reads 256.
        size_t n = static_cast<size_t>(-type) < sizeof text - 1 ? static_cast<size_t>(-type)
                                                                : sizeof text - 1;
        std::memcpy(text, p, n);
        text[n] = '\0';
        status = sGetIDNumber(ap, text, &value) ? 1 : 0;
    } else {
        switch (type) {
        case GS_BYTE: {
            int8_t v;
            std::memcpy(&v, p, 1);
            value = v == GS_S1DM ? GS_S4DM : v;
            break;
        }
        case GS_UBYTE: {
            uint8_t v;
            std::memcpy(&v, p, 1);
            value = v == GS_U1DM ? GS_S4DM : v;
            break;
        }
        case GS_USHORT: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            value = v == GS_U2DM ? GS_S4DM : v;
            break;
        }
        case GS_SHORT: {
            int16_t v;
            std::memcpy(&v, p, 2);
            value = v == GS_S2DM ? GS_S4DM : v;
            break;
        }
        case GS_LONG:
        case GS_ULONG: std::memcpy(&value, p, 4); break;
        case GS_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            // The single dummy is tested before widening, since id_from_double knows just the
            // double one.
            value = v == GS_R4DM ? GS_S4DM : id_from_double(v);
            break;
        }
        default: {  // GS_DOUBLE
            double v;
            std::memcpy(&v, p, 8);
            value = id_from_double(v);
            break;
        }
        }
    }
    if (id) *id = value;
    return status;
}

int32_t lNextIDValueODX(h_ap ap, int32_t type, h_vvv it) {
    int32_t id = GS_S4DM;
    // An identifier of -1 looks like the end here; sODXReadNextID tells them apart by its status.
    return sODXReadNextID(ap, type, it, &id) < 0 ? -1 : id;
}

/*
 * Reads, writes and converts elements of packed typed data, with a double as the common form
 * between different number types. to_double and from_double carry a missing value across types by
 * mapping the type's dummy to GS_R8DM and back, instead of letting it pass as an ordinary number.
 * Text joins in through parse_number on the way in, and from_double hands a formatted number to
 * from_text on the way out. convert picks among these paths for whole runs of elements. No state
 * is kept between calls.
 */
#include "vexo/core/element.h"

#include "vexo/core/bounded_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vexo::data {

bool valid_type(int32_t type) {
    return (type >= 0 && type <= GS_TYPE_MAX) || (type < 0 && type >= -65535);
}

namespace {

template <typename T>
T load(const void* p) {
    // Elements are packed, so `p` may not be aligned for T; memcpy is valid at any address where a
    // cast and dereference would not be.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
void store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Rounds `v` into integer type T whose dummy is `dummy`; out of range gives the dummy.
template <typename T>
T round_to(double v, T dummy) {
    // NaN has to leave here: it fails both range comparisons below and would reach the cast, which
    // is undefined for it.
    if (!std::isfinite(v) || v == GS_R8DM) return dummy;
    // Rounding comes before the range test, so for uint8_t 255.4 becomes 255 and is kept, while
    // 255.5 becomes 256 and gives the dummy.
    double r = std::round(v);
    if (r < static_cast<double>(std::numeric_limits<T>::lowest()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        return dummy;
    return static_cast<T>(r);
}

std::string_view text_of(int32_t type, const void* p) {
    const char* s = static_cast<const char*>(p);
    size_t n = element_size(type);
    // A text that fills its element has no NUL, so the search stops at the element size. The view
    // points into the element and is valid only as long as that memory is.
    return {s, strnlen(s, n)};
}

}  // namespace

void fill_dummy(int32_t type, void* dst, size_t count) {
    auto* d = static_cast<unsigned char*>(dst);
    switch (type) {
    case GS_BYTE: std::memset(d, static_cast<unsigned char>(GS_S1DM), count); return;
    case GS_UBYTE: std::memset(d, GS_U1DM, count); return;
    case GS_USHORT: for (size_t i = 0; i < count; ++i) store<uint16_t>(d + 2 * i, GS_U2DM); return;
    case GS_SHORT: for (size_t i = 0; i < count; ++i) store<int16_t>(d + 2 * i, GS_S2DM); return;
    case GS_LONG:
    case GS_ULONG: for (size_t i = 0; i < count; ++i) store<int32_t>(d + 4 * i, GS_S4DM); return;
    case GS_FLOAT: for (size_t i = 0; i < count; ++i) store<float>(d + 4 * i, GS_R4DM); return;
    case GS_DOUBLE: for (size_t i = 0; i < count; ++i) store<double>(d + 8 * i, GS_R8DM); return;
    default: std::memset(d, 0, count * element_size(type)); return;
    }
}

bool is_dummy(int32_t type, const void* p) {
    switch (type) {
    case GS_BYTE: return load<int8_t>(p) == GS_S1DM;
    case GS_UBYTE: return load<uint8_t>(p) == GS_U1DM;
    case GS_USHORT: return load<uint16_t>(p) == GS_U2DM;
    case GS_SHORT: return load<int16_t>(p) == GS_S2DM;
    case GS_LONG: case GS_ULONG: return load<int32_t>(p) == GS_S4DM;
    case GS_FLOAT: return load<float>(p) == GS_R4DM;
    case GS_DOUBLE: return load<double>(p) == GS_R8DM;
    default: return static_cast<const char*>(p)[0] == 0;
    }
}

double to_double(int32_t type, const void* p) {
    // Tested before the value is read, because an integer dummy is a normal bit pattern of its
    // type and would otherwise come out as a real number.
    if (is_dummy(type, p)) return GS_R8DM;
    switch (type) {
    case GS_BYTE: return load<int8_t>(p);
    case GS_UBYTE: return load<uint8_t>(p);
    case GS_USHORT: return load<uint16_t>(p);
    case GS_SHORT: return load<int16_t>(p);
    case GS_LONG: case GS_ULONG: return load<int32_t>(p);
    case GS_FLOAT: return load<float>(p);
    case GS_DOUBLE: return load<double>(p);
    default: {
        double v;
        return parse_number(text_of(type, p), v) ? v : GS_R8DM;
    }
    }
}

void from_double(int32_t type, void* p, double v) {
    bool dummy = !std::isfinite(v) || v == GS_R8DM;
    switch (type) {
    case GS_BYTE: store<int8_t>(p, round_to<int8_t>(v, GS_S1DM)); return;
    case GS_UBYTE: store<uint8_t>(p, round_to<uint8_t>(v, GS_U1DM)); return;
    case GS_USHORT: store<uint16_t>(p, round_to<uint16_t>(v, GS_U2DM)); return;
    case GS_SHORT: store<int16_t>(p, round_to<int16_t>(v, GS_S2DM)); return;
    case GS_LONG: case GS_ULONG: store<int32_t>(p, round_to<int32_t>(v, GS_S4DM)); return;
    case GS_FLOAT:
        // The range is tested before the cast, since 1e39 has no finite float value; it is stored
        // as the dummy instead.
        store<float>(p, dummy || std::fabs(v) > std::numeric_limits<float>::max()
                            ? GS_R4DM : static_cast<float>(v));
        return;
    case GS_DOUBLE: store<double>(p, dummy ? GS_R8DM : v); return;
    default: {
        // A dummy leaves `t` empty, and from_text turns the empty string into an element of zero
        // bytes, which is_dummy recognizes again.
        std::string t;
        if (!dummy) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", v);
            t = buf;
        }
        from_text(type, p, t);
        return;
    }
    }
}

std::string to_text(int32_t type, const void* p) {
    if (is_text(type)) return std::string(text_of(type, p));
    if (is_dummy(type, p)) return {};
    char buf[32];
    switch (type) {
    case GS_FLOAT: std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(load<float>(p))); break;
    case GS_DOUBLE: std::snprintf(buf, sizeof buf, "%.15g", load<double>(p)); break;
    // Integer types go through a double, which holds every 32-bit integer exactly, so "%.0f"
    // prints all digits and no decimal point.
    default: std::snprintf(buf, sizeof buf, "%.0f", to_double(type, p)); break;
    }
    return buf;
}

void from_text(int32_t type, void* p, std::string_view text) {
    if (is_text(type)) {
        size_t n = element_size(type);
        auto* d = static_cast<char*>(p);
        // One byte is held back for the NUL: an 8-byte element takes at most 7 bytes of text. The
        // rest is zeroed, so "abc" is stored as 3 bytes and 5 zeros and nothing of a longer
        // earlier text remains.
        size_t k = vexo::utf8_prefix(text, n - 1);
        std::memcpy(d, text.data(), k);
        std::memset(d + k, 0, n - k);
        return;
    }
    double v;
    // `v` is used only after a successful parse. The number then passes from_double's range rules,
    // so "300" stored in a GS_UBYTE element becomes its dummy.
    from_double(type, p, parse_number(text, v) ? v : GS_R8DM);
}

void convert(int32_t src_type, const void* src, int32_t dst_type, void* dst, size_t count) {
    // Leaves before memcpy, which requires valid pointers even for zero bytes; an empty run may
    // therefore come with null pointers.
    if (count == 0) return;
    if (src_type == dst_type) {
        std::memcpy(dst, src, count * element_size(src_type));
        return;
    }
    auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    size_t ss = element_size(src_type), ds = element_size(dst_type);
    // Text goes to text directly, not through a number, so words that do not parse survive and
    // digits keep their spelling, such as "007".
    if (is_text(src_type) && is_text(dst_type)) {
        for (size_t i = 0; i < count; ++i) from_text(dst_type, d + i * ds, text_of(src_type, s + i * ss));
        return;
    }
    if (is_text(dst_type)) {
        for (size_t i = 0; i < count; ++i) from_text(dst_type, d + i * ds, to_text(src_type, s + i * ss));
        return;
    }
    // to_double already gives GS_R8DM for a missing value, so its result needs no further mapping
    // for a double destination.
    if (dst_type == GS_DOUBLE) {
        for (size_t i = 0; i < count; ++i) store<double>(d + 8 * i, to_double(src_type, s + i * ss));
        return;
    }
    // What is left has a number type as destination; a text source is parsed inside to_double.
    // Example: 300 from GS_SHORT to GS_UBYTE is out of range and gives the dummy.
    for (size_t i = 0; i < count; ++i) from_double(dst_type, d + i * ds, to_double(src_type, s + i * ss));
}

bool parse_number(std::string_view text, double& v) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    if (a == b) return false;
    if (text[a] == '+') ++a;  // from_chars takes no leading '+'
    if (a == b) return false;
    auto [ptr, ec] = std::from_chars(text.data() + a, text.data() + b, v);
    // The parse must end exactly at the trimmed end, and "inf" or "nan", which from_chars accepts,
    // are turned down. For "12x" `v` has already been set to 12 when false is returned, so callers
    // must not use it then.
    return ec == std::errc() && ptr == text.data() + b && std::isfinite(v);
}

std::string format_double(double v) {
    if (v == GS_R8DM || !std::isfinite(v)) return GS_DUMMY_TEXT;
    char buf[40];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no NUL, so the string is built from the range it filled.
    return ec == std::errc() ? std::string(buf, ptr) : std::string(GS_DUMMY_TEXT);
}

bool copy_text(std::string_view text, char* buffer, int32_t size) {
    return vexo::copy_bounded(text, buffer, size);
}

namespace {
// Only ASCII letters change, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point for the last "*": linear for ordinary patterns.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more byte of the name and retries behind it. "a*b"
            // against "axbxb": the star first takes nothing, then "x"; the "b" at index 2 matches
            // but text remains, so the star grows to "xbx" and the final "b" ends the match.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so only stars may be left in the pattern: "ab*" matches "ab", "ab?"
    // does not.
    return p == pattern.size();
}

}  // namespace vexo::data

/*
 * Walks a text one UTF-8 sequence at a time, copying printable ones and writing the rest as
 * escapes. The decoder checks each sequence and returns its length, or 0 if it is not valid. On 0
 * just one byte is escaped and decoding resumes at the next, so a good character after a stray
 * byte survives.
 */
#include "vexo/core/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace vexo {
namespace {

// Length of the valid UTF-8 sequence at `s` (its code point in `cp`), 0 when it is not valid.
size_t utf8_length(std::string_view s, uint32_t& cp) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four.
    cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (b(i) & 0x3f);
    }
    // Smallest code point allowed per length, indexed by `n`. The bytes C0 AF decode to 0x2f,
    // below 0x80, so this overlong form is refused. Surrogates are refused too.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

void escape(std::string& out, uint32_t c) {
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
        char buf[12];
        // A stray byte 0x9b and the control character U+009B both come out as \x9b.
        std::snprintf(buf, sizeof buf, c < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
        out += buf;
    }
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = utf8_length(text.substr(i), cp);
        if (n == 0) {
            escape(out, static_cast<unsigned char>(text[i]));  // a byte outside valid UTF-8
            ++i;
            continue;
        }
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
            escape(out, cp);
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace vexo

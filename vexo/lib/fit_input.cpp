/*
 * Turns the raw text of pick lists and configurations into trimmed strings, checked numbers and
 * names compared without regard to case, and makes a text fit to be quoted in a message.
 * parse_number trims its input itself, and none of these functions keeps state between calls.
 */
#include "vexo/lib/fit_input.h"

#include <charconv>
#include <cmath>

namespace vexo::fit {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view text, double& v, bool decimal_comma) {
    std::string t(trim(text));
    if (decimal_comma) {
        size_t comma = t.find(',');
        if (comma != std::string::npos) {
            // "12,5" goes on as "12.5", but "1,234.5" and "1.234,5" are refused, because a second
            // separator leaves the decimal point in doubt.
            if (t.find_first_of(",.", comma + 1) != std::string::npos || t.find('.') < comma)
                return false;
            t[comma] = '.';
        }
    }
    std::string_view s = t;
    // from_chars takes a minus but no plus, so the plus is dropped here; without the second test
    // "+-5" would pass as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) && v != GS_R8DM;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::string shown(std::string_view s) {
    std::string out(s.substr(0, 60));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return s.size() > 60 ? out + "..." : out;
}

}  // namespace vexo::fit

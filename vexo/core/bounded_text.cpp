#include "vexo/core/bounded_text.h"

#include <algorithm>
#include <cstring>

namespace vexo {

bool copy_bounded(std::string_view text, char* buffer, int32_t size) {
    if (!buffer || size < 1) return false;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string trim_blanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = text.find_last_not_of(blanks);
    return std::string(text.substr(b, e - b + 1));
}

}  // namespace vexo

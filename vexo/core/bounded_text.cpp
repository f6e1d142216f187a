/*
 * Measures, trims, upper-cases, quotes and splits text without keeping state between calls.
 * copy_bounded takes its cut from utf8_prefix, so a short buffer still ends on a whole character.
 * quote_text and read_token are a pair: the escapes one writes are those the other resolves, and a
 * caller walks a line field by field by passing the same position again.
 */
#include "vexo/core/bounded_text.h"

#include <algorithm>
#include <cstring>

namespace vexo {

size_t utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // With the bytes 61 C3 A9 and limit 2, byte 2 is a continuation byte, so n drops to 1; byte 1
    // starts a character, and the prefix is 1 byte long.
    size_t n = limit;
    // Back over the continuation bytes (10xxxxxx) of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

bool copy_bounded(std::string_view text, char* buffer, int32_t size) {
    if (!buffer || size < 1) return false;
    // One byte of the buffer is held back for the NUL.
    size_t n = utf8_prefix(text, static_cast<size_t>(size - 1));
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

std::string quote_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

bool read_token(const std::string& line, size_t& pos, std::string& out, std::string& err) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    out.clear();
    // A quoted empty text is a valid token; only the end of the line counts as a missing field.
    if (pos >= line.size()) { err = "missing field"; return false; }
    if (line[pos] != '"') {
        size_t b = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        out = line.substr(b, pos - b);
        return true;
    }
    ++pos;
    while (pos < line.size() && line[pos] != '"') {
        char c = line[pos++];
        if (c == '\\') {
            // A backslash as the last byte of the line ends in the unterminated error below.
            if (pos >= line.size()) break;
            char e = line[pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: err = std::string("unknown escape \\") + e; return false;
            }
        } else {
            out += c;
        }
    }
    if (pos >= line.size()) { err = "unterminated quoted text"; return false; }
    ++pos;
    return true;
}

}  // namespace vexo

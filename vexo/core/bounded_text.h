// Small text helpers of the host's C boundary.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexo {

// The length of the longest prefix of the UTF-8 `text` of at most `limit` bytes that ends at a
// character boundary (a cut never leaves half of a multi-byte character).
VEXO_API size_t utf8_prefix(std::string_view text, size_t limit);
// Copies `text` into `buffer` of `size` bytes, always NUL-terminated. False (and a copy cut at a
// character boundary) when it does not fit, or when there is no buffer.
VEXO_API bool copy_bounded(std::string_view text, char* buffer, int32_t size);
// Upper-case ASCII copy (names of groups and keys are matched without regard to case).
VEXO_API std::string upper_ascii(std::string_view text);
// `text` without blanks (space, tab, CR, LF) at both ends.
VEXO_API std::string trim_blanks(std::string_view text);

// `s` in double quotes with \" \\ \n \t \r escapes (the host's text files use this form).
VEXO_API std::string quote_text(const std::string& s);
// Reads one token of `line` at `pos` (blanks skipped): a quoted text, escapes resolved, or a
// word up to the next blank. False with `err` set when there is none or the quoting is broken.
VEXO_API bool read_token(const std::string& line, size_t& pos, std::string& out, std::string& err);

}  // namespace vexo

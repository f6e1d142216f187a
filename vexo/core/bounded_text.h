// Small text helpers of the host's C boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexo {

// Copies `text` into `buffer` of `size` bytes, always NUL-terminated. False (and a truncated
// copy) when it does not fit, or when there is no buffer.
bool copy_bounded(std::string_view text, char* buffer, int32_t size);
// Upper-case ASCII copy (names of groups and keys are matched without regard to case).
std::string upper_ascii(std::string_view text);
// `text` without blanks (space, tab, CR, LF) at both ends.
std::string trim_blanks(std::string_view text);

}  // namespace vexo

// Texts of the host's own error numbers and of the numbered user errors of error files found in
// the host's data folders.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

// The host's text for host error `number`, with "%1"/"%2" left in place; a generic text naming the
// number when the host has none.
std::string host_error_text(int32_t number);
// The text of user error `number` of the error file `file_name` (looked up in the host's data
// folders); a generic text naming the file and number when either is missing.
std::string user_error_text(const std::string& file_name, int32_t number);

}  // namespace vexo

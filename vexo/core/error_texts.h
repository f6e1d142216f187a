// Texts of the host's own error numbers and of the numbered user errors of error files found in
// the host's data folders.
//
// An error file ("ordilex.ger") is UTF-8 text, one error a line: the number, blanks, the text.
// Lines starting with "#" and empty lines are skipped; "\n" in a text is a line break; "%1",
// "%2", ... are filled from the registration's parameters.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vexo {

// The host's text for host error `number`, with "%1"/"%2" left in place; a generic text naming the
// number when the host has none.
std::string host_error_text(int32_t number);
// True when the host's own table has a text for `number`.
bool host_error_known(int32_t number);
// The text of user error `number` of the error file `file_name` (looked up in the host's data
// folders); a generic text naming the file and number when either is missing.
std::string user_error_text(const std::string& file_name, int32_t number);
// Parses an error file's text; `error` (when not null) receives "line N: ..." for the first bad
// line, which is skipped.
std::map<int32_t, std::string> parse_error_file(const std::string& text, std::string* error);

}  // namespace vexo

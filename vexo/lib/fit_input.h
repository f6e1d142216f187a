// What a batch fit of a site reads besides the site: shared pieces of the pick list reader
// (fit_picks.h) and the analysis configuration reader (fit_config.h).
#pragma once

#include "host/host_base.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::fit {

// A bad input. The message names the file (or "--set"), the line and, where there is one, the
// column or key and the value: "picks.csv:12: column 3 (X): \"12,5.3\" is not a number".
class VEXO_API InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `s` without blanks (space, tab, CR) at both ends.
VEXO_API std::string_view trim(std::string_view s);
// Parses a whole text as a finite number (blanks around allowed, a leading '+' allowed; "inf",
// "nan" and the dummy -1e32 refused). With `decimal_comma` a single ',' is read as the decimal
// point.
VEXO_API bool parse_number(std::string_view text, double& v, bool decimal_comma = false);
// ASCII case-insensitive equality.
VEXO_API bool same_name(std::string_view a, std::string_view b);
// `s` as it may be quoted in a message: control characters as '?', at most 60 bytes.
VEXO_API std::string shown(std::string_view s);

}  // namespace vexo::fit

// Text from outside (file names, channel names, values read from files) made safe to show on a
// terminal: control characters would otherwise move the cursor, change colours or retitle the
// window when an error message quotes them.
#pragma once

#include "host/host_base.h"

#include <string>
#include <string_view>

namespace vexo {

// `text` with every control character (C0, DEL and C1) and every byte that is not part of valid
// UTF-8 written as an escape: \n, \r, \t, \\x1b, ...; a backslash stays as it is. Printable UTF-8
// passes unchanged.
VEXO_API std::string printable(std::string_view text);

}  // namespace vexo

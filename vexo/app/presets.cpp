/*
 * Splits each preset at its first equals sign and first dot and stores the value as text.
 */
#include "vexo/app/presets.h"

#include "host/ini.h"
#include "vexo/core/printable_text.h"

#include <cstdio>

namespace vexo::app {

bool apply_presets(h_ini ini, const std::vector<std::string>& presets, const char* command) {
    for (const auto& p : presets) {
        const size_t eq = p.find('='), dot = p.find('.');
        // A.B=x=1.5 stores x=1.5 under A and B. The last test refuses an empty key, and also
        // A=1.5, whose only dot is in the value.
        if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= eq) {
            std::fprintf(stderr, "%s: \"%s\" is not GROUP.KEY=VALUE\n", command,
                         printable(p).c_str());
            return false;
        }
        sSetString_INI(ini, p.substr(0, dot).c_str(), p.substr(dot + 1, eq - dot - 1).c_str(),
                       p.substr(eq + 1).c_str());
    }
    return true;
}

}  // namespace vexo::app

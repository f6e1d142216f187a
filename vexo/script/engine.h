// The Lua script engine: runs a host script (.vx, Lua 5.4 source) in a script context.
//
// Scripts see the host functions under their host names (vectors, arrays, databases, maps,
// workspace parameters, sRunVX_VXX) and the module's entry points under their exported names,
// the script context passed for them as the first argument. Handles are integers (resources of
// the context); doubles and strings are Lua values; output arguments are returned after the
// result. When an entry point terminated the script call, the script stops once the entry point
// has returned.
#pragma once

#include "host/host_base.h"

#include <string>
#include <vector>

namespace vexo {
class ScriptContext;
}

namespace vexo::script {

// Runs the script file `path` in `ctx`: 0 when it ran to its end (`result`, when not null, gets
// the integer it returned, 0 for none). A script error registers host error 21030 ("%1" the
// script, "%2" the message with the script's name and line); a terminated run registers nothing
// more. Both return 1. Ctrl-C (SIGINT) while a script runs stops it as a script error ("the
// script was stopped by Ctrl-C"). `require` finds Lua modules in absolute folders only and C
// modules only in the host's library folder (<lib>/lua/?.so), never in the working folder.
VEXO_API int16_t run_file(ScriptContext& ctx, const std::string& path, int32_t* result);

// The module library libvexocsodx.so, loaded once from the host's library folder; null (with
// `error` set) when it is missing or cannot be loaded.
VEXO_API void* module_library(std::string* error = nullptr);
// Names of the entry points the loaded module exports (bound for scripts).
VEXO_API std::vector<std::string> bound_entry_points();

// Makes sRunVX_VXX and the project object run scripts through this engine.
VEXO_API void install();

}  // namespace vexo::script

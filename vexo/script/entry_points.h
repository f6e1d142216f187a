// The module's script entry points as the script engine binds them: one row per exported name
// with the kinds of its arguments after the script context. Entry points that the loaded module
// library does not export are not bound. A new entry point is one new row.
#pragma once

#include <cstdint>
#include <vector>

namespace vexo::script {

// How a Lua value is handed to the entry point (every argument goes by address).
enum class Arg : uint8_t {
    Handle,     // a resource handle (Lua integer) -> pointer to its 32-bit value
    Long,       // a Lua integer -> pointer to a 32-bit integer
    Double,     // a Lua number -> pointer to a double
    String,     // a Lua string -> NUL-terminated UTF-8 text
    OutLong,    // no Lua argument; pointer to a 32-bit integer returned after the result
    OutDouble,  // no Lua argument; pointer to a double returned after the result
    OutString,  // no Lua argument; a 1040-byte buffer returned after the result as a string
};

// What the entry point's 32-bit result means to the script.
enum class Result : uint8_t {
    Status,  // 0 success, 1 failure (the script stops when the entry point terminated it)
    Handle,  // a resource handle, 0 on failure
};

struct EntryPoint {
    const char* name;
    Result result;
    std::vector<Arg> args;
};

// Every entry point the engine knows.
const std::vector<EntryPoint>& entry_points();

}  // namespace vexo::script

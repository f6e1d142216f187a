#include "vexo/script/engine.h"

#include "host/ap.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/script/entry_points.h"
#include "vexo/script/lua_support.h"

#include <dlfcn.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vexo::script {
namespace {

constexpr const char* kModuleFile = "libvexocsodx.so";
constexpr int kOutStringSize = 1040;

std::once_flag g_module_once;
void* g_module = nullptr;
std::string g_module_error;

// Calls an entry point with the context and `n` argument addresses. Every argument is an address,
// so every call has the same shape: the context, then n pointers.
int32_t call_entry(void* fn, h_vxx ctx, void** a, size_t n) {
    using P = void*;
    switch (n) {
    case 0: return reinterpret_cast<int32_t (*)(h_vxx)>(fn)(ctx);
    case 1: return reinterpret_cast<int32_t (*)(h_vxx, P)>(fn)(ctx, a[0]);
    case 2: return reinterpret_cast<int32_t (*)(h_vxx, P, P)>(fn)(ctx, a[0], a[1]);
    case 3: return reinterpret_cast<int32_t (*)(h_vxx, P, P, P)>(fn)(ctx, a[0], a[1], a[2]);
    case 4:
        return reinterpret_cast<int32_t (*)(h_vxx, P, P, P, P)>(fn)(ctx, a[0], a[1], a[2], a[3]);
    case 5:
        return reinterpret_cast<int32_t (*)(h_vxx, P, P, P, P, P)>(fn)(ctx, a[0], a[1], a[2], a[3],
                                                                         a[4]);
    case 6:
        return reinterpret_cast<int32_t (*)(h_vxx, P, P, P, P, P, P)>(fn)(ctx, a[0], a[1], a[2],
                                                                            a[3], a[4], a[5]);
    case 7:
        return reinterpret_cast<int32_t (*)(h_vxx, P, P, P, P, P, P, P)>(fn)(
            ctx, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
        return reinterpret_cast<int32_t (*)(h_vxx, P, P, P, P, P, P, P, P)>(fn)(
            ctx, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    default: return 1;
    }
}

// The Lua function of one entry point: upvalue 1 the exported function, upvalue 2 its row.
int entry_trampoline(lua_State* L) {
    void* fn = lua_touserdata(L, lua_upvalueindex(1));
    const EntryPoint& ep = entry_points()[static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(2)))];
    ScriptContext& ctx = context(L);
    constexpr size_t kMax = 8;
    if (ep.args.size() > kMax) return luaL_error(L, "%s: too many arguments", ep.name);
    int32_t longs[kMax] = {};
    double doubles[kMax] = {};
    char texts[kMax][kOutStringSize] = {};
    void* addr[kMax] = {};
    int lua_arg = 1;
    for (size_t i = 0; i < ep.args.size(); ++i) {
        Arg k = ep.args[i];
        if (k == Arg::OutLong) { addr[i] = &longs[i]; continue; }
        if (k == Arg::OutDouble) { addr[i] = &doubles[i]; continue; }
        if (k == Arg::OutString) { addr[i] = texts[i]; continue; }
        int a = lua_arg++;
        // nil stands for a missing argument: the entry point receives a null address.
        if (lua_isnoneornil(L, a)) continue;
        switch (k) {
        case Arg::Handle:
        case Arg::Long: {
            lua_Integer v = luaL_checkinteger(L, a);
            if (v < INT32_MIN || v > INT32_MAX) return luaL_argerror(L, a, "not a 32-bit value");
            longs[i] = static_cast<int32_t>(v);
            addr[i] = &longs[i];
            break;
        }
        case Arg::Double:
            doubles[i] = luaL_checknumber(L, a);
            addr[i] = &doubles[i];
            break;
        case Arg::String: addr[i] = const_cast<char*>(luaL_checkstring(L, a)); break;
        default: break;
        }
    }
    int32_t r = call_entry(fn, ctx.handle(), addr, ep.args.size());
    if (ctx.terminated) {
        // The entry point has returned; now the script may be stopped.
        return luaL_error(L, "terminated by %s", ctx.terminated_by.c_str());
    }
    lua_pushinteger(L, r);
    int n = 1;
    for (size_t i = 0; i < ep.args.size(); ++i) {
        switch (ep.args[i]) {
        case Arg::OutLong: lua_pushinteger(L, longs[i]); ++n; break;
        case Arg::OutDouble: lua_pushnumber(L, doubles[i]); ++n; break;
        case Arg::OutString: lua_pushstring(L, texts[i]); ++n; break;
        default: break;
        }
    }
    return n;
}

void bind_entry_points(lua_State* L) {
    void* lib = module_library();
    if (!lib) return;
    const auto& table = entry_points();
    for (size_t i = 0; i < table.size(); ++i) {
        void* fn = dlsym(lib, table[i].name);
        if (!fn) continue;
        lua_pushlightuserdata(L, fn);
        lua_pushinteger(L, static_cast<lua_Integer>(i));
        lua_pushcclosure(L, entry_trampoline, 2);
        lua_setglobal(L, table[i].name);
    }
}

int message_handler(lua_State* L) {
    if (!lua_isstring(L, 1)) lua_pushstring(L, "error object is not a string");
    return 1;
}

struct StateCloser {
    lua_State* L;
    ~StateCloser() { lua_close(L); }
};

int16_t runner(ScriptContext& ctx, const std::string& path, int32_t* result) {
    return run_file(ctx, path, result);
}

// --- Where require looks --------------------------------------------------------------------------
// Lua modules come from absolute folders only (the standard ones, and those of LUA_PATH), never
// from the working folder; C modules only from the host's own library folder, as every library
// the host loads.
void confine_package_paths(lua_State* L) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "path");
    std::string kept;
    if (const char* path = lua_tostring(L, -1)) {
        std::istringstream entries(path);
        for (std::string entry; std::getline(entries, entry, ';');)
            if (!entry.empty() && entry[0] == '/') kept += (kept.empty() ? "" : ";") + entry;
    }
    lua_pop(L, 1);
    lua_pushstring(L, kept.c_str());
    lua_setfield(L, -2, "path");
    lua_pushstring(L, (library_dir() + "/lua/?.so").c_str());
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

// --- Ctrl-C ---------------------------------------------------------------------------------------
// While a script runs, SIGINT only sets a flag; a count hook in every running script sees it
// between Lua instructions and stops the script with an error, which unwinds through its frames
// (destructors run) and ends the run like any script error. A second Ctrl-C before the script
// noticed the first ends the process as usual. An entry point that shows progress takes Ctrl-C
// for itself meanwhile (CheckStop__AP); once it has returned, the script stops too.
volatile std::sig_atomic_t g_interrupted = 0;
struct sigaction g_previous_sigint;
int g_running = 0;           // scripts running on this thread (nested runs share the handler)
bool g_stop_at_start = false;  // the application's stop request was already set

constexpr int kHookInstructions = 1000;

void on_sigint(int) {
    if (g_interrupted) {
        sigaction(SIGINT, &g_previous_sigint, nullptr);
        std::raise(SIGINT);
        return;
    }
    g_interrupted = 1;
}

// The handler, installed by the outermost run and restored, with the flag cleared, when it ends.
class InterruptScope {
public:
    explicit InterruptScope(h_ap ap) {
        if (g_running++ > 0) return;
        g_interrupted = 0;
        g_stop_at_start = CheckStop__AP(ap) != 0;
        struct sigaction sa {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &g_previous_sigint);
    }
    ~InterruptScope() {
        if (--g_running > 0) return;
        sigaction(SIGINT, &g_previous_sigint, nullptr);
        g_interrupted = 0;
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

void interrupt_hook(lua_State* L, lua_Debug*) {
    const bool stopped = !g_stop_at_start && CheckStop__AP(context(L).ap) != 0;
    if (!g_interrupted && !stopped) return;
    luaL_where(L, 0);  // the line the script was at
    lua_pushstring(L, "the script was stopped by Ctrl-C");
    lua_concat(L, 2);
    lua_error(L);
}

}  // namespace

void* module_library(std::string* error) {
    std::call_once(g_module_once, [] {
        // Only from the host's own library folder: never from a search path or the data.
        std::string path = library_dir() + "/" + kModuleFile;
        g_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!g_module) {
            const char* e = dlerror();
            g_module_error = e ? e : ("cannot load " + path);
        }
    });
    if (!g_module && error) *error = g_module_error;
    return g_module;
}

std::vector<std::string> bound_entry_points() {
    std::vector<std::string> out;
    void* lib = module_library();
    if (!lib) return out;
    for (const auto& ep : entry_points())
        if (dlsym(lib, ep.name)) out.push_back(ep.name);
    return out;
}

int16_t run_file(ScriptContext& ctx, const std::string& path, int32_t* result) {
    std::string name = std::filesystem::path(path).filename().string();
    auto fail = [&](const std::string& message) -> int16_t {
        SetParmS_AP(ctx.ap, "%1", name.c_str());
        SetParmS_AP(ctx.ap, "%2", message.c_str());
        RegistErr_AP(ctx.ap, 21030, "sRunVX_VXX");
        return 1;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("the file cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::string source = text.str();

    lua_State* L = luaL_newstate();
    if (!L) return fail("out of memory");
    StateCloser closer{L};
    InterruptScope interrupts(ctx.ap);
    luaL_openlibs(L);
    confine_package_paths(L);
    lua_sethook(L, interrupt_hook, LUA_MASKCOUNT, kHookInstructions);
    set_context(L, &ctx);
    open_host_functions(L);
    open_map_functions(L);
    open_grid_functions(L);
    open_fit_functions(L);
    open_review_functions(L);
    open_gui_functions(L);
    bind_entry_points(L);

    std::string saved_name = ctx.script_name;
    ctx.script_name = name;
    CurrentContextScope current(&ctx);
    lua_pushcfunction(L, message_handler);
    int handler = lua_gettop(L);
    int status = luaL_loadbufferx(L, source.data(), source.size(), ("@" + name).c_str(), "t");
    if (status == LUA_OK) status = lua_pcall(L, 0, 1, handler);
    ctx.script_name = saved_name;
    if (status != LUA_OK) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "unknown error";
        if (ctx.terminated) return 1;  // the terminating entry point registered why
        return fail(message);
    }
    if (result) *result = lua_isinteger(L, -1) ? static_cast<int32_t>(lua_tointeger(L, -1)) : 0;
    return 0;
}

void install() { set_script_runner(&runner); }

// The engine is installed as soon as its library is loaded.
namespace {
const bool g_installed = (install(), true);
}

}  // namespace vexo::script

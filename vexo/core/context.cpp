/*
 * Keeps script contexts and puts the host's C functions on top of them. An h_vxx is the address of
 * a ScriptContext, and the C functions pass it through context_of, which looks it up among the
 * live contexts before anything is read from it. A context owns its resources through numbered
 * handles and destroys what is left when it goes, after the closing hooks have run. Scripts start
 * in run_script, which resolves the name, calls the installed runner and keeps the caller's
 * termination state apart from that of the called script.
 */
#include "vexo/core/context.h"

#include "host/ap.h"
#include "host/ini.h"
#include "host/sys.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/host_dirs.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace vexo {
namespace {

// Guards both live() and made(), which change together.
std::mutex g_live_mutex;
std::set<const ScriptContext*>& live() {
    static std::set<const ScriptContext*> s;
    return s;
}
// The live contexts in the order they were made (the newest last).
std::vector<const ScriptContext*>& made() {
    static std::vector<const ScriptContext*> v;
    return v;
}
thread_local ScriptContext* t_current = nullptr;
ScriptRunner g_runner = nullptr;

// The hooks are process-wide: each one runs for every context that is destroyed, in the order
// added, and a hook added twice runs twice.
std::vector<VXX_CLOSING_FUNC>& closing_hooks() {
    static std::vector<VXX_CLOSING_FUNC> hooks;
    return hooks;
}

// The project object is the context itself seen through another handle type.
ScriptContext* project_context(h_proj p) { return context_of(reinterpret_cast<h_vxx>(p)); }

}  // namespace

ScriptContext::ScriptContext(h_ap a, h_ini i, bool inter) : ap(a), ini(i), interactive(inter) {
    // The context registers itself as the project object, so a script can fetch it by name and
    // pass it to the functions taking an h_proj.
    objects["PROJECTOBJ"] = this;
    std::lock_guard lock(g_live_mutex);
    live().insert(this);
    made().push_back(this);
}

ScriptContext::~ScriptContext() {
    // The hooks run while the context is still live, so they can use its handle and its resources.
    // Once it is erased below, context_of gives null for it, also inside the destroy functions of
    // the remaining resources.
    for (VXX_CLOSING_FUNC hook : closing_hooks()) hook(handle());
    {
        std::lock_guard lock(g_live_mutex);
        live().erase(this);
        std::erase(made(), this);
    }
    // Newest first: an array made from a vector goes before the vector.
    while (!resources_.empty()) release(resources_.rbegin()->first, true);
}

// Handles count up from 1 and are not reused within a context, so an old handle cannot reach a
// newer resource. A result of 0 means nothing was stored and the record remains the caller's.
int32_t ScriptContext::add_resource(void* record, int32_t kind, VXX_RESOURCE_DESTROY destroy) {
    if (!record || next_handle_ == INT32_MAX) return 0;
    int32_t h = next_handle_++;
    resources_[h] = Resource{record, kind, destroy};
    return h;
}

// The pointer holds until this handle is released; adding or releasing others does not move it.
const ScriptContext::Resource* ScriptContext::resource(int32_t handle) const {
    auto it = resources_.find(handle);
    return it == resources_.end() ? nullptr : &it->second;
}

// Returns a copy, so a caller may release resources while going through it.
std::vector<int32_t> ScriptContext::handles() const {
    std::vector<int32_t> out;
    for (auto& [h, r] : resources_) out.push_back(h);
    return out;
}

bool ScriptContext::release(int32_t handle, bool run_destroy) {
    auto it = resources_.find(handle);
    if (it == resources_.end()) return false;
    // The entry is copied and erased before its destroy function runs. A destroy function that
    // releases the same handle again then finds nothing, instead of destroying the record twice.
    Resource r = it->second;
    resources_.erase(it);
    if (run_destroy && r.destroy) r.destroy(r.record);
    return true;
}

std::vector<std::string> ScriptContext::user_script_dirs() const {
    std::vector<std::string> dirs;
    char buf[4096] = "";
    if (!ini || sGetString_INI(ini, "VEXO", "SCRIPTDIRS", buf, sizeof buf) != 0) return dirs;
    std::string all = buf;
    size_t b = 0;
    // For "/a: /b:" (7 characters) the pieces are "/a", " /b" trimmed to "/b", and an empty one at
    // b = 7 that is skipped; b then becomes 8 and the loop ends.
    while (b <= all.size()) {
        size_t e = all.find(':', b);
        if (e == std::string::npos) e = all.size();
        std::string d = trim_blanks(all.substr(b, e - b));
        if (!d.empty()) dirs.push_back(d);
        b = e + 1;
    }
    return dirs;
}

// The address is only compared with the set and not followed, so a handle whose context is gone
// yields null.
ScriptContext* context_of(h_vxx vxx) {
    auto* c = reinterpret_cast<ScriptContext*>(vxx);
    if (!c) return nullptr;
    std::lock_guard lock(g_live_mutex);
    return live().count(c) ? c : nullptr;
}

ScriptContext* current_context() { return t_current; }
// Scopes nest: each one remembers the context it replaced and restores it. They must therefore end
// in reverse order, on the thread that opened them.
CurrentContextScope::CurrentContextScope(ScriptContext* c) : saved_(t_current) { t_current = c; }
CurrentContextScope::~CurrentContextScope() { t_current = saved_; }

std::vector<std::string> current_user_script_dirs() {
    if (t_current) return t_current->user_script_dirs();
    // Between scripts (a window's handler looking for a script it runs): the newest context.
    const ScriptContext* newest = nullptr;
    {
        std::lock_guard lock(g_live_mutex);
        if (!made().empty()) newest = made().back();
    }
    return newest ? newest->user_script_dirs() : std::vector<std::string>{};
}

void set_script_runner(ScriptRunner runner) { g_runner = runner; }


// Runs a script by bare name in `c`; shared by sRunVX_VXX and the project object.
static int16_t run_script(ScriptContext* c, const char* script, int32_t* result, const char* fn) {
    if (!c) return 1;
    std::string name = script ? script : "";
    if (!is_bare_file_name(name)) {
        // Scripts are found by name in the host's script folders only, never by a path.
        SetParmS_AP(c->ap, "%1", name.c_str());
        RegistErr_AP(c->ap, 21021, fn);
        return 1;
    }
    // The search comes before the runner check, so a script that does not exist is reported as
    // such even when no engine is installed.
    std::string path = find_file(name, SYS_DIR_SCRIPT, c->user_script_dirs());
    if (path.empty()) {
        SetParmS_AP(c->ap, "%1", name.c_str());
        RegistErr_AP(c->ap, 21020, fn);
        return 1;
    }
    if (!g_runner) {
        SetParmS_AP(c->ap, "%1", name.c_str());
        SetParmS_AP(c->ap, "%2", "no script engine is loaded in this host");
        RegistErr_AP(c->ap, 21030, fn);
        return 1;
    }
    // The called script may be terminated; that ends the called script only. The caller
    // learns it from the result and decides.
    bool was_terminated = c->terminated;
    // These fields are shared by nested runs in the same context, so the caller's values are saved
    // here and put back after the run.
    std::string was_by = c->terminated_by, was_name = c->script_name;
    c->terminated = false;
    int32_t r = 0;
    int16_t status = g_runner(*c, path, &r);
    // Must be read before the caller's flag is restored. A terminated script counts as failed even
    // when the runner returned 0.
    if (c->terminated) status = 1;
    c->terminated = was_terminated;
    c->terminated_by = was_by;
    c->script_name = was_name;
    // Written after a failed run as well, as 0 unless the runner set it; the early returns above
    // leave it untouched.
    if (result) *result = r;
    return status;
}

}  // namespace vexo

using vexo::context_of;
using vexo::ScriptContext;

// The caller owns the context and ends it with Destr_VXX.
h_vxx hCreat_VXX(h_ap ap, h_ini ini, int32_t interactive) {
    return (new ScriptContext(ap, ini, interactive != 0))->handle();
}
void Destr_VXX(h_vxx vxx) { delete context_of(vxx); }

void AddClosingHook_VXX(VXX_CLOSING_FUNC hook) {
    if (hook) vexo::closing_hooks().push_back(hook);
}

int32_t fValid_VXX(h_vxx vxx) { return context_of(vxx) ? 1 : 0; }
h_ap hGethAP_VXX(h_vxx vxx) {
    auto* c = context_of(vxx);
    return c ? c->ap : nullptr;
}
int16_t sInteractive_VXX(h_vxx vxx) {
    auto* c = context_of(vxx);
    return c && c->interactive ? 1 : 0;
}
void SetInteractive_VXX(h_vxx vxx, int32_t interactive) {
    if (auto* c = context_of(vxx)) c->interactive = interactive != 0;
}
// The text belongs to the context and holds only until its script name changes or the context is
// destroyed.
const char* szVXName_VXX(h_vxx vxx) {
    auto* c = context_of(vxx);
    return c ? c->script_name.c_str() : "";
}

// Names are stored in upper case, so "ProjectObj" finds "PROJECTOBJ". The context does not own the
// objects and does not free them.
void* GetObj_VXX(h_vxx vxx, const char* name) {
    auto* c = context_of(vxx);
    if (!c || !name) return nullptr;
    auto it = c->objects.find(vexo::upper_ascii(name));
    return it == c->objects.end() ? nullptr : it->second;
}
void SetObj_VXX(h_vxx vxx, const char* name, void* object) {
    auto* c = context_of(vxx);
    if (!c || !name || !*name) return;
    // A null object removes the name.
    if (object) c->objects[vexo::upper_ascii(name)] = object;
    else c->objects.erase(vexo::upper_ascii(name));
}

// `record` must begin with a VXX_RESOURCE_HEAD, because the getters below read the object through
// it.
int32_t AddResource_VXX(h_vxx vxx, void* record, int32_t kind, VXX_RESOURCE_DESTROY destroy,
                        int32_t) {
    auto* c = context_of(vxx);
    return c ? c->add_resource(record, kind, destroy) : 0;
}
void* GetResource_VXX(h_vxx vxx, int32_t handle) {
    auto* c = context_of(vxx);
    const auto* r = c ? c->resource(handle) : nullptr;
    return r ? static_cast<VXX_RESOURCE_HEAD*>(r->record)->object : nullptr;
}
// A handle of another kind gives null, so the caller does not cast the object to the wrong type.
void* GetResourceOfKind_VXX(h_vxx vxx, int32_t handle, int32_t kind) {
    auto* c = context_of(vxx);
    const auto* r = c ? c->resource(handle) : nullptr;
    return r && r->kind == kind ? static_cast<VXX_RESOURCE_HEAD*>(r->record)->object : nullptr;
}
int32_t lResourceKind_VXX(h_vxx vxx, int32_t handle) {
    auto* c = context_of(vxx);
    const auto* r = c ? c->resource(handle) : nullptr;
    return r ? r->kind : -1;
}
// Runs the destroy function; sForgetResource_VXX drops the entry without it, which leaves the
// record to the caller. Both return 1 for an unknown handle.
int16_t sReleaseResource_VXX(h_vxx vxx, int32_t handle) {
    auto* c = context_of(vxx);
    return c && c->release(handle, true) ? 0 : 1;
}
int16_t sForgetResource_VXX(h_vxx vxx, int32_t handle) {
    auto* c = context_of(vxx);
    return c && c->release(handle, false) ? 0 : 1;
}

void Assert_VXX(h_vxx vxx, const char* function, const char* description) {
    auto* c = context_of(vxx);
    const char* fn = function ? function : "";
    const char* d = description ? description : "";
    // Without a live context and its application there is nowhere to register the error, so it
    // goes to stderr and no script is marked as terminated.
    if (!c || !c->ap) {
        std::fprintf(stderr, "%s: invalid or missing argument: %s\n", fn, d);
        return;
    }
    SetParmS_AP(c->ap, "%1", d);
    RegistErr_AP(c->ap, 19010, fn);
    c->terminated = true;
    c->terminated_by = fn;
}

// Only sets the mark and returns to its caller; run_script turns the mark into a failed status
// once the runner is back.
void TerminateWrapper_VXX(h_vxx vxx, int32_t, const char* function) {
    auto* c = context_of(vxx);
    if (!c) return;
    c->terminated = true;
    c->terminated_by = function ? function : "";
}

// Asking does not clear the mark. The function name is cut at a character boundary when `size` is
// too small for it.
int32_t iTerminated_VXX(h_vxx vxx, char* function, int32_t size) {
    auto* c = context_of(vxx);
    if (!c || !c->terminated) return 0;
    if (function) vexo::copy_bounded(c->terminated_by, function, size);
    return 1;
}

// This and the following workspace functions return 1 for a dead handle, otherwise the status of
// the workspace call.
int16_t sGetLongINI_VXX(h_vxx vxx, const char* g, const char* k, int32_t* v) {
    auto* c = context_of(vxx);
    return c ? sGetLong_INI(c->ini, g, k, v) : 1;
}
int16_t sGetDoubleINI_VXX(h_vxx vxx, const char* g, const char* k, double* v) {
    auto* c = context_of(vxx);
    return c ? sGetDouble_INI(c->ini, g, k, v) : 1;
}
int16_t sGetStringINI_VXX(h_vxx vxx, const char* g, const char* k, char* v, int32_t size) {
    auto* c = context_of(vxx);
    return c ? sGetString_INI(c->ini, g, k, v, size) : 1;
}
int16_t sSetLongINI_VXX(h_vxx vxx, const char* g, const char* k, int32_t v) {
    auto* c = context_of(vxx);
    return c ? sSetLong_INI(c->ini, g, k, v) : 1;
}
int16_t sSetDoubleINI_VXX(h_vxx vxx, const char* g, const char* k, double v) {
    auto* c = context_of(vxx);
    return c ? sSetDouble_INI(c->ini, g, k, v) : 1;
}
int16_t sSetStringINI_VXX(h_vxx vxx, const char* g, const char* k, const char* v) {
    auto* c = context_of(vxx);
    return c ? sSetString_INI(c->ini, g, k, v) : 1;
}
h_ini hGetINI_VXX(h_vxx vxx) {
    auto* c = context_of(vxx);
    return c ? c->ini : nullptr;
}

int16_t sRunVX_VXX(h_vxx vxx, const char* script, int32_t* result) {
    return vexo::run_script(context_of(vxx), script, result, "sRunVX_VXX");
}

h_ini hGetINI_PROJ(h_proj proj) {
    auto* c = vexo::project_context(proj);
    return c ? c->ini : nullptr;
}
// Runs in the same context as sRunVX_VXX would; only the function name given with registered
// errors differs.
int16_t sRunVX_PROJ(h_proj proj, const char* script, int32_t* result) {
    return vexo::run_script(vexo::project_context(proj), script, result, "sRunVX_PROJ");
}

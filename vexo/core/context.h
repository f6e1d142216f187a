// The script context behind h_vxx: application, workspace, interaction, named host objects, the
// script's resources and its termination state.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexo {

class VEXO_API ScriptContext {
public:
    ScriptContext(h_ap ap, h_ini ini, bool interactive);
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    h_ap ap;
    h_ini ini;
    bool interactive;
    std::string script_name;       // of the running script
    bool terminated = false;
    std::string terminated_by;     // function that ended the script call
    std::map<std::string, void*> objects;

    struct Resource {
        void* record;
        int32_t kind;
        VXX_RESOURCE_DESTROY destroy;
    };
    int32_t add_resource(void* record, int32_t kind, VXX_RESOURCE_DESTROY destroy);
    const Resource* resource(int32_t handle) const;
    bool release(int32_t handle, bool run_destroy);
    size_t resource_count() const { return resources_.size(); }
    // Every live resource handle, oldest first.
    std::vector<int32_t> handles() const;

    // The user's script folders (workspace group "VEXO", key "SCRIPTDIRS", ":"-separated).
    std::vector<std::string> user_script_dirs() const;

    h_vxx handle() { return reinterpret_cast<h_vxx>(this); }

private:
    std::map<int32_t, Resource> resources_;
    int32_t next_handle_ = 1;
};

// The live context behind a handle; null when `vxx` is not a live context.
VEXO_API ScriptContext* context_of(h_vxx vxx);

// The context whose script runs on this thread (innermost), null when none runs. The script
// engine sets it around a run.
VEXO_API ScriptContext* current_context();
class VEXO_API CurrentContextScope {
public:
    explicit CurrentContextScope(ScriptContext* c);
    ~CurrentContextScope();
private:
    ScriptContext* saved_;
};
VEXO_API std::vector<std::string> current_user_script_dirs();

// The script engine installs how a script file is run in a context: `path` is the full path
// of the script; returns 0 when it ran to its end, `result` receiving its own result.
using ScriptRunner = int16_t (*)(ScriptContext& ctx, const std::string& path, int32_t* result);
VEXO_API void set_script_runner(ScriptRunner runner);

}  // namespace vexo

// The script context: what a running host script hands to every module entry point.
//
// A context carries the application (errors, progress, memory), the workspace parameter store,
// the interactive flag, the host objects a script can fetch by name ("ProjectOBJ"), and the
// script's resources: host objects (vectors, arrays, databases, map views) known to the script by
// a 32-bit resource handle. Scripts hold only those integer handles; entry points receive them by
// address and resolve them with GetResource_VXX.
//
// Ending a script call: Assert_VXX (a bad argument) and TerminateWrapper_VXX (a failed entry
// point) mark the context as terminated. The script engine stops the script once the entry point
// has returned, prints the registered errors, and the script run fails.
#pragma once

#include "host/host_base.h"

typedef struct vexo_proj_* h_proj;  // the host project object "ProjectOBJ"

// --- Making contexts (the host's side; the module never makes one) -----------------------------
// A context over application `ap` and workspace `ini` (neither owned). 0 on failure.
VEXO_API h_vxx hCreat_VXX(h_ap ap, h_ini ini, int32_t interactive);
// Releases the context's resources (newest first) and destroys it.
VEXO_API void Destr_VXX(h_vxx vxx);
// Called with every context about to be destroyed, while it is still whole (the host's list of
// legacy objects ends the windows of the context's project there). Hooks run in the order added.
typedef void (*VXX_CLOSING_FUNC)(h_vxx vxx);
VEXO_API void AddClosingHook_VXX(VXX_CLOSING_FUNC hook);

// --- Validity, application, interaction ---------------------------------------------------------
// Non-zero when `vxx` is a live script context.
VEXO_API int32_t fValid_VXX(h_vxx vxx);
// The context's application; 0 when there is none.
VEXO_API h_ap hGethAP_VXX(h_vxx vxx);
// 1 when questions may be asked of the user, 0 in batch runs (the answer that continues is taken).
VEXO_API int16_t sInteractive_VXX(h_vxx vxx);
VEXO_API void SetInteractive_VXX(h_vxx vxx, int32_t interactive);
// The running script's name (its file name, e.g. "odxwizard.vx"); "" when none runs.
VEXO_API const char* szVXName_VXX(h_vxx vxx);

// --- Host objects by name -----------------------------------------------------------------------
// The host object registered under `name`, 0 when there is none. Every context has "ProjectOBJ"
// (an h_proj). Others may be added with SetObj_VXX; the context does not own them.
VEXO_API void* GetObj_VXX(h_vxx vxx, const char* name);
VEXO_API void SetObj_VXX(h_vxx vxx, const char* name, void* object);

// --- Resources ----------------------------------------------------------------------------------
// Kind of the object a resource stands for.
constexpr int32_t VXX_RES_VA = 0;     // array h_va
constexpr int32_t VXX_RES_VV = 1;     // vector h_vv
constexpr int32_t VXX_RES_DB = 2;     // database h_db
constexpr int32_t VXX_RES_MVIEW = 3;  // map view h_mview
constexpr int32_t VXX_RES_MAP = 4;    // map h_map
constexpr int32_t VXX_RES_OBJ = 5;    // anything else
// A registered record begins with the object's handle; the rest is the owner's.
struct VXX_RESOURCE_HEAD {
    void* object;
};
// Called with the record when the resource is released (script end, or the script destroys it).
typedef void (*VXX_RESOURCE_DESTROY)(void* record);
// Registers `record` (whose first word is the object handle) as a resource of kind `kind`. The
// context calls `destroy` (when not null) with the record once the resource is released. `flags`
// is reserved (0). Returns the resource handle (> 0), 0 on failure.
VEXO_API int32_t AddResource_VXX(h_vxx vxx, void* record, int32_t kind,
                                 VXX_RESOURCE_DESTROY destroy, int32_t flags);
// The object of resource `handle` (the first word of its record); 0 when the handle is unknown.
VEXO_API void* GetResource_VXX(h_vxx vxx, int32_t handle);
// As GetResource_VXX, but 0 also when the resource is of another kind: the form entry points use,
// so that a vector handle passed for a database is refused instead of misread.
VEXO_API void* GetResourceOfKind_VXX(h_vxx vxx, int32_t handle, int32_t kind);
// Kind of resource `handle`; -1 when unknown.
VEXO_API int32_t lResourceKind_VXX(h_vxx vxx, int32_t handle);
// Releases resource `handle` now (its destroy function runs). Returns 0, 1 when unknown.
VEXO_API int16_t sReleaseResource_VXX(h_vxx vxx, int32_t handle);
// Forgets resource `handle` without running its destroy function (the object was destroyed by
// its own owner). Returns 0, 1 when unknown.
VEXO_API int16_t sForgetResource_VXX(h_vxx vxx, int32_t handle);

// --- Ending a script call -----------------------------------------------------------------------
// A bad argument of `function`: registers host error 19010 ("%1" = description) with the
// application and terminates the script call. With a null context the message goes to the
// terminal, since there is nowhere to register it.
VEXO_API void Assert_VXX(h_vxx vxx, const char* function, const char* description);
// Marks the context as terminated by `function` (status 1). The script stops once the entry
// point has returned; the registered errors are then shown.
VEXO_API void TerminateWrapper_VXX(h_vxx vxx, int32_t status, const char* function);
// Non-zero when the context was terminated; `function` (when not null, `size` bytes) receives
// the name of the function that ended it.
VEXO_API int32_t iTerminated_VXX(h_vxx vxx, char* function, int32_t size);

// --- Workspace parameters -----------------------------------------------------------------------
// Gets return 0 when the key was found (and converted) and non-zero otherwise, leaving the value
// unchanged. A long or double that holds the dummy reads as the text "*"; the text "*" reads as
// the dummy. Sets return 0. Values persist in the context's workspace.
VEXO_API int16_t sGetLongINI_VXX(h_vxx vxx, const char* group, const char* key, int32_t* value);
VEXO_API int16_t sGetDoubleINI_VXX(h_vxx vxx, const char* group, const char* key, double* value);
VEXO_API int16_t sGetStringINI_VXX(h_vxx vxx, const char* group, const char* key, char* value,
                                   int32_t size);
VEXO_API int16_t sSetLongINI_VXX(h_vxx vxx, const char* group, const char* key, int32_t value);
VEXO_API int16_t sSetDoubleINI_VXX(h_vxx vxx, const char* group, const char* key, double value);
VEXO_API int16_t sSetStringINI_VXX(h_vxx vxx, const char* group, const char* key,
                                   const char* value);
// The context's workspace parameter store (the same store the INI_VXX calls reach).
VEXO_API h_ini hGetINI_VXX(h_vxx vxx);

// --- Host scripts -------------------------------------------------------------------------------
// Runs host script `script` (a file name such as "odxClosevdbs.vx", found in the host's script
// folders; names with a directory part are refused) in this context. `result` (when not null)
// receives the script's own result (the integer it returns, 0 when it returns none). Returns 0
// when the script ran to its end, non-zero when it is missing (host error 21020), fails with a
// script error (21030) or is terminated.
VEXO_API int16_t sRunVX_VXX(h_vxx vxx, const char* script, int32_t* result);

// Releases the databases the context holds for the user (its database resources) so that
// another handle can lock and write them: each one's pending changes are committed and its
// symbol locks released. The handles stay open and usable; their later reads see what others
// commit. `count` (when not null) receives the number of databases released. 0 on success, 1
// when a commit failed (registered by the database; the other databases are still released).
VEXO_API int16_t sReleaseDatabases_VXX(h_vxx vxx, int32_t* count);

// --- The project object -------------------------------------------------------------------------
// "ProjectOBJ": runs host scripts and gives the workspace parameter store.
VEXO_API h_ini hGetINI_PROJ(h_proj proj);
// As sRunVX_VXX, in the context the project belongs to.
VEXO_API int16_t sRunVX_PROJ(h_proj proj, const char* script, int32_t* result);

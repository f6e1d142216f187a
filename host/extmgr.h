// The extension manager: objects of a module attached to host objects (a database handle, a map
// view), owned by the host from then on.
//
// The host keeps an attached object with its host object, saves it into the host object's saved
// form (a database blob, a map view's extension line) through the object's save function,
// rebuilds it through the module's rebuilding function when the database or map is opened again,
// destroys it with the host object, and calls its hooks when the host object's events happen.
//
// Saved form of an attached object (32-bit big-endian words): the mark "VXEX", version 1, the
// locator text (byte count, bytes), then what the object's save function wrote. The locator is
// "FILE:FUNCTION": the library file (a bare name found only in the host's library folders;
// "NAME.dll" stands for "libNAME.so") and its exported rebuilding function, whose name must begin
// with "hExtCreatS_". A saved object that cannot be rebuilt (damaged, unknown library or
// function) is reported with the host object's name and kept in the file unchanged; the database
// or map opens without it.
#pragma once

#include "host/bf.h"
#include "host/host_base.h"
#include "host/map.h"

typedef struct vexo_ext_* h_ext;  // the extension manager of an application

// --- Tables handed over with an object
// ------------------------------------------------------------ Hook slots. The host calls the hooks
// of the slots below; the other slots are reserved.
typedef void (*EXT_HOOK_FUNC)();
constexpr int32_t EXT_NUM_HOOKS = 8;
constexpr int32_t EXT_HOOK_DB_LINEFID = 2;     // EXT_DB_LINEFID_HOOK
constexpr int32_t EXT_HOOK_MAP_MOUSEMOVE = 5;  // EXT_MAP_MOUSEMOVE_HOOK
struct EXT_FUNCS {
    EXT_HOOK_FUNC pfn[EXT_NUM_HOOKS];
};
// The database's current line (symbol handle) and fiducial changed. 0 / 1.
typedef int16_t (*EXT_DB_LINEFID_HOOK)(void* object, void* host_object, int32_t line, double fid);
// The mouse moved over the view to (x, y) in view units; `window` is the host window (may be
// null), `keys` the mouse buttons and modifier keys held. Non-zero when handled.
typedef int32_t (*EXT_MAP_MOUSEMOVE_HOOK)(void* object, void* view, double x, double y,
                                          void* window, int32_t keys);

// Serialisation table, three entries in this order.
typedef const char* (*EXT_LOCATOR_FUNC)();                // the object's locator text
typedef void* (*EXT_RESTORE_FUNC)(IBF* bf);               // object from a byte stream, or null
typedef int16_t (*EXT_SAVE_FUNC)(void* object, IBF* bf);  // 0 saved, 1 failed
struct EXT_SERIAL_FUNCS {
    EXT_LOCATOR_FUNC pfnLocator;
    EXT_RESTORE_FUNC pfnRestore;
    EXT_SAVE_FUNC pfnSave;
};
typedef void (*EXT_DESTROY_FUNC)(void* object);
// The rebuilding function a locator names: restores the object from `bf` (positioned at the
// object's bytes), fills the two tables and the destroy slot. `host_context` is the manager.
typedef void* (*EXT_REBUILD_FUNC)(IBF* bf, void* host_context, EXT_FUNCS* hooks,
                                  EXT_SERIAL_FUNCS* serial, EXT_DESTROY_FUNC* destroy);

// --- The manager --------------------------------------------------------------------------------
// The extension manager of `ap` (made on first use); 0 for a null application.
VEXO_API h_ext hGethEXT_AP(h_ap ap);
// Non-zero when `host_object` (an h_db or an h_mview open with this manager's application)
// carries an extension object.
VEXO_API int32_t bExist_EXT(h_ext ext, void* host_object);
// The object attached to `host_object` into `*object`. 0 on success, 1 when there is none.
VEXO_API int16_t GethEXT_EXT(h_ext ext, void* host_object, void** object);
// Attaches `object` with copies of its tables to `host_object`; from then on the host owns it
// and destroys it with `destroy`. `instance` is the module's instance (may be null). Returns the
// slot (0) or -1 with host error 10000 registered when the host object is unknown, already
// carries an extension, or cannot be saved (a database open read-only, a map open for reading);
// the object then still belongs to the caller.
VEXO_API int32_t lAdd_EXT(h_ext ext, void* host_object, void* object, const EXT_FUNCS* hooks,
                          const EXT_SERIAL_FUNCS* serial, void* instance, EXT_DESTROY_FUNC destroy);

// --- Events the host reports to the attached objects
// ------------------------------------------------ The current line (symbol handle) and fiducial of
// `db` changed (a database window moved its cursor, a view followed a profile): calls the
// database-cursor hook of its extension. The hook's result, 0 when there is no extension or hook.
VEXO_API int16_t sCursorMoved_DB(h_db db, int32_t line, double fid);
// The mouse moved over `view` to (x, y) in the view's units: calls the mouse-move hook of the
// view's extension. The hook's result, 0 when there is none.
VEXO_API int32_t lMouseMoved_MVIEW(h_mview view, double x, double y);

// The extension manager behind host/extmgr.h: the extension slot a host object keeps, the saved
// form of an attached object, the lookup of rebuilding functions, and the bindings from host
// handles (databases, map views) to their slots.
//
// One manager serves the whole process (every application's h_ext reaches it): host handles are
// unique in the process, and a map view or database opened by one application may be attached
// to by a script of another.
#pragma once

#include "host/extmgr.h"
#include "host/host_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::ext {

// The extension slot of one host object: at most one attached object with its tables. Moving a
// slot moves the object; a slot destroyed or cleared destroys its object.
class VEXO_API Slot {
public:
    Slot() = default;
    ~Slot();
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    bool attached() const { return object_ != nullptr; }
    void* object() const { return object_; }
    EXT_HOOK_FUNC hook(int32_t index) const;
    // True from an attach until the object was saved.
    bool dirty() const { return dirty_; }
    void mark_saved() { dirty_ = false; }

    void attach(void* object, const EXT_FUNCS& hooks, const EXT_SERIAL_FUNCS& serial,
                void* instance, EXT_DESTROY_FUNC destroy, bool dirty);
    void clear();

    // The saved form of the attached object ("VXEX", version, locator, the object's bytes).
    // False with `why` when there is no object or its save function fails.
    bool save(h_ap ap, std::vector<uint8_t>& out, std::string& why) const;
    // Rebuilds the object of a saved form and attaches it (not dirty). False with `why`; the
    // slot is then unchanged.
    bool restore(h_ap ap, const std::vector<uint8_t>& saved, std::string& why);

private:
    void* object_ = nullptr;
    EXT_FUNCS hooks_{};
    EXT_SERIAL_FUNCS serial_{};
    void* instance_ = nullptr;
    EXT_DESTROY_FUNC destroy_ = nullptr;
    bool dirty_ = false;
};

// What a host object tells the manager when one of its handles opens.
struct Binding {
    Slot* slot = nullptr;
    h_ap ap = nullptr;     // receives the manager's errors about this object
    bool savable = false;  // an attached object can be saved with the host object
    std::string what;      // for messages: database "site.vdb", view "Data" of map "m.map"
};
// Binds a handle (an h_db, an h_mview) to its host object's slot, and forgets it again.
VEXO_API void bind(const void* handle, Binding binding);
VEXO_API void unbind(const void* handle);

// Rebuilds `saved` into `slot` and reports a failure with `ap` under `function` (the host call
// that opened the host object): host error 26000 (unless the object's own module registered one)
// and host error 26001 naming the host object (`what`) and the reason. True when rebuilt.
VEXO_API bool restore_reported(h_ap ap, Slot& slot, const std::vector<uint8_t>& saved,
                               const std::string& what, const char* function);
// Saves `slot` for host object `what`; a failure registers host error 10000 with `ap` under
// `function` and returns false (the caller keeps the previous saved form).
VEXO_API bool save_reported(h_ap ap, const Slot& slot, std::vector<uint8_t>& out,
                            const std::string& what, const char* function);

// Rebuilding functions known without loading a library, by locator: the host's own kinds, and
// the module's functions where the module is linked in (fuzz targets, tests).
VEXO_API void register_rebuilder(const std::string& locator, EXT_REBUILD_FUNC rebuild);
// The rebuilding function a locator names: a registered one, else the exported function of the
// library found in the host's library folders (loaded once, kept for the life of the process).
// Null with `why` when there is none.
VEXO_API EXT_REBUILD_FUNC find_rebuilder(const std::string& locator, std::string& why);

// The database side: called by the database services when a handle opens (its saved object is
// rebuilt), before it commits (a new object is saved into the same transaction) and when it
// closes (an object never saved is saved on its own, the handle's other changes being rolled
// back as always; then the object is destroyed).
void database_opened(h_db db);
void database_committing(h_db db);
void database_closing(h_db db);

}  // namespace vexo::ext

// The extension manager (host/extmgr.h): slots, the saved form of attached objects, the lookup of
// rebuilding functions, handle bindings and the hook calls.
#include "vexo/core/extension_manager.h"

#include "host/ap.h"
#include "host/bf.h"
#include "host/sys.h"
#include "vexo/core/host_dirs.h"
#include "vexo/core/stream_words.h"

#include <dlfcn.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vexo::ext {
namespace {

// Opens each saved block. Changing this value or the version makes restore refuse the blocks
// already stored in databases.
constexpr uint32_t kSavedMark = 0x56584558;  // "VXEX"
constexpr uint32_t kSavedVersion = 1;
// Size of the locator buffer with its NUL, so a locator has at most 1039 bytes. save and restore
// share the limit, so what one writes fits the buffer of the other.
constexpr int32_t kLocatorCapacity = 1040;
constexpr const char* kRebuildPrefix = "hExtCreatS_";

// The process's bindings and registered rebuilding functions. Never destroyed: objects left
// attached at exit are not destroyed after the host's other statics are gone.
struct Registry {
    // Guards the three maps below. It is not recursive: code that holds it must not call bind,
    // unbind, register_rebuilder or find_rebuilder.
    std::mutex mutex;
    // A binding only points to its slot and does not own it, so a handle must be unbound before
    // its slot is destroyed.
    std::unordered_map<const void*, Binding> bound;
    std::map<std::string, EXT_REBUILD_FUNC> rebuilders;
    std::map<std::string, void*> libraries;  // full path -> loaded library
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The manager handle is the registry itself: it is what hExtCreatS_ receives as host context.
h_ext manager_handle() { return reinterpret_cast<h_ext>(&registry()); }

// Destroys the stream on every way out of save and restore, the early failure returns included. Do
// not copy a guard: both copies would destroy the same stream.
struct StreamGuard {
    IBF* bf;
    ~StreamGuard() { Destr_BF(bf); }
};

// The loop variable is unsigned char because isalnum is undefined for negative values, which bytes
// above 127 can be as plain char.
bool is_identifier(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_') return false;
    return true;
}

// "NAME.dll" (any case) is the library "libNAME.so"; other names stand as they are.
std::string library_file(const std::string& name) {
    // A bare ".dll" has no stem and stays unchanged. "Geo.DLL" becomes "libGeo.so": only the
    // extension is compared without case, the stem keeps its spelling.
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".dll") return "lib" + name.substr(0, name.size() - 4) + ".so";
    }
    return name;
}

// The caller holds the registry mutex. Loaded libraries stay open for the life of the process,
// because slots keep pointers to functions inside them. A failed load is not remembered, so the
// next request tries again.
void* load_library(Registry& r, const std::string& path, std::string& why) {
    auto it = r.libraries.find(path);
    if (it != r.libraries.end()) return it->second;
    // RTLD_NOW makes a library with unresolved symbols fail here, where the reason can be
    // reported, and not later in the middle of a call.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        why = "the library \"" + path + "\" could not be loaded: " + (e ? e : "");
        return nullptr;
    }
    r.libraries.emplace(path, lib);
    return lib;
}

// The caller holds the registry mutex and uses the result only while holding it, since unbind
// erases the entry the pointer refers to.
Binding* binding_of(Registry& r, const void* handle) {
    auto it = r.bound.find(handle);
    return it == r.bound.end() ? nullptr : &it->second;
}

// Hook of `index` and the object of the slot bound to `handle`, taken under the lock.
std::pair<EXT_HOOK_FUNC, void*> hook_of(const void* handle, int32_t index) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Binding* b = binding_of(r, handle);
    if (!b || !b->slot || !b->slot->attached()) return {nullptr, nullptr};
    // Both are returned as copies, and the lock is gone before the caller runs the hook, so a hook
    // may itself call functions that take this lock.
    return {b->slot->hook(index), b->slot->object()};
}

// Fills the two parameters of host error 10000, "%1 could not be completed: %2", before
// registering it. Without an application there is nowhere to report, so nothing happens.
void generic_error(h_ap ap, const std::string& operation, const std::string& reason) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", operation.c_str());
    SetParmS_AP(ap, "%2", reason.c_str());
    RegistErr_AP(ap, 10000, "lAdd_EXT");
}

}  // namespace

// --- Slot ----------------------------------------------------------------------------------------

Slot::~Slot() { clear(); }

// The assignment starts with clear(), so object_ and destroy_ must already be null in a new slot.
Slot::Slot(Slot&& other) noexcept { *this = std::move(other); }

// Takes over the object together with the duty to destroy it. `other` is left without object and
// destroy function, so its destructor does nothing to the object; its leftover hooks are out of
// reach because hook() checks object_ first. Without the self test, clear() would destroy the very
// object being moved.
Slot& Slot::operator=(Slot&& other) noexcept {
    if (this == &other) return *this;
    clear();
    object_ = std::exchange(other.object_, nullptr);
    hooks_ = other.hooks_;
    serial_ = other.serial_;
    instance_ = other.instance_;
    destroy_ = std::exchange(other.destroy_, nullptr);
    dirty_ = std::exchange(other.dirty_, false);
    return *this;
}

EXT_HOOK_FUNC Slot::hook(int32_t index) const {
    return object_ && index >= 0 && index < EXT_NUM_HOOKS ? hooks_.pfn[index] : nullptr;
}

// The slot owns `object` from here on and destroys what it held before, so `object` must not be
// the one already attached. `dirty` says whether the object still has to be saved: lAdd_EXT passes
// true, restore passes false.
void Slot::attach(void* object, const EXT_FUNCS& hooks, const EXT_SERIAL_FUNCS& serial,
                  void* instance, EXT_DESTROY_FUNC destroy, bool dirty) {
    clear();
    object_ = object;
    hooks_ = hooks;
    serial_ = serial;
    instance_ = instance;
    destroy_ = destroy;
    dirty_ = dirty;
}

void Slot::clear() {
    // Both pointers are taken out before the destroy function runs, so if that function gets back
    // to this slot it finds it empty and the object is not destroyed twice.
    void* object = std::exchange(object_, nullptr);
    EXT_DESTROY_FUNC destroy = std::exchange(destroy_, nullptr);
    if (object && destroy) destroy(object);
    hooks_ = {};
    serial_ = {};
    instance_ = nullptr;
    dirty_ = false;
}

// Writes the mark, the version, the locator and then the object's own data, the order in which
// restore reads them. `out` is assigned only at the end and stays untouched on failure. The dirty
// flag is left alone; the caller clears it with mark_saved() once the block is really stored. The
// comma in the returns sets `why` and yields false.
bool Slot::save(h_ap ap, std::vector<uint8_t>& out, std::string& why) const {
    if (!object_) return why = "no object is attached", false;
    const char* locator = serial_.pfnLocator ? serial_.pfnLocator() : nullptr;
    if (!locator || !*locator) return why = "the object gives no locator", false;
    if (!serial_.pfnSave) return why = "the object has no save function", false;
    StreamGuard bf{pCreatMemory_BF(ap, nullptr, 0)};
    if (!bf.bf) return why = "out of memory", false;
    if (!put_word(bf.bf, kSavedMark) || !put_word(bf.bf, kSavedVersion) ||
        bf.bf->sWriteText(locator, kLocatorCapacity) != 0)
        return why =
                   "its locator is longer than " + std::to_string(kLocatorCapacity - 1) + " bytes",
               false;
    if (serial_.pfnSave(object_, bf.bf) != 0)
        return why = "the save function of " + std::string(locator) + " failed", false;
    // The bytes are copied out here because the guard destroys the stream, and its memory with it,
    // on return.
    const uint8_t* p = pData_BF(bf.bf);
    out.assign(p, p + bf.bf->lGetSize());
    return true;
}

// Checks mark and version before trusting anything that follows, then lets the function named by
// the locator rebuild the object. The slot changes only in the last step, so a failed restore
// keeps whatever it held. Must not be called with the registry mutex held, as find_rebuilder locks
// it.
bool Slot::restore(h_ap ap, const std::vector<uint8_t>& saved, std::string& why) {
    StreamGuard bf{pCreatMemory_BF(ap, saved.data(), static_cast<int64_t>(saved.size()))};
    if (!bf.bf) return why = "out of memory", false;
    uint32_t mark = 0, version = 0;
    char locator[kLocatorCapacity];
    if (!get_word(bf.bf, mark) || mark != kSavedMark || !get_word(bf.bf, version))
        return why = "the saved block is not an extension object of this host", false;
    if (version != kSavedVersion)
        return why = "the saved block has version " + std::to_string(version) +
                     ", this host reads version " + std::to_string(kSavedVersion),
               false;
    if (bf.bf->sReadText(locator, kLocatorCapacity) != 0)
        return why = "the saved block ends inside its locator", false;
    EXT_REBUILD_FUNC rebuild = find_rebuilder(locator, why);
    if (!rebuild) return false;
    EXT_FUNCS hooks{};
    EXT_SERIAL_FUNCS serial{};
    EXT_DESTROY_FUNC destroy = nullptr;
    // The stream now stands right behind the locator, at the first byte that the object's save
    // function wrote. The mutex is not held during this call.
    void* object = rebuild(bf.bf, manager_handle(), &hooks, &serial, &destroy);
    if (!object) return why = std::string(locator) + " could not rebuild the saved object", false;
    // These three are required for the object's later life: clear() needs the destroy function,
    // and save() needs the other two to write the object again.
    if (!destroy || !serial.pfnSave || !serial.pfnLocator) {
        if (destroy) destroy(object);
        return why = std::string(locator) + " gave an object without its functions", false;
    }
    // Attached as not dirty, since the stored block still describes the object and a commit has
    // nothing to write.
    attach(object, hooks, serial, nullptr, destroy, false);
    return true;
}

// --- Bindings, reports, rebuilding functions ---------------------------------------------------

void bind(const void* handle, Binding binding) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Binding a handle a second time replaces its earlier entry.
    r.bound[handle] = std::move(binding);
}

void unbind(const void* handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.bound.erase(handle);
}

bool restore_reported(h_ap ap, Slot& slot, const std::vector<uint8_t>& saved,
                      const std::string& what, const char* function) {
    // Shows whether the rebuilding function registered an error itself. If the count goes from 2
    // to 3 during the restore, only 26001 is added; if it stays at 2, the general 26000 comes
    // first and 26001 after it.
    const int16_t before = ap ? sNumErrors_AP(ap) : 0;
    std::string why;
    if (slot.restore(ap, saved, why)) return true;
    if (!ap) return false;
    if (sNumErrors_AP(ap) == before) {
        SetParmS_AP(ap, "%1", ("extension object of " + what).c_str());
        RegistErr_AP(ap, 26000, function);
    }
    std::string subject = what;
    // The text of error 26001 begins with this parameter, so "database ..." becomes "Database
    // ...".
    if (!subject.empty()) subject[0] = static_cast<char>(std::toupper(subject[0]));
    SetParmS_AP(ap, "%1", subject.c_str());
    SetParmS_AP(ap, "%2", why.c_str());
    RegistErr_AP(ap, 26001, function);
    return false;
}

bool save_reported(h_ap ap, const Slot& slot, std::vector<uint8_t>& out, const std::string& what,
                   const char* function) {
    std::string why;
    if (slot.save(ap, out, why)) return true;
    if (ap) {
        SetParmS_AP(ap, "%1", ("Saving the extension object of " + what).c_str());
        // The promise in this text depends on the caller: after false it must not write `out` over
        // the stored block, as database_committing does by returning at once.
        SetParmS_AP(ap, "%2", (why + "; the previously saved object is kept").c_str());
        RegistErr_AP(ap, 10000, function);
    }
    return false;
}

void register_rebuilder(const std::string& locator, EXT_REBUILD_FUNC rebuild) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (rebuild)
        r.rebuilders[locator] = rebuild;
    else
        r.rebuilders.erase(locator);
}

// Functions registered in the process win over libraries, and their locators may have any form.
// Otherwise "Geo.dll:hExtCreatS_Layer" is split at its last colon into the file "libGeo.so" and
// the function "hExtCreatS_Layer". The lock is held to the end because load_library works on the
// registry's map.
EXT_REBUILD_FUNC find_rebuilder(const std::string& locator, std::string& why) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto known = r.rebuilders.find(locator);
    if (known != r.rebuilders.end()) return known->second;
    // The locator comes from a file: only a library of the host's own folders and a function of
    // the rebuilding kind may be reached through it.
    const size_t colon = locator.rfind(':');
    const std::string file =
        colon == std::string::npos ? "" : library_file(locator.substr(0, colon));
    const std::string function = colon == std::string::npos ? "" : locator.substr(colon + 1);
    // Without a colon both parts are empty, and the empty function name fails the prefix test.
    if (!is_bare_file_name(file) || function.rfind(kRebuildPrefix, 0) != 0 ||
        !is_identifier(function)) {
        why = "its locator \"" + locator + "\" does not name a library and a function " +
              kRebuildPrefix + "...";
        return nullptr;
    }
    const std::string path = find_file(file, SYS_DIR_LIBRARY);
    // dlopen searches the system's library directories for a name without a slash, so only an
    // absolute path makes sure that the file found here is the one loaded.
    if (path.empty() || path[0] != '/') {
        why = "the library \"" + file + "\" of its locator is not in the host's library folder";
        return nullptr;
    }
    void* lib = load_library(r, path, why);
    if (!lib) return nullptr;
    void* f = dlsym(lib, function.c_str());
    if (!f) {
        why = "the library \"" + file + "\" does not export \"" + function + "\"";
        return nullptr;
    }
    return reinterpret_cast<EXT_REBUILD_FUNC>(f);
}

}  // namespace vexo::ext

using vexo::ext::Binding;
using vexo::ext::registry;

// --- The C boundary
// -------------------------------------------------------------------------------

h_ext hGethEXT_AP(h_ap ap) { return ap ? vexo::ext::manager_handle() : nullptr; }

int32_t bExist_EXT(h_ext ext, void* host_object) {
    if (!ext || !host_object) return 0;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    Binding* b = vexo::ext::binding_of(r, host_object);
    return b && b->slot && b->slot->attached() ? 1 : 0;
}

// Returns 0 on success and 1 otherwise, with `*object` set to null first so that it is defined on
// failure. The slot still owns the object handed out.
int16_t GethEXT_EXT(h_ext ext, void* host_object, void** object) {
    if (object) *object = nullptr;
    if (!ext || !host_object || !object) return 1;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    Binding* b = vexo::ext::binding_of(r, host_object);
    if (!b || !b->slot || !b->slot->attached()) return 1;
    *object = b->slot->object();
    return 0;
}

// Returns 0 when the slot has taken over the object. With -1 the object has not been touched and
// still belongs to the caller, who has to destroy it.
int32_t lAdd_EXT(h_ext ext, void* host_object, void* object, const EXT_FUNCS* hooks,
                 const EXT_SERIAL_FUNCS* serial, void* instance, EXT_DESTROY_FUNC destroy) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    Binding* b = ext && host_object ? vexo::ext::binding_of(r, host_object) : nullptr;
    ASSERT_SYS(b != nullptr);
    if (!b || !b->slot || !object || !hooks || !serial || !destroy) return -1;
    // Text and application are copied while the lock is held, because the binding may be gone once
    // it is released for the error report.
    const std::string operation = "Attaching an extension object to " + b->what;
    h_ap ap = b->ap;
    if (b->slot->attached()) {
        lock.unlock();
        vexo::ext::generic_error(ap, operation, "it already carries one");
        return -1;
    }
    if (!b->savable) {
        lock.unlock();
        vexo::ext::generic_error(ap, operation,
                                 "it is open for reading only, so the object could not be saved "
                                 "with it");
        return -1;
    }
    // The slot is known to be empty, so attach runs no destroy function under the lock. The object
    // starts dirty, so the next commit of its database saves it.
    b->slot->attach(object, *hooks, *serial, instance, destroy, true);
    return 0;
}

int16_t sCursorMoved_DB(h_db db, int32_t line, double fid) {
    auto [hook, object] = vexo::ext::hook_of(db, EXT_HOOK_DB_LINEFID);
    if (!hook) return 0;
    // Hooks are stored under one general pointer type and must be cast back to the exact type that
    // belongs to their index before the call. The hook's result is returned unchanged; without a
    // hook it is 0.
    return reinterpret_cast<EXT_DB_LINEFID_HOOK>(hook)(object, db, line, fid);
}

int32_t lMouseMoved_MVIEW(h_mview view, double x, double y) {
    auto [hook, object] = vexo::ext::hook_of(view, EXT_HOOK_MAP_MOUSEMOVE);
    if (!hook) return 0;
    return reinterpret_cast<EXT_MAP_MOUSEMOVE_HOOK>(hook)(object, view, x, y, nullptr, 0);
}

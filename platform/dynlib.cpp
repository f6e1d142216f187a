#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "host/sys.h"

namespace {

// Longest full path the host's file search hands back for a library.
constexpr int32_t kPathSize = 1040;

// Bounded, NUL-terminated copy; false when `text` does not fit.
bool copyText(const char* text, char* out, int32_t size) {
    if (!out || size < 1) return false;
    const size_t n = std::strlen(text);
    if (n >= size_t(size)) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text, n + 1);
    return true;
}

bool endsWithDll(const char* name, size_t n) {
    if (n < 4) return false;
    const char* e = name + n - 4;
    return e[0] == '.' && (e[1] | 0x20) == 'd' && (e[2] | 0x20) == 'l' && (e[3] | 0x20) == 'l';
}

}  // namespace

int16_t sLibraryFileName_DYNLIB(const char* name, char* file, int32_t size) {
    if (file && size > 0) file[0] = '\0';
    if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\')) return 1;
    const size_t n = std::strlen(name);
    if (!endsWithDll(name, n)) return copyText(name, file, size) ? 0 : 1;
    if (n == 4) return 1;  // ".dll" alone names no library
    // "lib" + NAME + ".so"
    if (!file || n + 2 >= size_t(size)) return 1;
    std::memcpy(file, "lib", 3);
    std::memcpy(file + 3, name, n - 4);
    std::memcpy(file + 3 + n - 4, ".so", 4);
    return 0;
}

int16_t sLoadLibrary_DYNLIB(const char* name, h_dynlib* lib, char* reason, int32_t reasonSize) {
    if (lib) *lib = nullptr;
    if (reason && reasonSize > 0) reason[0] = '\0';
    if (!lib) return DYNLIB_NOT_LOADED;
    char file[kPathSize];
    char path[kPathSize];
    if (sLibraryFileName_DYNLIB(name, file, kPathSize) != 0 ||
        sFindFile_SYS(file, SYS_DIR_LIBRARY, path, kPathSize) != 0)
        return DYNLIB_NOT_FOUND;
    // Only a full path is handed to the loader: a relative one would be taken from the working
    // folder, and a bare name from the loader's own search path.
    if (path[0] != '/') return DYNLIB_NOT_FOUND;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        if (reason && reasonSize > 0) std::snprintf(reason, size_t(reasonSize), "%s", why ? why : "");
        return DYNLIB_NOT_LOADED;
    }
    *lib = reinterpret_cast<h_dynlib>(handle);
    return DYNLIB_LOADED;
}

void* pGetFunction_DYNLIB(h_dynlib lib, const char* function) {
    if (!lib || !function || !*function) return nullptr;
    return dlsym(reinterpret_cast<void*>(lib), function);
}

void FreeLibrary_DYNLIB(h_dynlib lib) {
    if (lib) dlclose(reinterpret_cast<void*>(lib));
}

// Run-time loading of outside libraries: a library asked for by its Windows file name is loaded
// from the host's library folders only, its functions are looked up by name, and it can be
// unloaded again.
//
// Where a library may come from is fixed here: the name must be a bare file name, it is looked up
// only with the host's file search in the host's library folders (SYS_DIR_LIBRARY), and only an
// absolute path that search returns is loaded. The working folder, the loader's own search path
// (LD_LIBRARY_PATH, the cache) and any folder named in data are never used, so a file dropped
// beside a database or in the working folder cannot be loaded in place of the library.
//
// File names: "NAME.dll" (the extension in any case) is the file "libNAME.so", NAME kept as it is;
// any other name is looked up as it stands.
#pragma once

#include <cstdint>

typedef struct vexo_dynlib_* h_dynlib;  // a loaded library

// Results of sLoadLibrary_DYNLIB.
constexpr int16_t DYNLIB_LOADED = 0;
constexpr int16_t DYNLIB_NOT_FOUND = 1;   // no such file in the host's library folders
constexpr int16_t DYNLIB_NOT_LOADED = 2;  // found, but the system loader refused it

// The file name of library `name` on this system ("ubcem63fit.dll" gives "libubcem63fit.so") into
// `file` (`size` bytes). 0 on success; 1 for an empty name, a name with a folder part, or a file
// name that does not fit.
int16_t sLibraryFileName_DYNLIB(const char* name, char* file, int32_t size);

// Finds library `name` in the host's library folders and loads it (its symbols resolved now and
// kept to itself). On DYNLIB_LOADED `*lib` is the library; otherwise it is null and, when `reason`
// is given, it receives the loader's message (`reasonSize` bytes, NUL-terminated). Loading a
// loaded library again gives the same library; each load needs its own FreeLibrary_DYNLIB.
int16_t sLoadLibrary_DYNLIB(const char* name, h_dynlib* lib, char* reason = nullptr,
                            int32_t reasonSize = 0);

// The address of the exported function `function` of `lib`, null when it has none.
void* pGetFunction_DYNLIB(h_dynlib lib, const char* function);

// The exported function as a pointer of type F (a function-pointer type), null when absent.
template <class F>
F GetFunction_DYNLIB(h_dynlib lib, const char* function) {
    return reinterpret_cast<F>(pGetFunction_DYNLIB(lib, function));
}

// Releases one load of `lib` (null does nothing); the library leaves the process with its last.
void FreeLibrary_DYNLIB(h_dynlib lib);

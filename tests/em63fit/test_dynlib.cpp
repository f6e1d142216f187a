// Run-time library loading: the file-name mapping, and that a library is loaded from the host's
// library folders only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/sys.h"
#include "platform/dynlib.h"

namespace {

TEST(DynamicLibrary, FileNamesOfWindowsLibraryNames) {
    struct Case {
        const char* name;
        int16_t status;
        const char* file;
    } cases[] = {
        {"ubcem63fit.dll", 0, "libubcem63fit.so"},
        {"EM63_Library_GPA.dll", 0, "libEM63_Library_GPA.so"},
        {"Mixed.DLL", 0, "libMixed.so"},       // the extension in any case, the name as it is
        {"libm.so.6", 0, "libm.so.6"},         // not a Windows name: kept
        {".dll", 1, ""},
        {"", 1, ""},
        {"../ubcem63fit.dll", 1, ""},          // folder parts are refused
        {"sub/ubcem63fit.dll", 1, ""},
        {"C:\\bin\\ubcem63fit.dll", 1, ""},
    };
    for (const Case& c : cases) {
        char file[64] = "x";
        EXPECT_EQ(sLibraryFileName_DYNLIB(c.name, file, sizeof file), c.status) << c.name;
        EXPECT_STREQ(file, c.file) << c.name;
    }
    // Exactly the room for "libNAME.so" and its NUL, and one byte less.
    char file[17];
    EXPECT_EQ(sLibraryFileName_DYNLIB("ubcem63fit.dll", file, 17), 0);
    EXPECT_EQ(sLibraryFileName_DYNLIB("ubcem63fit.dll", file, 16), 1);
}

TEST(DynamicLibrary, LoadsFromTheLibraryFolderAndFindsFunctions) {
    h_dynlib a = nullptr, b = nullptr;
    ASSERT_EQ(sLoadLibrary_DYNLIB("em63fit_probe.dll", &a), DYNLIB_LOADED);
    ASSERT_EQ(sLoadLibrary_DYNLIB("libem63fit_probe.so", &b), DYNLIB_LOADED);
    EXPECT_EQ(a, b);  // one library, loaded twice
    EXPECT_NE(pGetFunction_DYNLIB(a, "lubcEM63fit_DU"), nullptr);
    EXPECT_NE(pGetFunction_DYNLIB(a, "PBOAnalyze"), nullptr);
    EXPECT_EQ(pGetFunction_DYNLIB(a, "NoSuchFunction"), nullptr);
    EXPECT_EQ(pGetFunction_DYNLIB(a, ""), nullptr);
    FreeLibrary_DYNLIB(b);
    EXPECT_NE(pGetFunction_DYNLIB(a, "PBOAnalyze"), nullptr);  // still held by the first load
    FreeLibrary_DYNLIB(a);
    FreeLibrary_DYNLIB(nullptr);
}

// Libraries that exist elsewhere are not found: one in the working folder, one on the system
// loader's own search path, one named by a full path; a file that is no library is found but not
// loaded, and says why.
TEST(DynamicLibrary, OnlyTheHostsLibraryFoldersAreSearched) {
    char dir[1040];
    ASSERT_EQ(sGetDir_SYS(SYS_DIR_LIBRARY, dir, sizeof dir), 0);
    const std::filesystem::path probe = std::filesystem::path(dir) / "libem63fit_probe.so";
    const std::filesystem::path here = std::filesystem::current_path() / "libem63fit_workdir.so";
    std::filesystem::copy_file(probe, here, std::filesystem::copy_options::overwrite_existing);

    struct Case {
        const char* what;
        std::string name;
        int16_t status;
    } cases[] = {
        {"in the working folder", "em63fit_workdir.dll", DYNLIB_NOT_FOUND},
        {"on the loader's search path", "libc.so.6", DYNLIB_NOT_FOUND},
        {"by full path", probe.string(), DYNLIB_NOT_FOUND},
        {"by relative path", "./libem63fit_workdir.so", DYNLIB_NOT_FOUND},
        {"not a library", "em63fit_broken.dll", DYNLIB_NOT_LOADED},
    };
    for (const Case& c : cases) {
        h_dynlib lib = reinterpret_cast<h_dynlib>(1);
        char reason[256] = "x";
        EXPECT_EQ(sLoadLibrary_DYNLIB(c.name.c_str(), &lib, reason, sizeof reason), c.status) << c.what;
        EXPECT_EQ(lib, nullptr) << c.what;
        if (c.status == DYNLIB_NOT_LOADED)
            EXPECT_NE(std::string(reason).find("libem63fit_broken.so"), std::string::npos) << reason;
        else
            EXPECT_STREQ(reason, "") << c.what;
    }
    std::filesystem::remove(here);
}

}  // namespace

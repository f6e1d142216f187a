// The workspace store: get/set semantics through the handle, conversions, persistence and the
// atomic save, and the errors a damaged file gives.
#include "host/ap.h"
#include "host/ini.h"
#include "vexo/core/workspace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives a test its own directory, removed with its contents when the object goes out of scope,
// also when a failed ASSERT returns early. It can only be built while a test is running, because
// outside one current_test_info() is null.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("vexo_ws_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

TEST(Workspace, AbsentKeysLeaveThePresetAndKindsConvert) {
    h_ini ini = hCreatMemory_INI();
    int32_t l = 77;
    double d = 3.5;
    char s[16] = "preset";
    // A getter that finds no key returns nonzero and writes nothing, so a default loaded into the
    // variable beforehand survives.
    EXPECT_NE(sGetLong_INI(ini, "ORDILEX", "SENSORTYPE1", &l), 0);
    EXPECT_NE(sGetDouble_INI(ini, "ORDILEX", "DATE", &d), 0);
    EXPECT_NE(sGetString_INI(ini, "ORDILEX", "VDB", s, sizeof s), 0);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(d, 3.5);
    EXPECT_STREQ(s, "preset");

    // Names match without regard to case; numbers read as text and back.
    sSetLong_INI(ini, "ordilex", "CurrInstance", GS_S4DM);
    // The long value GS_S4DM turns into the text "*" rather than its digits.
    ASSERT_EQ(sGetString_INI(ini, "ORDILEX", "CURRINSTANCE", s, sizeof s), 0);
    EXPECT_STREQ(s, "*");
    sSetString_INI(ini, "ORDILEX", "NCOILS", "12");
    ASSERT_EQ(sGetLong_INI(ini, "ORDILEX", "NCOILS", &l), 0);
    EXPECT_EQ(l, 12);
    sSetDouble_INI(ini, "ORDILEX", "WINDOWSIZE", 2.5);
    // A fresh preset, since l still holds 12 from the read above and the refused conversion must
    // leave this 5 in place.
    l = 5;
    EXPECT_NE(sGetLong_INI(ini, "ORDILEX", "WINDOWSIZE", &l), 0) << "2.5 is not an integer";
    EXPECT_EQ(l, 5);
    sSetString_INI(ini, "ORDILEX", "ALT", "high");
    d = 1.0;
    EXPECT_NE(sGetDouble_INI(ini, "ORDILEX", "ALT", &d), 0);
    EXPECT_EQ(d, 1.0);
    // A text longer than the buffer is cut and stays terminated.
    sSetString_INI(ini, "ORDILEX", "TARGETVDB", "a-rather-long-database-name.vdb");
    char small[8];
    // Seven characters and the terminator fill the eight bytes; cutting the text still counts as
    // success.
    ASSERT_EQ(sGetString_INI(ini, "ORDILEX", "TARGETVDB", small, sizeof small), 0);
    EXPECT_STREQ(small, "a-rathe");
    Destr_INI(ini);
}

TEST(Workspace, SavedValuesReadBackExactly) {
    TempDir dir;
    std::string file = (dir.path / "ws.txt").string();
    h_ini ini = hCreat_INI(nullptr, file.c_str());
    ASSERT_NE(ini, nullptr);
    // The sum is 0.30000000000000004, not 0.3, so a save that wrote too few digits would fail the
    // exact comparison below.
    sSetDouble_INI(ini, "ORDILEX", "LATITUDE", 0.1 + 0.2);
    sSetDouble_INI(ini, "ORDILEX", "DATE", GS_R8DM);
    sSetLong_INI(ini, "ORDILEX", "INSTANCE2", GS_S4DM);
    // Quote, backslash and newline would each break a quoted value on a single line unless the
    // writer escapes them.
    sSetString_INI(ini, "ORDILEX", "VDB", "site \"north\"\\ line\n2.vdb");
    sSetString_INI(ini, "GRIDIMG1", "key with blanks", "");
    ASSERT_EQ(sSave_INI(ini), 0);
    Destr_INI(ini);

    ini = hCreat_INI(nullptr, file.c_str());
    ASSERT_NE(ini, nullptr);
    double d = 0;
    int32_t l = 0;
    char s[64];
    ASSERT_EQ(sGetDouble_INI(ini, "ORDILEX", "LATITUDE", &d), 0);
    EXPECT_EQ(d, 0.1 + 0.2);
    ASSERT_EQ(sGetDouble_INI(ini, "ORDILEX", "DATE", &d), 0);
    EXPECT_EQ(d, GS_R8DM);
    ASSERT_EQ(sGetLong_INI(ini, "ORDILEX", "INSTANCE2", &l), 0);
    EXPECT_EQ(l, GS_S4DM);
    ASSERT_EQ(sGetString_INI(ini, "ORDILEX", "VDB", s, sizeof s), 0);
    EXPECT_STREQ(s, "site \"north\"\\ line\n2.vdb");
    // An empty value still counts as present and returns 0, unlike an absent key.
    EXPECT_EQ(sGetString_INI(ini, "GRIDIMG1", "KEY WITH BLANKS", s, sizeof s), 0);
    Destr_INI(ini);
    // Nothing but the file itself is left beside it.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(Workspace, DamagedFilesAreRefusedNamingTheLine) {
    TempDir dir;
    struct Case { const char* text; const char* expect; };
    // In order: 1.5 is no long, a key stands before any section, a quote is never closed, and
    // "text" is not a value kind.
    const Case cases[] = {
        {"[ORDILEX]\nNCOILS long 1.5\n", "line 2"},
        {"NCOILS long 1\n", "line 1"},
        {"[ORDILEX]\nVDB string \"open\n", "unterminated"},
        {"[ORDILEX]\nVDB text x\n", "unknown value kind"},
    };
    for (const auto& c : cases) {
        std::string file = (dir.path / "bad.txt").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened below.
        std::ofstream(file) << c.text;
        // A new handle for each case makes error 0 the one that this file caused.
        h_ap ap = hCreat_AP("t", "1");
        EXPECT_EQ(hCreat_INI(ap, file.c_str()), nullptr) << c.text;
        char buf[512] = "";
        ASSERT_EQ(sGetErrorText_AP(ap, 0, buf, sizeof buf), 0);
        EXPECT_NE(std::string(buf).find(c.expect), std::string::npos) << buf;
        EXPECT_NE(std::string(buf).find("bad.txt"), std::string::npos) << buf;
        DestrEx_AP(ap);
    }
}

}  // namespace

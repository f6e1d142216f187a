// `vexo run` end to end: workspace persistence across runs, presets, termination by an entry
// point, script errors with their line, nested scripts found in the user's script folders, and
// the handles a script holds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status;
    std::string output;  // standard output and error together
};

class VexoRun : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() /
                   ("vexo_run_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    RunResult vexo(const std::string& args) {
        std::string cmd = "cd '" + dir.string() + "' && '" VEXO_BIN "' run " + args + " 2>&1";
        RunResult r{-1, {}};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
};

TEST_F(VexoRun, WorkspacePersistsAcrossRunsAndPresetsComeFirst) {
    write("count.vx", R"(
local n = sGetLongINI_VXX("ORDILEX", "RUNS") or 0
sSetLongINI_VXX("ORDILEX", "RUNS", n + 1)
print("runs " .. (n + 1) .. " radius " .. tostring(sGetDoubleINI_VXX("ORDILEX", "SEARCHRADIUS")))
print("absent " .. tostring(sGetStringINI_VXX("ORDILEX", "NOSUCHKEY")))
)");
    RunResult a = vexo("./count.vx --workspace ws.txt ORDILEX.SEARCHRADIUS=2.5");
    ASSERT_EQ(a.status, 0) << a.output;
    EXPECT_NE(a.output.find("runs 1 radius 2.5"), std::string::npos) << a.output;
    EXPECT_NE(a.output.find("absent nil"), std::string::npos) << a.output;
    RunResult b = vexo("./count.vx --workspace ws.txt");
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find("runs 2 radius 2.5"), std::string::npos) << b.output;
    RunResult bad = vexo("./count.vx --workspace ws.txt ORDILEX=3");
    EXPECT_EQ(bad.status, 2) << bad.output;
}

TEST_F(VexoRun, AnEntryPointThatTerminatesStopsTheScript) {
    write("stop.vx", R"(
local v = hCreat_VV(GS_DOUBLE, 4)
sSetLongINI_VXX("ORDILEX", "BEFORE", 1)
local a = CreateVV_VA_ODX(v, 0, 2)
sSetLongINI_VXX("ORDILEX", "AFTER", 1)
print("not reached")
)");
    RunResult r = vexo("./stop.vx -w ws.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("not reached"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("CreateVV_VA_ODX: Invalid or missing argument: Number of rows"),
              std::string::npos) << r.output;
    std::ifstream in(dir / "ws.txt");
    std::string ws((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(ws.find("BEFORE"), std::string::npos) << "what was set before the stop is kept";
    EXPECT_EQ(ws.find("AFTER"), std::string::npos);
}

TEST_F(VexoRun, ScriptErrorsNameTheScriptAndLine) {
    write("broken.vx", "local x = 1\nlocal y = nil + x\n");
    RunResult r = vexo("./broken.vx -w ws.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("broken.vx:2:"), std::string::npos) << r.output;
    write("wrongkind.vx", "local v = hCreat_VV(GS_DOUBLE, 1)\nprint(lLen_VA(v))\n");
    r = vexo("./wrongkind.vx -w ws.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("wrongkind.vx:2:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not a array handle"), std::string::npos) << r.output;
}

TEST_F(VexoRun, NestedScriptsAreFoundInTheUserFoldersByName) {
    fs::create_directories(dir / "mine");
    write("mine/inner.vx", R"(
sSetStringINI_VXX("ORDILEX", "INNER", szVXName_VXX())
return 7
)");
    write("outer.vx", R"(
local status, result = sRunVX_VXX("inner.vx")
print("inner " .. status .. " " .. result .. " " .. sGetStringINI_VXX("ORDILEX", "INNER"))
print("after " .. szVXName_VXX())
local s2 = sRunVX_VXX("../outer.vx")
print("path refused " .. s2)
)");
    RunResult r = vexo("./outer.vx -w ws.txt VEXO.SCRIPTDIRS=" + (dir / "mine").string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("inner 0 7 inner.vx"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("after outer.vx"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("path refused 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not a script name"), std::string::npos) << r.output;
}

TEST_F(VexoRun, AnArraysVectorGoesWithTheArray) {
    write("arrays.vx", R"(
local v = hCreat_VV(GS_DOUBLE, 6)
for i = 0, 5 do SetE_VV(v, i, i) end
local a = CreateVV_VA_ODX(v, 3, 2)
local store = hGetVV_VA(a)
print("first row " .. GetE_VV(store, 0) .. " " .. GetE_VV(store, 1))
Destr_VA(a)
print(pcall(Len_VV, store))
)");
    RunResult r = vexo("./arrays.vx -w ws.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("first row 0.0 3.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("false"), std::string::npos) << r.output;
}

TEST_F(VexoRun, TheWorkflowExampleRuns) {
    RunResult r = vexo("odxworkflow.vx -w ws.txt ORDILEX.SEARCHRADIUS=1.5");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("search radius 1.50 m"), std::string::npos) << r.output;
}

}  // namespace

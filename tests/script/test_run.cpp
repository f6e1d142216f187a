// `vexo run` end to end: workspace persistence across runs, presets, termination by an entry
// point, script errors with their line, nested scripts found in the user's script folders, and
// the handles a script holds.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunResult {
    // Exit code of the run; stays -1 when the shell could not be started or the process ended
    // without a normal exit.
    int status;
    std::string output;  // standard output and error together
};

class VexoRun : public ::testing::Test {
protected:
    // Process id and test name together keep the folders apart, so tests running side by side
    // never share a ws.txt or a script.
    fs::path dir = fs::temp_directory_path() /
                   ("vexo_run_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    // Runs in the test's folder, which is why "./count.vx" and "ws.txt" resolve there. `args` goes
    // to the shell unquoted and is split at blanks, so one string carries several arguments.
    RunResult vexo(const std::string& args) {
        std::string cmd = "cd '" + dir.string() + "' && '" VEXO_BIN "' run " + args + " 2>&1";
        RunResult r{-1, {}};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
        // The stream has been read to its end by now, so the child is not cut off while still
        // writing; pclose then gives a wait status that must be unpacked for the exit code.
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
};

TEST_F(VexoRun, WorkspacePersistsAcrossRunsAndPresetsComeFirst) {
    // A missing key reads as nil, hence the `or 0`: the first run stores 0 + 1 = 1, the second
    // reads that 1 back and stores 2.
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
    // No preset this time: the radius of 2.5 can only come from ws.txt, where the first run left
    // it.
    RunResult b = vexo("./count.vx --workspace ws.txt");
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find("runs 2 radius 2.5"), std::string::npos) << b.output;
    // A preset without the dot between group and key is refused with status 2, distinct from the 1
    // of a script that fails.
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
    // The workspace is searched as plain text, so the check relies on key names only and not on
    // the layout of the file.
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
    // A vector handle passed where an array is wanted must raise a script error carrying the line
    // of the call, here 2.
    write("wrongkind.vx", "local v = hCreat_VV(GS_DOUBLE, 1)\nprint(lLen_VA(v))\n");
    r = vexo("./wrongkind.vx -w ws.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("wrongkind.vx:2:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not a array handle"), std::string::npos) << r.output;
}

TEST_F(VexoRun, NestedScriptsAreFoundInTheUserFoldersByName) {
    fs::create_directories(dir / "mine");
    // The inner script hands back two things by different routes: its name through the workspace
    // it shares with the caller, and 7 as its return value, which arrives as `result` beside a
    // status of 0.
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
    // Seen from the folder "mine", "../outer.vx" does exist, so the refusal is about the path and
    // not about a missing file. It reaches the caller as status 1 and lets the outer script finish
    // with 0.
    RunResult r = vexo("./outer.vx -w ws.txt VEXO.SCRIPTDIRS=" + (dir / "mine").string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("inner 0 7 inner.vx"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("after outer.vx"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("path refused 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not a script name"), std::string::npos) << r.output;
}

TEST_F(VexoRun, AnArraysVectorGoesWithTheArray) {
    // The vector 0..5 fills three rows by two columns column by column, so row 0 takes elements 0
    // and 3, which lie side by side in the array's own vector. After Destr_VA that vector's handle
    // must be dead; pcall turns the error into a printed "false" so that the run still ends with
    // 0.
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

TEST_F(VexoRun, RequireLoadsNothingFromTheWorkingFolder) {
    write("evil.lua", "print('loaded from the working folder') return {}\n");
    write("evil.so", "not a library\n");
    write("paths.vx", R"(
print("path " .. package.path)
print("cpath " .. package.cpath)
print(pcall(require, "evil"))
)");
    RunResult r = vexo("./paths.vx -w ws.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("loaded from the working folder"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("module 'evil' not found"), std::string::npos) << r.output;
    // The error of a failed require lists the files it tried, so this also shows that neither
    // evil.lua nor evil.so was looked for here.
    EXPECT_EQ(r.output.find("./evil"), std::string::npos) << r.output;
    // Every folder searched is absolute; C modules come from the host's library folder alone.
    const std::string lines = "\n" + r.output;
    // The newline before the key keeps "path " from matching inside "cpath ", and the one put in
    // front of the output lets the very first line match too.
    for (const char* key : {"path ", "cpath "}) {
        const size_t at = lines.find(std::string("\n") + key);
        ASSERT_NE(at, std::string::npos) << r.output;
        std::string entries = lines.substr(at + 1 + std::strlen(key));
        entries = entries.substr(0, entries.find('\n'));
        size_t count = 0;
        // Splits at semicolons: for "/a;/b" b goes 0, 3, 6 and count ends at 2. The <= also visits
        // an empty last entry, which then fails the slash check.
        for (size_t b = 0; b <= entries.size(); ++count) {
            const size_t e = std::min(entries.find(';', b), entries.size());
            EXPECT_EQ(entries[b], '/') << key << entries;
            b = e + 1;
        }
        if (std::string(key) == "cpath ") {
            EXPECT_EQ(count, 1u) << entries;
            EXPECT_NE(entries.find("/lua/?.so"), std::string::npos) << entries;
        }
    }
}

// Ctrl-C stops a script that never ends, cleanly: the run fails with a message that names the
// script and its line, and the workspace keeps what the script set.
TEST_F(VexoRun, CtrlCStopsARunawayScript) {
    write("loop.vx", R"(sSetLongINI_VXX("ORDILEX", "BEFORE", 1)
print("started") io.stdout:flush()
while true do end
)");
    // Forked by hand because the signal needs the child's process id, which popen does not give.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execl(VEXO_BIN, VEXO_BIN, "run", "./loop.vx", "-w", "ws.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held a write end, reading would never see the end of the output.
    close(out[1]);
    // Reads what the child writes until `until` appears or the pipe closes. A child that never
    // stops is killed after a generous wait, so that the test fails instead of hanging.
    std::string text;
    auto read_until = [&](const std::string& until) {
        pollfd p{out[0], POLLIN, 0};
        char buf[512];
        while (text.find(until) == std::string::npos && poll(&p, 1, 60000) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) return;
            text.append(buf, size_t(n));
        }
    };
    // Interrupting only after this line ensures that the script is already running.
    read_until("started\n");
    ASSERT_NE(text.find("started"), std::string::npos) << text;
    ASSERT_EQ(kill(pid, SIGINT), 0);
    read_until("\n\x01");  // everything, up to the end of the output
    close(out[0]);
    int status = 0;
    // A result of 0 means the child is still running. If this call has already collected it, the
    // next waitpid fails and leaves `status` as it is.
    if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the script did not stop: " << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("loop.vx:3: the script was stopped by Ctrl-C"), std::string::npos) << text;
    std::ifstream in(dir / "ws.txt");
    std::string ws((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(ws.find("BEFORE"), std::string::npos) << ws;
}

TEST_F(VexoRun, TheWorkflowExampleRuns) {
    // The script is not written to the test's folder, so vexo has to find it by its bare name.
    RunResult r = vexo("odxworkflow.vx -w ws.txt ORDILEX.SEARCHRADIUS=1.5");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("search radius 1.50 m"), std::string::npos) << r.output;
}

}  // namespace

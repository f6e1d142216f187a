// Fixture of the end-to-end tests: runs the vexo program in a fresh folder with its standard output
// and standard error kept apart, optionally as another user, and looks at the files it leaves.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vexo-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ::chmod(dir.c_str(), 0755);  // readable by the other user of the read-only tests
    }
    void TearDown() override {
        chmod_all(0755);
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir))
            out.insert(e.path().filename().string());
        return out;
    }
    void chmod_all(mode_t folder) const { ::chmod(dir.c_str(), folder); }

    // Starts `vexo ARGS...` in the test folder; output goes to files of the folder's parent so
    // that the folder holds only what the program writes. `uid` >= 0 runs it as that user.
    pid_t start(const std::vector<std::string>& args, int uid = -1) {
        pid_t pid = fork();
        if (pid != 0) return pid;
        int out = ::open((dir + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open((dir + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(VEXO_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VEXO_BIN, argv.data());
        _exit(127);
    }
    Outcome finish(pid_t pid) {
        Outcome r;
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        r.out = slurp(dir + ".out");
        r.err = slurp(dir + ".err");
        std::filesystem::remove(dir + ".out");
        std::filesystem::remove(dir + ".err");
        return r;
    }
    Outcome vexo(const std::vector<std::string>& args, int uid = -1) {
        return finish(start(args, uid));
    }

    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::string dir;
};

// Prints a run for failure messages.
inline std::ostream& operator<<(std::ostream& os, const Outcome& r) {
    return os << "status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

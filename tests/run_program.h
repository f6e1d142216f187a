// Running a program of the build (the vexo command line) from a test: its exit status and what
// it wrote to its standard output and error streams.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit normally or could not start
    std::string output;
};

// Runs the shell command `command` in folder `dir`.
inline ProgramRun RunProgram(const std::string& dir, const std::string& command) {
    ProgramRun r;
    FILE* p = popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Child processes for the end-to-end tests: a program run with extra environment, its output read
// line by line (with a generous limit on how long to wait for a line, so that a hung child fails
// the test instead of hanging it).
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class Child {
public:
    // Starts `argv` with `set` ("NAME=VALUE") added to and `unset` removed from the environment;
    // its standard error goes to the same pipe as its output when `with_errors`.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& set = {},
          const std::vector<std::string>& unset = {}, bool with_errors = false) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (with_errors) dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            for (const auto& n : unset) unsetenv(n.c_str());
            for (const auto& kv : set) putenv(strdup(kv.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output, or "" when the child ended or wrote nothing for `wait_s` seconds.
    std::string line(int wait_s = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char buf[4096];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    // Everything the child writes until it ends.
    std::string rest() {
        std::string out = buffer_;
        buffer_.clear();
        char buf[4096];
        for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Waits for the child to end; its exit status (-1 when it did not exit normally).
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return pid_ > 0 && out_ >= 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

// Runs a program to its end; its output and errors.
inline std::string run_program(const std::vector<std::string>& argv,
                               const std::vector<std::string>& set = {},
                               const std::vector<std::string>& unset = {}, int* status = nullptr) {
    Child c(argv, set, unset, true);
    const std::string out = c.rest();
    const int rc = c.wait();
    if (status) *status = rc;
    return out;
}

// Temporary files beside a database, their clean-up after killed programs, and the facts about a
// file that decide how it is opened.
#include "vexo/core/database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vexo::db {
namespace {

// This host's name as it appears in temporary names: letters, digits, "." and "-" only.
const std::string& host_tag() {
    static const std::string tag = [] {
        char buf[256] = "";
        if (::gethostname(buf, sizeof buf - 1) != 0 || !*buf) std::strcpy(buf, "localhost");
        std::string t;
        for (const char* p = buf; *p && t.size() < 64; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            t += std::isalnum(c) || c == '.' || c == '-' ? static_cast<char>(c) : '_';
        }
        return t;
    }();
    return tag;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 18 &&
           s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in `rest` = "HOST-PID-N..." when HOST is this host, else 0. What follows N (a
// "-journal" suffix, or a temporary name of its own such as ".new-HOST-PID-N") belongs to the same
// leftover.
long pid_of_leftover(std::string_view rest) {
    const std::string host = host_tag() + "-";
    if (rest.substr(0, host.size()) != host) return 0;
    rest.remove_prefix(host.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash))) return 0;
    std::string_view n = rest.substr(dash + 1);
    size_t end = n.find_first_not_of("0123456789");
    if (end == 0 || (end != std::string_view::npos && n[end] != '-' && n[end] != '.')) return 0;
    return std::atol(std::string(rest.substr(0, dash)).c_str());
}

bool process_gone(long pid) {
    return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

bool non_empty_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string temporary_name(const std::string& target, const char* tag) {
    static std::atomic<unsigned> counter{0};
    return target + "." + tag + "-" + host_tag() + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

void remove_stale_temporaries(const std::string& target, const char* tag) {
    const std::string prefix = base_of(target) + "." + tag + "-";
    const std::string folder = folder_of(target);
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        if (process_gone(pid_of_leftover(name.substr(prefix.size()))))
            ::unlink((folder + "/" + std::string(name)).c_str());
    }
    ::closedir(d);
}

void remove_database_files(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

bool rename_durably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    int dfd = ::open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool fully_written(const std::string& path) { return !non_empty_file(path + "-wal"); }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool looks_like_database(const std::string& path) {
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[16];
    bool db = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
              std::memcmp(head, magic, sizeof magic) == 0;
    ::close(fd);
    return db;
}

FileAccess file_access(const std::string& path) {
    FileAccess a;
    struct statvfs fs {};
    a.read_only_media = ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
    a.may_write = !a.read_only_media && ::access(path.c_str(), W_OK) == 0 &&
                  ::access(folder_of(path).c_str(), W_OK | X_OK) == 0;
    // Bytes 18 and 19 of the header are the read and write format versions: 2 for WAL. Only a
    // file that cannot be written needs them (to choose how to read it): closing a descriptor of
    // the file drops every lock this process holds on it, those of its open handles too, and
    // another program closing the file then takes it for unused and deletes the log that holds
    // those handles' commits.
    int fd = a.may_write ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char head[20];
        a.wal_header = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                       (head[18] == 2 || head[19] == 2);
        ::close(fd);
    }
    a.hot_journal = non_empty_file(path + "-journal");
    a.wal_file = non_empty_file(path + "-wal");
    a.wal_exists = ::access((path + "-wal").c_str(), F_OK) == 0;
    a.shm_exists = ::access((path + "-shm").c_str(), F_OK) == 0;
    return a;
}

std::string sqlite_uri(const std::string& path, const std::string& query) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/._-~", c)) {
            uri += static_cast<char>(c);
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            uri += esc;
        }
    }
    return query.empty() ? uri : uri + "?" + query;
}

}  // namespace vexo::db

// Files, folders, the host's file search, dates and times, assertions, the resource context.
#include "host/sys.h"

#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/core/bounded_text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vexo {

// Asks the dynamic loader which binary holds this function's own address, then resolves symbolic
// links, so the result is the folder of the real file. Falls back to the current directory when
// either step fails.
std::string library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&library_dir), &info) && info.dli_fname) {
        std::error_code ec;
        fs::path p = fs::canonical(info.dli_fname, ec);
        if (!ec) return p.parent_path().string();
    }
    return ".";
}

// A non-empty VEXO_SHARE_DIR wins. Otherwise the folder is found relative to the library:
// /opt/v/lib gives /opt/v/lib/../share/vexo, normalised to /opt/v/share/vexo.
std::string share_dir() {
    if (const char* env = std::getenv("VEXO_SHARE_DIR"); env && *env) return env;
    return (fs::path(library_dir()) / ".." / "share" / "vexo").lexically_normal().string();
}

// The order of the result is the search order of find_file. An unknown kind gives an empty list,
// which find_file turns into "not found" and sGetDir_SYS into an error.
std::vector<std::string> search_dirs(int kind, const std::vector<std::string>& user_dirs) {
    std::vector<std::string> dirs;
    switch (kind) {
    case SYS_DIR_DATA: dirs.push_back(share_dir() + "/data"); break;
    case SYS_DIR_HELP: dirs.push_back(share_dir() + "/data/help"); break;
    case SYS_DIR_LIBRARY: dirs.push_back(library_dir()); break;
    case SYS_DIR_SCRIPT:
        // The shared scripts come before the user's folders, so on equal names find_file returns
        // the shared one.
        dirs.push_back(share_dir() + "/scripts");
        for (const auto& d : user_dirs)
            if (!d.empty()) dirs.push_back(d);
        break;
    default: break;
    }
    return dirs;
}

// Without a slash, "." or "..", a name joined to a search folder stays directly inside it. An
// embedded NUL is refused because system calls would end the name there.
bool is_bare_file_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name.find('\0') == std::string::npos;
}

std::string find_file(const std::string& name, int kind, const std::vector<std::string>& user_dirs) {
    if (!is_bare_file_name(name)) return {};
    for (const auto& d : search_dirs(kind, user_dirs)) {
        std::error_code ec;
        fs::path p = fs::path(d) / name;
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

// Writes a temporary file beside the target, then renames it over the target. Both lie in one
// folder, so the rename replaces the old content in one step, and a failed write leaves the target
// as it was.
bool write_file_atomically(const std::string& file, const std::string& text, std::string* error,
                           bool durable) {
    std::string tmp = file + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write() may take fewer bytes than asked, so `done` moves on by what was accepted; an
    // interrupted call is simply repeated.
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename does, or a crash could leave the new name on
    // incomplete content.
    ok = ok && (!durable || ::fsync(fd) == 0);
    // close() stands on the left so that the descriptor is closed even when an earlier step
    // failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        if (error) *error = "cannot write " + file + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (!durable) return true;
    // Make the rename itself durable.
    std::string dir = fs::path(file).parent_path().string();
    // A file given without a folder, such as "a.txt", has an empty parent path, which here means
    // the current directory.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace vexo

int16_t sFileExist_SYS(const char* file) {
    std::error_code ec;
    // The error_code overload reports failures without throwing; a path that cannot be examined
    // counts as absent, and so does a folder.
    return file && *file && fs::is_regular_file(file, ec) ? 1 : 0;
}

int16_t sDirExist_SYS(const char* dir) {
    std::error_code ec;
    return dir && *dir && fs::is_directory(dir, ec) ? 1 : 0;
}

void Del_SYS(const char* file) {
    if (file && *file) ::unlink(file);
}

// Returns 0 on success and 1 on failure; an existing target file is overwritten.
int16_t sCopyFile_SYS(const char* from, const char* to) {
    if (!from || !to) return 1;
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec ? 1 : 0;
}

void MakeDir_SYS(const char* dir) {
    if (!dir || !*dir) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
}

int16_t sGetWorkDir_SYS(char* dir, int32_t size) {
    std::error_code ec;
    std::string d = fs::current_path(ec).string();
    if (ec) return 1;
    // Callers get a path they can append a file name to. The root "/" already ends in a slash and
    // is left alone.
    if (d.empty() || d.back() != '/') d += '/';
    return vexo::copy_bounded(d, dir, size) ? 0 : 1;
}

int16_t sFindFile_SYS(const char* name, int32_t kind, char* path, int32_t size) {
    if (!name) return 1;
    std::string p = vexo::find_file(name, kind, vexo::current_user_script_dirs());
    if (p.empty()) return 1;
    return vexo::copy_bounded(p, path, size) ? 0 : 1;
}

int16_t sGetDir_SYS(int32_t kind, char* dir, int32_t size) {
    // No user folders are passed, so for scripts this yields the shared folder.
    auto dirs = vexo::search_dirs(kind);
    if (dirs.empty()) return 1;
    return vexo::copy_bounded(dirs.front() + "/", dir, size) ? 0 : 1;
}

// --- Dates ----------------------------------------------------------------------------------
namespace {
// By the Gregorian rule 2024 and 2000 are leap years, while 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, as it indexes the table; dDateValue_SYS tests the month before it calls
// this.
int days_in_month(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}
// localtime_r fills the caller's own struct, so threads do not share localtime's static buffer.
std::tm local_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

// Encodes a date as the year plus the share of the year gone by at the start of the day. 1 January
// is the whole number itself; 1 March 2023 is day 60, so 2023 + 59/365, about 2023.1616. Dates
// that do not exist give GS_R8DM.
double dDateValue_SYS(int32_t year, int32_t month, int32_t day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month))
        return GS_R8DM;
    int doy = day;
    for (int m = 1; m < month; ++m) doy += days_in_month(year, m);
    return year + (doy - 1) / (leap(year) ? 366.0 : 365.0);
}

// Reverses dDateValue_SYS. For 2023.1616 the fraction times 365 rounds to 59, so the day of the
// year is 60; taking off 31 and 28 leaves 1 in month 3, which is 1 March. Each output pointer may
// be null.
int16_t sBreakDate_SYS(double date, int32_t* year, int32_t* month, int32_t* day) {
    if (date == GS_R8DM || !std::isfinite(date) || date < 1.0 || date >= 10000.0) return 1;
    int y = static_cast<int>(std::floor(date));
    int ndays = leap(y) ? 366 : 365;
    // Round to the nearest day so that a value made by dDateValue_SYS breaks back exactly.
    int doy = static_cast<int>(std::floor((date - y) * ndays + 0.5)) + 1;
    // Rounding can pass the year's end: 2023.999 gives 364.6, rounded to 365, hence day 366 of
    // 365. It is held at 31 December, which also keeps the month loop within the table.
    if (doy > ndays) doy = ndays;
    int m = 1;
    while (doy > days_in_month(y, m)) doy -= days_in_month(y, m++);
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = doy;
    return 0;
}

double dDate_SYS() {
    std::tm tm = local_now();
    return dDateValue_SYS(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

double dTime_SYS() {
    std::tm tm = local_now();
    // Decimal hours: 13:30:00 gives 13.5.
    return tm.tm_hour + tm.tm_min / 60.0 + tm.tm_sec / 3600.0;
}

void DateTimeString_SYS(char* text, int32_t size) {
    if (!text || size < 1) return;
    std::tm tm = local_now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    vexo::copy_bounded(buf, text, size);
}

// --- Modes, assertions, resource context ----------------------------------------------------
namespace {
// Counted for the whole process, from whichever thread fails an assertion, hence atomic; the
// resource handle below is separate for each thread.
std::atomic<int32_t> g_assert_count{0};
thread_local void* t_resource_handle = nullptr;
}  // namespace

bool bTestingSystemMode_SYS() {
    // Read on each call, so a change to the environment takes effect without a restart.
    const char* env = std::getenv("VEXO_TESTING_SYSTEM");
    return env && env[0] == '1';
}

// A failed assertion is counted and printed, and execution goes on; callers must not rely on it to
// stop them.
void Assert_SYS(bool condition, const char* text, const char* file, int32_t line) {
    if (condition) return;
    ++g_assert_count;
    std::fprintf(stderr, "vexo: assertion failed: %s (%s:%d)\n", text ? text : "?",
                 file ? file : "?", static_cast<int>(line));
}

int32_t lAssertCount_SYS() { return g_assert_count.load(); }

void* hGetResourceHandle_SYS() { return t_resource_handle; }
// Returns the handle it replaces so that the caller can put it back afterwards.
void* SetResourceHandle_SYS(void* handle) {
    void* old = t_resource_handle;
    t_resource_handle = handle;
    return old;
}

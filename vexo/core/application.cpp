/*
 * Keeps the state of a host session and offers it through the C functions at the end. Parameters
 * set beforehand are collected and attached to the next error registered; texts are built only
 * when asked for, from the error's number, file and parameters. Memory blocks are tracked in a map
 * by address, with size and tag. Progress calls store the new state and then draw it or hand it to
 * a listener, while Ctrl-C sets a stop flag that is shared by all applications of the process and
 * that the work has to poll.
 */
#include "vexo/core/application.h"

#include "host/ap.h"
#include "vexo/core/error_texts.h"
#include "vexo/core/printable_text.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vexo {

MemoryManager::~MemoryManager() {
#ifndef NDEBUG
    // Debug builds name what was never freed, by the tag of the routine that allocated it.
    for (auto& [tag, bytes] : outstanding())
        std::fprintf(stderr, "vexo: memory not freed: %lld bytes allocated by %s\n",
                     static_cast<long long>(bytes), tag.empty() ? "(no tag)" : tag.c_str());
#endif
    for (auto& [p, b] : blocks_) std::free(p);
}

// Blocks come back zeroed. A size of 0 still allocates one byte, so null means failure, but it is
// recorded as 0 bytes.
void* MemoryManager::alloc(int64_t size, const char* tag) {
    if (size < 0) return nullptr;
    void* p = std::calloc(1, static_cast<size_t>(size ? size : 1));
    if (!p) return nullptr;
    std::lock_guard lock(mutex_);
    blocks_[p] = Block{size, tag ? tag : ""};
    return p;
}

void* MemoryManager::realloc(void* block, int64_t size, const char* tag) {
    // Delegated before the lock is taken, since alloc locks the same mutex and it is not
    // recursive.
    if (!block) return alloc(size, tag);
    if (size < 0) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(block);
    // A pointer this manager did not hand out is left alone and gives null.
    if (it == blocks_.end()) return nullptr;
    int64_t old = it->second.size;
    void* p = std::realloc(block, static_cast<size_t>(size ? size : 1));
    // On failure the old block is still valid and still recorded, so the caller keeps owning it.
    if (!p) return nullptr;
    // Keeps the promise of alloc that fresh bytes are zero: growing from 16 to 24 bytes clears
    // bytes 16 to 23.
    if (size > old) std::memset(static_cast<char*>(p) + old, 0, static_cast<size_t>(size - old));
    blocks_.erase(it);
    blocks_[p] = Block{size, tag ? tag : ""};
    return p;
}

void MemoryManager::free(void* block) {
    if (!block) return;
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(block);
    // The map is consulted before the block is released, so an address it does not hold is
    // ignored.
    if (it == blocks_.end()) return;
    std::free(block);
    blocks_.erase(it);
}

std::map<std::string, int64_t> MemoryManager::outstanding() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int64_t> out;
    for (auto& [p, b] : blocks_) out[b.tag] += b.size;
    return out;
}

Application::Application(std::string name, std::string version)
    : name_(std::move(name)), version_(std::move(version)), memory_(this) {}

// Setting a name twice before the error is registered replaces the text instead of adding a second
// parameter.
void Application::set_param(const std::string& name, const std::string& text) {
    for (auto& p : pending_params_)
        if (p.first == name) { p.second = text; return; }
    pending_params_.emplace_back(name, text);
}

void Application::register_error(int32_t number, int16_t file, const char* function) {
    RegisteredError e;
    e.number = number;
    e.file = file;
    e.function = function ? function : "";
    e.params = std::move(pending_params_);
    // A moved-from vector has no specified content; clearing it makes sure the next error starts
    // without parameters.
    pending_params_.clear();
    errors_.push_back(std::move(e));
}

// Numbers start at 1 because 0 marks a host error. A name already known gets its old number back,
// so numbers stay valid for errors registered earlier.
int16_t Application::error_file(const std::string& file_name) {
    for (size_t i = 0; i < error_files_.size(); ++i)
        if (error_files_[i] == file_name) return static_cast<int16_t>(i + 1);
    error_files_.push_back(file_name);
    return static_cast<int16_t>(error_files_.size());
}

std::string Application::error_file_name(int16_t file) const {
    if (file < 1 || static_cast<size_t>(file) > error_files_.size()) return {};
    return error_files_[static_cast<size_t>(file - 1)];
}

void Application::clear_errors_to(size_t keep) {
    // Only shortens the list, dropping the newest errors: keep = 2 of 5 leaves the two oldest.
    if (keep < errors_.size()) errors_.resize(keep);
}

void Application::append_errors(const Application& other) {
    // Each error is copied because its file number may change: file 1 of `other` can be file 2
    // here, so the number is translated through the file name.
    for (RegisteredError e : other.errors_) {
        if (e.file != 0) e.file = error_file(other.error_file_name(e.file));
        errors_.push_back(std::move(e));
    }
}

void Application::append_errors(std::vector<RegisteredError> errors) {
    for (RegisteredError& e : errors) errors_.push_back(std::move(e));
}

std::string Application::error_text(const RegisteredError& e) const {
    std::string text = e.file == 0 ? host_error_text(e.number)
                                   : user_error_text(error_file_name(e.file), e.number);
    // Substitute %1, %2, ... (longest names first so that %10 is not taken for %1).
    auto params = e.params;
    std::sort(params.begin(), params.end(),
              [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
    for (auto& [name, value] : params) {
        if (name.empty()) continue;
        std::string out;
        size_t pos = 0, hit;
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder does not cause an endless loop.
        while ((hit = text.find(name, pos)) != std::string::npos) {
            out.append(text, pos, hit - pos);
            out += printable(value);  // parameters quote outside input
            pos = hit + name.size();
        }
        out.append(text, pos, std::string::npos);
        text = std::move(out);
    }
    // A parameter the text does not use is dropped; a placeholder without a parameter too.
    for (char d = '9'; d >= '1'; --d) {
        std::string ph = std::string("%") + d;
        for (size_t p; (p = text.find(ph)) != std::string::npos;) text.erase(p, 2);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return (e.function.empty() ? std::string() : e.function + ": ") + text;
}

// --- Progress on the terminal ---------------------------------------------------------------
namespace {

// Of a type that a signal handler may write while normal code reads it.
volatile std::sig_atomic_t g_stop_requested = 0;
struct sigaction g_old_sigint;
int g_handler_users = 0;

// The first Ctrl-C does no more than set the flag, because little else is allowed inside a signal
// handler.
void on_sigint(int) {
    if (g_stop_requested) {
        // A second Ctrl-C while the first is not yet noticed: stop the process the usual way.
        sigaction(SIGINT, &g_old_sigint, nullptr);
        // SIGINT is blocked while its handler runs, so this signal is delivered after the return,
        // by then to the restored earlier action.
        std::raise(SIGINT);
        return;
    }
    g_stop_requested = 1;
}

// Counts the applications with progress on. Only the first one saves the previous action; saving
// again would store on_sigint itself as the action to restore.
void install_stop_handler() {
    if (g_handler_users++ > 0) return;
    struct sigaction sa{};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_old_sigint);
}

void remove_stop_handler() {
    // The earlier action comes back when the last user leaves.
    if (g_handler_users == 0 || --g_handler_users > 0) return;
    sigaction(SIGINT, &g_old_sigint, nullptr);
}

}  // namespace

void Application::progress_switch(bool on) {
    // Repeated calls with the same state are ignored, which keeps the count of handler users
    // balanced.
    if (on == progress_on) return;
    progress_on = on;
    if (on) {
        // A stop request left from earlier work must not end the new work at once.
        g_stop_requested = 0;
        install_stop_handler();
        drawn_percent_ = -1;
        drawn_name_.clear();
    } else {
        remove_stop_handler();
        // The bar is redrawn on one line with no line feed, so later output would otherwise
        // continue behind it.
        if (bar_open_) std::fputc('\n', stderr);
        bar_open_ = false;
        if (progress_listener) progress_listener(*this);
    }
}

bool Application::stop_requested() const { return g_stop_requested != 0; }

void Application::progress_draw() {
    if (!progress_on) return;
    if (progress_listener) {
        progress_listener(*this);
        return;
    }
    if (quiet_progress) return;
    bool tty = ::isatty(STDERR_FILENO) == 1;
    if (!tty) {
        // A log gets one line per step, not a bar.
        if (progress_name != drawn_name_ && !progress_name.empty())
            std::fprintf(stderr, "%s\n", progress_name.c_str());
        drawn_name_ = progress_name;
        return;
    }
    // Redraws only on a visible change, which keeps frequent updates cheap.
    if (progress_percent == drawn_percent_ && progress_name == drawn_name_) return;
    drawn_percent_ = progress_percent;
    drawn_name_ = progress_name;
    constexpr int kWidth = 30;
    // Integer division rounds down: 50 percent fills 15 of 30 places, 7 percent fills 2. The
    // percentage has to be within 0 to 100, as the update functions clamp it, or a length below
    // would be negative.
    int filled = progress_percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%-40.40s [%s] %3d%%", progress_name.c_str(), bar.c_str(),
                 progress_percent);
    std::fflush(stderr);
    bar_open_ = true;
}

Application* app_of(h_ap ap) { return reinterpret_cast<Application*>(ap); }
h_ap handle_of(Application* app) { return reinterpret_cast<h_ap>(app); }

}  // namespace vexo

using vexo::app_of;

h_ap hCreat_AP(const char* name, const char* version) {
    auto* app = new (std::nothrow) vexo::Application(name ? name : "", version ? version : "");
    return vexo::handle_of(app);
}

void DestrEx_AP(h_ap ap) {
    // Switching progress off first gives up this application's use of the Ctrl-C handler and ends
    // an open bar line.
    if (auto* a = app_of(ap)) a->progress_switch(false);
    delete app_of(ap);
}

void SetParmS_AP(h_ap ap, const char* name, const char* text) {
    if (auto* a = app_of(ap); a && name) a->set_param(name, text ? text : "");
}
void SetParmI_AP(h_ap ap, const char* name, int16_t value) {
    if (auto* a = app_of(ap); a && name) a->set_param(name, std::to_string(value));
}
void SetParmL_AP(h_ap ap, const char* name, int32_t value) {
    if (auto* a = app_of(ap); a && name) a->set_param(name, std::to_string(value));
}
void RegistErr_AP(h_ap ap, int32_t number, const char* function) {
    if (auto* a = app_of(ap)) a->register_error(number, 0, function);
}
int16_t sErrorFile_AP(h_ap ap, const char* file_name) {
    auto* a = app_of(ap);
    return a && file_name ? a->error_file(file_name) : 0;
}
void RegistUserErr_AP(h_ap ap, int32_t number, int16_t file, const char* function) {
    if (auto* a = app_of(ap)) a->register_error(number, file, function);
}
int16_t sNumErrors_AP(h_ap ap) {
    auto* a = app_of(ap);
    // The count is capped at 32767, the largest value the return type holds.
    return a ? static_cast<int16_t>(std::min<size_t>(a->errors().size(), INT16_MAX)) : 0;
}
int16_t sMoveErrors_AP(h_ap from, h_ap to) {
    auto *a = app_of(from), *b = app_of(to);
    // Moving to the same application has to be a no-op, as the list would be appended to itself
    // and then cleared.
    if (!a || !b || a == b) return 0;
    b->append_errors(*a);
    a->clear_errors_to(0);
    return 0;
}
namespace {
// Writes a 4-byte length in the machine's byte order and then the bytes without a terminator;
// get_text reads the same form.
void put_text(std::string& out, const std::string& t) {
    const uint32_t n = static_cast<uint32_t>(t.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += t;
}
bool get_text(const char*& p, const char* end, std::string& t) {
    uint32_t n = 0;
    if (end - p < static_cast<ptrdiff_t>(sizeof n)) return false;
    std::memcpy(&n, p, sizeof n);
    p += sizeof n;
    // Compares with the bytes left instead of forming p + n, which a large length could carry past
    // the buffer. With 3 bytes left, a length of 5 is refused.
    if (end - p < static_cast<ptrdiff_t>(n)) return false;
    t.assign(p, n);
    p += n;
    return true;
}
}  // namespace

// Returns the size needed even if the buffer is null or too small, and then writes nothing; a
// caller can ask for the size first and pack in a second call.
int64_t lPackErrors_AP(h_ap ap, void* buffer, int64_t size) {
    auto* a = app_of(ap);
    if (!a) return 0;
    std::string out;
    for (const auto& e : a->errors()) {
        put_text(out, std::to_string(e.number));
        // Files travel by name, since their numbers mean something only within one application.
        put_text(out, a->error_file_name(e.file));
        put_text(out, e.function);
        put_text(out, std::to_string(e.params.size()));
        for (const auto& [name, value] : e.params) put_text(out, name), put_text(out, value);
    }
    if (buffer && size >= static_cast<int64_t>(out.size())) std::memcpy(buffer, out.data(), out.size());
    return static_cast<int64_t>(out.size());
}

int16_t sUnpackErrors_AP(h_ap ap, const void* data, int64_t bytes) {
    auto* a = app_of(ap);
    if (!a || (bytes > 0 && !data) || bytes < 0) return 1;
    const char* p = static_cast<const char*>(data);
    const char* end = p + bytes;
    std::vector<vexo::RegisteredError> read;
    while (p < end) {
        vexo::RegisteredError e;
        std::string number, file, count;
        if (!get_text(p, end, number) || !get_text(p, end, file) || !get_text(p, end, e.function) ||
            !get_text(p, end, count))
            return 1;
        e.number = std::atoi(number.c_str());
        e.file = file.empty() ? 0 : a->error_file(file);
        for (int k = std::atoi(count.c_str()); k > 0; --k) {
            std::pair<std::string, std::string> param;
            if (!get_text(p, end, param.first) || !get_text(p, end, param.second)) return 1;
            e.params.push_back(std::move(param));
        }
        read.push_back(std::move(e));
    }
    // Errors are appended only after the whole buffer was read, so a truncated one adds none of
    // them.
    a->append_errors(read);
    return 0;
}

int16_t sClearErrTo_AP(h_ap ap, int16_t keep) {
    if (auto* a = app_of(ap)) a->clear_errors_to(keep < 0 ? 0 : static_cast<size_t>(keep));
    return 0;
}
int16_t sGetErrorText_AP(h_ap ap, int16_t index, char* buffer, int32_t size) {
    auto* a = app_of(ap);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->errors().size() || !buffer || size < 1)
        return 1;
    std::string t = a->error_text(a->errors()[static_cast<size_t>(index)]);
    // Longer text is cut to leave room for the terminator: a size of 10 holds 9 bytes, a size of 1
    // gives an empty string.
    size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
    return 0;
}
int32_t lGetErrorNumber_AP(h_ap ap, int16_t index, int16_t* file) {
    auto* a = app_of(ap);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->errors().size()) return 0;
    const auto& e = a->errors()[static_cast<size_t>(index)];
    if (file) *file = e.file;
    return e.number;
}

int16_t sProgress_AP(h_ap ap, int16_t on) {
    if (auto* a = app_of(ap)) a->progress_switch(on != 0);
    return 0;
}
void ProgName__AP(h_ap ap, const char* text) {
    if (auto* a = app_of(ap)) {
        a->progress_name = text ? text : "";
        a->progress_draw();
    }
}
void ProgUpdate__AP(h_ap ap, int32_t percent) {
    if (auto* a = app_of(ap)) {
        a->progress_percent = std::clamp(percent, 0, 100);
        // Zeroing both tells a listener that this percentage does not come from an item count.
        a->progress_item = a->progress_items = 0;
        a->progress_draw();
    }
}
void ProgUpdateL__AP(h_ap ap, int32_t i, int32_t n) {
    if (auto* a = app_of(ap); a && n > 0) {
        // Multiplied in 64 bits, since 100 * i exceeds 32 bits from about 21.5 million items on.
        a->progress_percent = static_cast<int32_t>(std::clamp<int64_t>(100LL * i / n, 0, 100));
        a->progress_item = i;
        a->progress_items = n;
        a->progress_draw();
    }
}
int32_t CheckStop__AP(h_ap ap) {
    auto* a = app_of(ap);
    return a && a->stop_requested() ? 1 : 0;
}

h_mp hGethMP_AP(h_ap ap) {
    auto* a = app_of(ap);
    // The handle points into the application, so it must not be used after DestrEx_AP.
    return a ? reinterpret_cast<h_mp>(&a->memory()) : nullptr;
}
namespace {
// A block that could not be had is registered as host error 26302 with its tag and size.
void* registered_if_null(vexo::MemoryManager* m, void* p, int64_t size, const char* tag) {
    // Without an owner there is nowhere to register the error, and the caller sees just the null.
    if (!p && m->owner()) {
        m->owner()->set_param("%1", tag ? tag : "");
        m->owner()->set_param("%2", std::to_string(size) + " bytes");
        m->owner()->register_error(26302, 0, tag);
    }
    return p;
}
}  // namespace

void* IAlloc_MP(h_mp mp, int64_t size, const char* tag) {
    if (!mp) return nullptr;
    auto* m = reinterpret_cast<vexo::MemoryManager*>(mp);
    return registered_if_null(m, m->alloc(size, tag), size, tag);
}
void* IRealloc_MP(h_mp mp, void* block, int64_t size, const char* tag) {
    if (!mp) return nullptr;
    auto* m = reinterpret_cast<vexo::MemoryManager*>(mp);
    return registered_if_null(m, m->realloc(block, size, tag), size, tag);
}
void Free_MP(h_mp mp, void* block) {
    if (mp) reinterpret_cast<vexo::MemoryManager*>(mp)->free(block);
}

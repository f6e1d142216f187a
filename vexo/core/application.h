// The application object behind h_ap: the registered errors, the progress state and the memory
// manager of one host session.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vexo {

// One registered error: a host error (file 0) or a user error of a registered error file.
struct RegisteredError {
    int32_t number = 0;
    int16_t file = 0;
    std::string function;
    std::vector<std::pair<std::string, std::string>> params;  // ("%1", text), ...
};

class Application;

class VEXO_API MemoryManager {
public:
    explicit MemoryManager(Application* owner = nullptr) : owner_(owner) {}
    ~MemoryManager();
    // The application that receives the out-of-memory errors of this manager (may be null).
    Application* owner() const { return owner_; }
    void* alloc(int64_t size, const char* tag);
    void* realloc(void* block, int64_t size, const char* tag);
    void free(void* block);
    // Blocks still allocated, by tag (for the leak report of debug builds and for tests).
    std::map<std::string, int64_t> outstanding() const;

private:
    struct Block { int64_t size; std::string tag; };
    Application* owner_;
    mutable std::mutex mutex_;
    std::map<void*, Block> blocks_;
};

class VEXO_API Application {
public:
    Application(std::string name, std::string version);

    const std::string& name() const { return name_; }

    // Errors.
    void set_param(const std::string& name, const std::string& text);
    void register_error(int32_t number, int16_t file, const char* function);
    int16_t error_file(const std::string& file_name);
    const std::vector<RegisteredError>& errors() const { return errors_; }
    void clear_errors_to(size_t keep);
    // Appends the errors of `other` (its error files registered here under their names).
    void append_errors(const Application& other);
    // Appends errors whose file numbers are this application's already.
    void append_errors(std::vector<RegisteredError> errors);
    // The error's full text: the file's (or the host's) text with its parameters substituted,
    // preceded by the function name.
    std::string error_text(const RegisteredError& e) const;
    // File name registered under number `file` (empty for 0 or an unknown number).
    std::string error_file_name(int16_t file) const;

    // Progress: a bar on a terminal (one line per step name when the output is not a terminal).
    // While progress is on, Ctrl-C asks the work to stop (CheckStop__AP); a second Ctrl-C before
    // the work noticed ends the process as usual.
    bool progress_on = false;
    bool quiet_progress = false;  // draw nothing (tests, embedding hosts)
    std::string progress_name;
    int32_t progress_percent = 0;
    // The last "item i of n" (ProgUpdateL__AP); both 0 after a plain percentage.
    int32_t progress_item = 0, progress_items = 0;
    // When set, called in place of the drawing at every change of the progress and once when it
    // is switched off: a command that shows progress its own way (vexo fit).
    std::function<void(const Application&)> progress_listener;
    void progress_switch(bool on);
    void progress_draw();
    bool stop_requested() const;

    MemoryManager& memory() { return memory_; }

private:
    std::string name_, version_;
    std::vector<std::pair<std::string, std::string>> pending_params_;
    std::vector<RegisteredError> errors_;
    std::vector<std::string> error_files_;  // index + 1 is the file number
    MemoryManager memory_;
    int32_t drawn_percent_ = -1;
    std::string drawn_name_;
    bool bar_open_ = false;
};

// The application object behind a handle (null for a null handle).
VEXO_API Application* app_of(h_ap ap);
VEXO_API h_ap handle_of(Application* app);

}  // namespace vexo

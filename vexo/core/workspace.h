// The workspace parameter store: groups of named, typed values kept in one text file.
//
// File form (UTF-8), one value a line, groups in brackets:
//
//     # vexo workspace
//     [ORDILEX]
//     SENSORTYPE long 1
//     WINDOWSIZE double 4
//     VDB string "site one.vdb"
//
// Names are stored upper case. Texts are quoted with \" \\ \n \t escapes; a name that is not a
// plain word is quoted the same way. Saving writes a temporary file beside the target and
// renames it over the target, so a crash leaves either the old or the new file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexo {

class Workspace {
public:
    enum class Kind { Long, Double, String };
    struct Value {
        Kind kind = Kind::String;
        int32_t l = 0;
        double d = 0.0;
        std::string s;
    };

    Workspace() = default;
    explicit Workspace(std::string file) : file_(std::move(file)) {}

    // Reads `file_`; a missing file is an empty store. On a read or parse failure returns false
    // and sets `error` to a message naming the file and line.
    bool load(std::string* error);
    // Writes the store atomically to `file_` (nothing when there is no file). False with
    // `error` set on failure.
    bool save(std::string* error);
    const std::string& file() const { return file_; }
    bool dirty() const { return dirty_; }

    std::optional<int32_t> get_long(const std::string& group, const std::string& key) const;
    std::optional<double> get_double(const std::string& group, const std::string& key) const;
    std::optional<std::string> get_string(const std::string& group, const std::string& key) const;
    void set_long(const std::string& group, const std::string& key, int32_t v);
    void set_double(const std::string& group, const std::string& key, double v);
    void set_string(const std::string& group, const std::string& key, const std::string& v);
    bool erase(const std::string& group, const std::string& key);
    // Every (group, key) present, in name order.
    std::vector<std::pair<std::string, std::string>> keys() const;

    // The text of the whole store in file form.
    std::string serialise() const;
    // Replaces the store by the parsed `text`; false with `error` ("line N: ...") on failure,
    // the store then unchanged.
    bool parse(const std::string& text, std::string* error);

private:
    void set(const std::string& group, const std::string& key, Value v);
    const Value* find(const std::string& group, const std::string& key) const;

    std::string file_;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, Value>> groups_;
    bool dirty_ = false;
};

// The workspace behind an h_ini handle (C boundary).
}  // namespace vexo

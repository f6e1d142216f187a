// The analysis configuration of a batch fit: the workspace keys an analysis starts from, read
// from a small INI-style file and then from overrides given on the command line, each checked
// against the table of the workspace keys (fit_keys.cpp): its kind, its range, whether a
// configuration may set it at all.
//
// File (UTF-8; a byte order mark is skipped):
//     # a comment        ; also a comment (whole lines)
//     [ORDILEX]          the workspace group of the keys below it; keys before any section
//                        belong to ORDILEX; the others are PARENTPROCESS (key MODELING) and
//                        ODXBATCHFIT (the files of the batch-fit workflow: SURVEY, LINECOLUMN,
//                        PICKS, DIGLIST)
//     KEY = VALUE        blanks around "=" and the value are dropped; after a value, "#" or ";"
//                        following a blank starts a comment; a value in double quotes keeps its
//                        blanks, "#" and ";" ("" inside quotes is one quote)
// Keys are the workspace keys by their plain names (the program adds the analysis instance where
// a key has one), matched without regard to case. A key given twice in one file is an error; an
// override replaces the file's value. Integer keys with named values (SENSORTYPE, COILSIZE) take
// the number or the name ("EM61MKII", "0.5x1 m").
#pragma once

#include "host/host_base.h"
#include "vexo/lib/fit_input.h"

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexo::fit {

enum class KeyKind { Integer, Real, Text };
// How the program stores a key: plain; per instance (the key followed by the instance number);
// per instance and also plain, so that the next analysis starts from it; per instance, taking
// the plain key when the instance has none.
enum class KeyForm { Plain, Instance, InstanceAndPlain, InstanceOrPlain };

struct KeyInfo {
    const char* name;      // upper case; a family ends in "#" (SENCHAN#: SENCHAN0 ... SENCHAN26)
    const char* group;     // "ORDILEX", "PARENTPROCESS" or "ODXBATCHFIT"
    KeyKind kind;
    KeyForm form;
    const char* meaning;
    // Refused in a configuration when not null: the program keeps the key itself, and why.
    const char* kept = nullptr;
    // Accepted values. Integer and Real: lo..hi, each end open when its flag is set; Integer
    // keys with `choices` accept those codes (and their names) only. Text: at most `bytes` - 1
    // bytes; `choices` (names) restricts the text; `number` asks for a number as text.
    double lo = 0, hi = 0;
    bool lo_open = false, hi_open = false;
    int32_t bytes = 0;
    std::vector<std::pair<int32_t, const char*>> choices = {};
    bool number = false;
    bool required = false;        // Text: must not be empty
    int32_t first = 0, last = 0;  // index range of a family
};

// Every key of the table, in the order of its documentation.
VEXO_API const std::vector<KeyInfo>& key_table();
// The entry of `key` in `group` (a family member such as SENCHAN3 finds SENCHAN#), null when
// the key is unknown.
VEXO_API const KeyInfo* find_key(std::string_view group, std::string_view key);
// The settable key of `group` closest to an unknown `key` (a typing slip), or null.
VEXO_API const KeyInfo* nearest_key(std::string_view group, std::string_view key);
// What `info` accepts, as a sentence for messages ("a whole number from 1 to 10").
VEXO_API std::string accepted_values(const KeyInfo& info);

struct Setting {
    std::string group, key;  // as in the table (a family member with its index: SENCHAN3)
    const KeyInfo* info = nullptr;
    int32_t integer = 0;     // Integer keys (a named value as its code)
    double real = 0;         // Real keys
    std::string text;        // the value as text (Integer and Real: the number as given)
    std::string origin;      // where it was set: "fit.ini:12" or "--set"
};

class VEXO_API AnalysisConfig {
public:
    const std::vector<Setting>& settings() const { return settings_; }
    // The setting of `key` (upper case, as in Setting::key), null when not set.
    const Setting* find(std::string_view key, std::string_view group = "ORDILEX") const;
    // Adds a setting or replaces the one of the same group and key.
    void set(Setting s);

private:
    std::vector<Setting> settings_;
};

// Reads a configuration; `label` names the input in messages. Throws InputError naming the line,
// the key and the value.
VEXO_API AnalysisConfig read_config(std::istream& in, const std::string& label);
VEXO_API AnalysisConfig read_config_file(const std::string& path);
// Applies "KEY=VALUE" or "GROUP.KEY=VALUE" (an override of the command line, named `label` in
// messages). Throws InputError naming the key and the value.
VEXO_API void apply_override(AnalysisConfig& config, std::string_view assignment,
                             const std::string& label = "--set");
// Checks the settings against each other: sensor channels beyond the sensor's count (one for a
// magnetometer or an EM63, five for the EM61 family), coil offsets beyond 3 x NCOILS. Throws
// InputError naming both keys.
VEXO_API void check_config(const AnalysisConfig& config);

}  // namespace vexo::fit

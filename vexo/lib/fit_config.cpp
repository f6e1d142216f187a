/*
 * Turns configuration text into checked settings, from a stream and from single command-line
 * assignments. Both routes split a key from its value and hand them to setting(), which looks the
 * key up in the table and has Value parse the text by the key's kind. AnalysisConfig then stores
 * the result under one spelling of group and key. Rejected input is thrown as an InputError that
 * starts with where it came from. Rules that span several keys are left to check_config, which
 * neither route calls, so it belongs after the last override.
 */
#include "vexo/lib/fit_config.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>

namespace vexo::fit {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through. The result becomes
// Setting::key, which set() compares exactly, so "senchan3" and "SENCHAN3" must end up the same
// here.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// Holds references to the table entry and the origin and a view of the text, so it must not
// outlive its arguments; setting() uses it as a temporary within one expression. The Setting it
// returns owns its strings but still points at the table entry.
class Value {
public:
    Value(const KeyInfo& info, std::string key, std::string_view text, const std::string& origin)
        : info_(info), text_(text), origin_(origin) {
        s_.group = info.group;
        s_.key = std::move(key);
        s_.info = &info;
        s_.text = std::string(text);
        s_.origin = origin;
    }

    Setting parse() {
        switch (info_.kind) {
        case KeyKind::Integer: integer(); break;
        case KeyKind::Real: real(); break;
        case KeyKind::Text: text(); break;
        }
        return s_;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw InputError(origin_ + ": " + s_.key + " = \"" + shown(text_) + "\" " + why + ": " +
                         info_.meaning + " is " + accepted_values(info_));
    }

    void integer() {
        double v = 0;
        // With choices the range lo..hi is not consulted: a value passes by its code or by its
        // name.
        if (!info_.choices.empty()) {
            bool number = parse_number(text_, v);
            for (const auto& [code, name] : info_.choices)
                if ((number && v == code) || same_name(trim(text_), name)) {
                    s_.integer = code;
                    // A name is stored as its code, so both spellings of a value leave the same
                    // text.
                    s_.text = std::to_string(code);
                    return;
                }
            fail("is not one of the values");
        }
        if (!parse_number(text_, v)) fail("is not a number");
        if (v != std::trunc(v)) fail("is not a whole number");
        // This has to come before the cast, because converting a double that int32_t cannot hold
        // is undefined behaviour.
        if (v < info_.lo || v > info_.hi) fail("is out of range");
        s_.integer = static_cast<int32_t>(v);
    }

    void real() {
        double v = 0;
        if (!parse_number(text_, v)) fail("is not a number");
        // Both ends are included unless their flag is set: with lo = 0 and lo_open, 0 is refused
        // but 0.001 passes.
        if (v < info_.lo || v > info_.hi || (info_.lo_open && v == info_.lo) ||
            (info_.hi_open && v == info_.hi))
            fail("is out of range");
        s_.real = v;
    }

    void text() {
        // One byte is kept back for a terminator, so bytes = 64 accepts 63. The count is in bytes,
        // so a UTF-8 letter may use several.
        if (text_.size() >= static_cast<size_t>(info_.bytes)) fail("is too long");
        if (info_.required && text_.empty()) fail("is empty");
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // look like control characters. A tab is refused as well.
        for (char c : text_)
            if (static_cast<unsigned char>(c) < 0x20) fail("contains a control character");
        double v;
        if (info_.number && !text_.empty() && !parse_number(text_, v)) fail("is not a number");
        if (info_.choices.empty()) return;
        for (const auto& [code, name] : info_.choices)
            if (same_name(text_, name)) {
                // The table's spelling replaces the one given, so later code sees a single form of
                // each name.
                s_.text = name;
                return;
            }
        fail("is not one of the values");
    }

    const KeyInfo& info_;
    std::string_view text_;
    const std::string& origin_;
    Setting s_;
};

// The checked setting of `key` = `value` in `group`.
Setting setting(std::string_view group, std::string_view key, std::string_view value,
                const std::string& origin) {
    if (key.empty()) throw InputError(origin + ": a setting without a key");
    const KeyInfo* info = find_key(group, key);
    const std::string name = upper(key);
    if (!info) {
        const KeyInfo* near = nearest_key(group, key);
        throw InputError(origin + ": " + shown(name) + " is not a key of group " + upper(group) +
                         (near ? std::string(" (did you mean ") + near->name + "?)" : ""));
    }
    if (info->kept)
        throw InputError(origin + ": " + name + " is not set by a configuration: " + info->kept);
    // The name as given is passed on, not info->name, because a family member must keep its index:
    // SENCHAN3, not SENCHAN#.
    return Value(*info, name, value, origin).parse();
}

std::string group_of(std::string_view name, const std::string& origin) {
    for (const char* g : {"ORDILEX", "PARENTPROCESS", "ODXBATCHFIT"})
        if (same_name(name, g)) return g;
    throw InputError(origin + ": [" + shown(name) +
                     "] is not a workspace group of an analysis (ORDILEX, PARENTPROCESS or "
                     "ODXBATCHFIT)");
}

// The value of "KEY = VALUE" after the "=": unquoted, without a trailing comment.
std::string value_of(std::string_view v, const std::string& origin) {
    v = trim(v);
    if (!v.empty() && v.front() == '"') {
        std::string out;
        size_t i = 1;
        for (; i < v.size(); ++i) {
            // A doubled quote is tested before a closing one. For "a""b" the loop takes a, turns
            // the pair into one quote, takes b and stops at the last quote, giving a"b.
            if (v[i] == '"' && i + 1 < v.size() && v[i + 1] == '"') {
                out += '"';
                ++i;
            } else if (v[i] == '"') {
                break;
            } else {
                out += v[i];
            }
        }
        std::string_view rest = i < v.size() ? trim(v.substr(i + 1)) : std::string_view();
        // Only a loop that ran out without meeting a closing quote leaves i at the size; the break
        // leaves it on the quote.
        if (i == v.size()) throw InputError(origin + ": the quoted value is not closed");
        if (!rest.empty() && rest.front() != '#' && rest.front() != ';')
            throw InputError(origin + ": text after the quoted value: \"" + shown(rest) + "\"");
        return out;
    }
    // Starts at 1 so that a value beginning with "#" is kept. "A#1 # note" gives "A#1", since the
    // first "#" does not follow a blank.
    for (size_t i = 1; i < v.size(); ++i)
        if ((v[i] == '#' || v[i] == ';') && (v[i - 1] == ' ' || v[i - 1] == '\t'))
            return std::string(trim(v.substr(0, i)));
    return std::string(v);
}

}  // namespace

// The pointer leads into the settings vector, so a later set() that adds a setting may invalidate
// it.
const Setting* AnalysisConfig::find(std::string_view key, std::string_view group) const {
    for (const Setting& s : settings_)
        if (same_name(s.key, key) && same_name(s.group, group)) return &s;
    return nullptr;
}

// A replaced setting keeps its position, so settings() stays in the order in which keys were first
// set.
void AnalysisConfig::set(Setting s) {
    for (Setting& old : settings_)
        if (old.key == s.key && old.group == s.group) {
            old = std::move(s);
            return;
        }
    settings_.push_back(std::move(s));
}

AnalysisConfig read_config(std::istream& in, const std::string& label) {
    AnalysisConfig config;
    // Line of the first setting of each key; needed because set() would silently replace a
    // duplicate.
    std::map<std::pair<std::string, std::string>, size_t> seen;
    std::string group = "ORDILEX", rec;
    size_t line = 0;
    while (std::getline(in, rec)) {
        const std::string origin = label + ":" + std::to_string(++line);
        std::string_view t = rec;
        if (line == 1 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
        // Also catches ordinary text saved as UTF-16, where ASCII characters carry a zero byte.
        if (t.find('\0') != std::string_view::npos)
            throw InputError(origin + ": a NUL byte (not a text file)");
        t = trim(t);
        if (t.empty() || t.front() == '#' || t.front() == ';') continue;
        if (t.front() == '[') {
            // A lone "[" fails here too, so the size is at least 2 when the brackets are cut off.
            if (t.back() != ']') throw InputError(origin + ": a section is written [GROUP]");
            group = group_of(trim(t.substr(1, t.size() - 2)), origin);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string_view::npos)
            throw InputError(origin + ": \"" + shown(t) + "\" is neither KEY = VALUE nor [GROUP]");
        Setting s = setting(group, trim(t.substr(0, eq)), value_of(t.substr(eq + 1), origin),
                            origin);
        // emplace leaves an existing entry alone, so at->second is still the first line when the
        // key comes again.
        auto [at, fresh] = seen.emplace(std::make_pair(s.group, s.key), line);
        if (!fresh)
            throw InputError(origin + ": " + s.key + " is set again (first on line " +
                             std::to_string(at->second) + ")");
        config.set(std::move(s));
    }
    // getline stops alike at the end and on a read error; without this test a partly read file
    // would pass as complete.
    if (in.bad()) throw InputError(label + ": the file cannot be read");
    return config;
}

AnalysisConfig read_config_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": the configuration cannot be opened");
    return read_config(in, path);
}

void apply_override(AnalysisConfig& config, std::string_view assignment, const std::string& label) {
    // Used in messages about the assignment's form or group. The setting itself is stored with the
    // bare label, and apply_field_model relies on finding exactly "--set" there.
    const std::string origin = label + " " + shown(assignment);
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) throw InputError(origin + ": expected KEY=VALUE");
    std::string_view key = trim(assignment.substr(0, eq));
    std::string group = "ORDILEX";
    // Only the part before "=" is searched, so a dot in the value, as in a decimal number, does
    // not name a group.
    if (size_t dot = key.find('.'); dot != std::string_view::npos) {
        group = group_of(key.substr(0, dot), origin);
        key = key.substr(dot + 1);
    }
    // The value is only trimmed, not passed through value_of: quotes, "#" and ";" stay part of it.
    config.set(setting(group, key, trim(assignment.substr(eq + 1)), label));
}

// The number a family key ends with (SENCHAN3: 3), or the key refused when it has none or one too
// large to be an index.
static int32_t key_index(const Setting& s, std::string_view digits) {
    int32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be digits: "3x", an empty rest and a number beyond int32_t are refused.
    // from_chars accepts a minus sign, hence the test of n.
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 0)
        throw InputError(s.origin + ": " + s.key + " does not end with a usable number");
    return n;
}

void check_config(const AnalysisConfig& config) {
    const Setting* type = config.find("SENSORTYPE");
    const Setting* coils = config.find("NCOILS");
    // Types 1, 2 and 12 have five channels and other types one. Without a type the widest family,
    // SENCHAN0 to SENCHAN26, is let through.
    const int32_t channels =
        !type ? 27 : (type->integer == 1 || type->integer % 10 == 2 ? 5 : 1);
    const int32_t offsets = 3 * (coils ? coils->integer : 1);
    for (const Setting& s : config.settings()) {
        std::string_view name(s.info->name);
        // The 7 skips "SENCHAN". Channels count from 0, so with five of them SENCHAN4 passes and
        // SENCHAN5 is refused.
        if (name == "SENCHAN#" && key_index(s, std::string_view(s.key).substr(7)) >= channels)
            throw InputError(s.origin + ": " + s.key + " is beyond the " +
                             std::to_string(channels) + " sensor channel" +
                             (channels > 1 ? "s" : "") +
                             (type ? " of SENSORTYPE = " + type->text + " (" + type->origin + ")"
                                   : " a sensor can have"));
        // Offsets count from 1, three to a coil, hence ">" here. With NCOILS = 2 the limit is 6,
        // and key 7 is reported as coil (7 - 1) / 3 + 1 = 3.
        if (name == "#" && key_index(s, s.key) > offsets)
            throw InputError(s.origin + ": key " + s.key + " is an offset of coil " +
                             std::to_string((key_index(s, s.key) - 1) / 3 + 1) + ", but NCOILS = " +
                             std::to_string(offsets / 3) +
                             (coils ? " (" + coils->origin + ")" : " (not set)"));
    }
}

}  // namespace vexo::fit

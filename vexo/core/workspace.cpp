/*
 * Holds typed parameters (long, double or string) under group and key names, and reads and writes
 * them as a line-based text file. Names are folded to upper case on the way in and on lookup, so
 * they match whatever their ASCII case. Public methods take the mutex around the shared map, and
 * changes set a dirty flag that a successful parse or a file save clears. Loading parses the whole
 * text before replacing the contents, and saving serialises them to text first. The C functions at
 * the end wrap a workspace in an opaque handle, which the caller gives back to Destr_INI.
 */
#include "vexo/core/workspace.h"

#include "host/ap.h"
#include "host/ini.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/host_dirs.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace vexo {
namespace {

constexpr const char* kDummyText = "*";

// Text form for string reads only; serialise writes a dummy double as its digits, not as the
// asterisk.
std::string double_text(double d) {
    if (d == GS_R8DM) return kDummyText;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Accepts a number or the dummy mark with blanks around it. Empty text gives no value, which
// callers must keep apart from a dummy.
std::optional<double> parse_double(const std::string& text) {
    std::string t = trim_blanks(text);
    if (t == kDummyText) return GS_R8DM;
    if (t.empty()) return std::nullopt;
    double d = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    // The whole text has to be used up: "12abc" stops after "12" and is refused, not read as 12.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return d;
}

// Converts only when nothing is lost: 3.0 gives 3, while 3.5, 3e9, NaN and infinity give no value.
// The dummy is translated first, since each type marks it with its own value.
std::optional<int32_t> long_of_double(double d) {
    if (d == GS_R8DM) return GS_S4DM;
    if (!std::isfinite(d) || d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(d);
}

// Decides whether serialise may write a name bare. Blanks, quotes, brackets, '#' and backslash
// would be mistaken for file syntax, and an empty name would vanish.
bool plain_word(const std::string& s) {
    if (s.empty()) return false;
    // Unsigned, so that bytes above 127 (UTF-8 letters) don't turn negative and fail the blank
    // test.
    for (unsigned char c : s)
        if (c <= ' ' || c == '"' || c == '[' || c == ']' || c == '#' || c == '\\') return false;
    return true;
}

}  // namespace

// Takes no lock itself: callers must hold the mutex, and may use the returned pointer only while
// they do, because a set, erase or parse can replace or free the value.
const Workspace::Value* Workspace::find(const std::string& group, const std::string& key) const {
    auto g = groups_.find(upper_ascii(group));
    if (g == groups_.end()) return nullptr;
    auto k = g->second.find(upper_ascii(key));
    return k == g->second.end() ? nullptr : &k->second;
}

std::optional<int32_t> Workspace::get_long(const std::string& group, const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Value* v = find(group, key);
    if (!v) return std::nullopt;
    switch (v->kind) {
    case Kind::Long: return v->l;
    case Kind::Double: return long_of_double(v->d);
    // Text is converted on reading: "12" gives 12, "*" the dummy, and "1.5" no value, as for a key
    // that is absent.
    case Kind::String: {
        auto d = parse_double(v->s);
        return d ? long_of_double(*d) : std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<double> Workspace::get_double(const std::string& group, const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Value* v = find(group, key);
    if (!v) return std::nullopt;
    switch (v->kind) {
    case Kind::Long: return v->l == GS_S4DM ? GS_R8DM : static_cast<double>(v->l);
    case Kind::Double: return v->d;
    case Kind::String: return parse_double(v->s);
    }
    return std::nullopt;
}

std::optional<std::string> Workspace::get_string(const std::string& group,
                                                 const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Value* v = find(group, key);
    if (!v) return std::nullopt;
    switch (v->kind) {
    case Kind::Long: return v->l == GS_S4DM ? std::string(kDummyText) : std::to_string(v->l);
    case Kind::Double: return double_text(v->d);
    case Kind::String: return v->s;
    }
    return std::nullopt;
}

// Replaces an earlier value together with its kind, so a key can change from long to string. The
// flag is set even when the new value equals the old one.
void Workspace::set(const std::string& group, const std::string& key, Value v) {
    std::lock_guard lock(mutex_);
    groups_[upper_ascii(group)][upper_ascii(key)] = std::move(v);
    dirty_ = true;
}

void Workspace::set_long(const std::string& g, const std::string& k, int32_t v) {
    Value x; x.kind = Kind::Long; x.l = v; set(g, k, std::move(x));
}
void Workspace::set_double(const std::string& g, const std::string& k, double v) {
    Value x; x.kind = Kind::Double; x.d = v; set(g, k, std::move(x));
}
void Workspace::set_string(const std::string& g, const std::string& k, const std::string& v) {
    Value x; x.kind = Kind::String; x.s = v; set(g, k, std::move(x));
}

bool Workspace::erase(const std::string& group, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto g = groups_.find(upper_ascii(group));
    if (g == groups_.end() || !g->second.erase(upper_ascii(key))) return false;
    // An emptied group goes too, otherwise serialise would still write its header line.
    if (g->second.empty()) groups_.erase(g);
    dirty_ = true;
    return true;
}

std::vector<std::pair<std::string, std::string>> Workspace::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [g, m] : groups_)
        for (auto& [k, v] : m) out.emplace_back(g, k);
    return out;
}

// Produces the text that parse reads back, one header per group and one "key kind value" line per
// entry. It takes the lock itself.
std::string Workspace::serialise() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "# vexo workspace parameters\n";
    for (auto& [g, m] : groups_) {
        out << '[' << (plain_word(g) ? g : quote_text(g)) << "]\n";
        for (auto& [k, v] : m) {
            out << (plain_word(k) ? k : quote_text(k)) << ' ';
            switch (v.kind) {
            case Kind::Long: out << "long " << v.l; break;
            case Kind::Double: {
                // Doubles are written exactly (shortest text that reads back the same bits).
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, v.d);
                out << "double " << std::string(buf, r.ptr);
                break;
            }
            // String values are quoted even when they are plain words, so blanks inside them stay
            // part of one token.
            case Kind::String: out << "string " << quote_text(v.s); break;
            }
            out << '\n';
        }
    }
    return out.str();
}

// Builds a separate map and swaps it in at the end, so a failure on any line leaves the current
// contents untouched. A group header that appears twice continues the same group, and a repeated
// key keeps its last value.
bool Workspace::parse(const std::string& text, std::string* error) {
    std::map<std::string, std::map<std::string, Value>> groups;
    std::string group;
    bool have_group = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // getline stops at the line feed, so files with CRLF endings still carry the carriage
        // return here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = trim_blanks(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            if (t.back() != ']') return fail("a group line must end with ']'");
            // A lone "[" has already failed the test above, so the length is at least 2 and the
            // subtraction can't wrap.
            std::string inner = t.substr(1, t.size() - 2);
            if (!inner.empty() && inner[0] == '"') {
                size_t p = 0;
                std::string err;
                if (!read_token(inner, p, group, err)) return fail(err);
            } else {
                group = trim_blanks(inner);
            }
            if (group.empty()) return fail("empty group name");
            group = upper_ascii(group);
            have_group = true;
            continue;
        }
        if (!have_group) return fail("a value before the first [GROUP] line");
        size_t p = 0;
        std::string key, kind, value, err;
        // Both tokens advance the same position p, which the value and the trailing-text check
        // then continue from.
        if (!read_token(t, p, key, err) || !read_token(t, p, kind, err)) return fail(err);
        if (key.empty()) return fail("empty key name");
        Value v;
        if (kind == "string") {
            if (!read_token(t, p, value, err)) return fail(err);
            v.kind = Kind::String;
            v.s = value;
        } else if (kind == "long" || kind == "double") {
            if (!read_token(t, p, value, err)) return fail(err);
            auto d = parse_double(value);
            if (!d) return fail("\"" + value + "\" is not a number");
            if (kind == "long") {
                // Going through a double is exact for all 32-bit integers. "3.0" is accepted as 3,
                // and "2.5" is an error.
                auto l = long_of_double(*d);
                if (!l) return fail("\"" + value + "\" is not a 32-bit integer");
                v.kind = Kind::Long;
                v.l = *l;
            } else {
                v.kind = Kind::Double;
                v.d = *d;
            }
        } else {
            return fail("unknown value kind \"" + kind + "\" (long, double or string)");
        }
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
        // Catches unquoted extra words: "DX long 5 6" is refused rather than read as 5.
        if (p != t.size()) return fail("unexpected text after the value");
        groups[group][upper_ascii(key)] = std::move(v);
    }
    // Locked only for the swap, so other threads can use the old contents while the text is being
    // parsed.
    std::lock_guard lock(mutex_);
    groups_ = std::move(groups);
    dirty_ = false;
    return true;
}

bool Workspace::load(std::string* error) {
    // Without a file name the workspace lives in memory only, and there is nothing to read.
    if (file_.empty()) return true;
    std::error_code ec;
    // A file that doesn't exist yet is no error: the workspace starts empty and a later save
    // creates the file.
    if (!std::filesystem::exists(file_, ec)) return true;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + file_;
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    std::string err;
    if (!parse(s.str(), &err)) {
        if (error) *error = file_ + ", " + err;
        return false;
    }
    return true;
}

bool Workspace::save(std::string* error) {
    if (file_.empty()) return true;
    // On failure the dirty flag stays set, so a later save or Destr_INI tries again.
    if (!write_file_atomically(file_, serialise(), error)) return false;
    std::lock_guard lock(mutex_);
    dirty_ = false;
    return true;
}

}  // namespace vexo

// --- C boundary -----------------------------------------------------------------------------
using vexo::Workspace;

namespace {
Workspace* ws(h_ini ini) { return reinterpret_cast<Workspace*>(ini); }
// Shared argument check of the get, set and delete functions below. An empty key is refused here
// just as parse refuses it in a file.
bool names_ok(h_ini ini, const char* group, const char* key) { return ini && group && key && *key; }
}  // namespace

// Returns null for a missing file name or a file that can't be read or parsed; the load error is
// registered only when ap is given.
h_ini hCreat_INI(h_ap ap, const char* file) {
    if (!file || !*file) return nullptr;
    auto w = std::make_unique<Workspace>(file);
    std::string err;
    if (!w->load(&err)) {
        if (ap) {
            SetParmS_AP(ap, "%1", err.c_str());
            RegistErr_AP(ap, 20325, "hCreat_INI");
        }
        return nullptr;
    }
    return reinterpret_cast<h_ini>(w.release());
}

h_ini hCreatMemory_INI() { return reinterpret_cast<h_ini>(new Workspace()); }

// Copies by serialising and parsing again, so the result shares no state with the file's workspace
// and its changes never reach the file.
h_ini hCreatMemoryCopy_INI(h_ap ap, const char* file) {
    h_ini loaded = hCreat_INI(ap, file);
    if (!loaded) return nullptr;
    auto copy = std::make_unique<Workspace>();
    std::string err;
    const bool ok = copy->parse(ws(loaded)->serialise(), &err);
    delete ws(loaded);  // nothing changed: nothing to save
    return ok ? reinterpret_cast<h_ini>(copy.release()) : nullptr;
}

// Saves pending changes before freeing. The outcome of that save isn't reported, so a caller who
// needs it calls sSave_INI first.
void Destr_INI(h_ini ini) {
    if (!ini) return;
    if (ws(ini)->dirty()) ws(ini)->save(nullptr);
    delete ws(ini);
}

int16_t sSave_INI(h_ini ini) { return ini && ws(ini)->save(nullptr) ? 0 : 1; }

// The output is written only on success, so a caller can preset a default and ignore the return
// value.
int16_t sGetLong_INI(h_ini ini, const char* group, const char* key, int32_t* value) {
    if (!names_ok(ini, group, key) || !value) return 1;
    auto v = ws(ini)->get_long(group, key);
    if (!v) return 1;
    *value = *v;
    return 0;
}
int16_t sGetDouble_INI(h_ini ini, const char* group, const char* key, double* value) {
    if (!names_ok(ini, group, key) || !value) return 1;
    auto v = ws(ini)->get_double(group, key);
    if (!v) return 1;
    *value = *v;
    return 0;
}
int16_t sGetString_INI(h_ini ini, const char* group, const char* key, char* value, int32_t size) {
    if (!names_ok(ini, group, key) || !value || size < 1) return 1;
    auto v = ws(ini)->get_string(group, key);
    if (!v) return 1;
    vexo::copy_bounded(*v, value, size);
    return 0;
}
int16_t sSetLong_INI(h_ini ini, const char* group, const char* key, int32_t value) {
    if (!names_ok(ini, group, key)) return 1;
    ws(ini)->set_long(group, key, value);
    return 0;
}
int16_t sSetDouble_INI(h_ini ini, const char* group, const char* key, double value) {
    if (!names_ok(ini, group, key)) return 1;
    ws(ini)->set_double(group, key, value);
    return 0;
}
int16_t sSetString_INI(h_ini ini, const char* group, const char* key, const char* value) {
    if (!names_ok(ini, group, key)) return 1;
    // A null value is stored as an empty string; it doesn't delete the key.
    ws(ini)->set_string(group, key, value ? value : "");
    return 0;
}
int16_t sDelete_INI(h_ini ini, const char* group, const char* key) {
    if (!names_ok(ini, group, key)) return 1;
    // Deleting a key that isn't there returns 1 and leaves the workspace unchanged.
    return ws(ini)->erase(group, key) ? 0 : 1;
}

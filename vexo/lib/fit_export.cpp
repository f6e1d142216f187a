// The analysis of a workspace instance as a configuration file.
#include "vexo/lib/fit_export.h"

#include "host/db.h"
#include "host/ini.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vexo::fit {
namespace {

constexpr int32_t kLongDummy = -2147483647;
constexpr double kDoubleDummy = -1.0e32;

// The value of `key` in `group` as text; false when missing or held as missing.
bool read_value(h_ini ini, const KeyInfo& info, const std::string& group, const std::string& key,
                std::string* out) {
    if (info.kind == KeyKind::Integer) {
        int32_t v = kLongDummy;
        if (sGetLong_INI(ini, group.c_str(), key.c_str(), &v) != 0 || v == kLongDummy) return false;
        *out = std::to_string(v);
        return true;
    }
    if (info.kind == KeyKind::Real) {
        double v = kDoubleDummy;
        if (sGetDouble_INI(ini, group.c_str(), key.c_str(), &v) != 0 || v == kDoubleDummy)
            return false;
        char b[32];
        std::snprintf(b, sizeof b, "%.15g", v);
        *out = b;
        return true;
    }
    char v[1040] = "";
    if (sGetString_INI(ini, group.c_str(), key.c_str(), v, sizeof v) != 0) return false;
    if (std::string(v) == "*") return false;
    *out = v;
    return true;
}

// The workspace names a setting is read from, in order: the instance's, then the plain one
// for a key the instance takes from the plain one when it has none. (A plain copy of another
// key is the last analysis's default, not this one's.)
std::vector<std::string> names_of(const KeyInfo& info, const std::string& plain, int32_t instance) {
    const std::string own = plain + std::to_string(instance);
    switch (info.form) {
    case KeyForm::Plain: return {plain};
    case KeyForm::InstanceOrPlain: return {own, plain};
    default: return {own};
    }
}

// The keys of a family to export: sensor channels of the sensor type, offsets of its coils.
std::vector<std::string> members(const KeyInfo& info, const AnalysisConfig& known) {
    std::vector<std::string> out;
    const std::string stem(info.name, std::string(info.name).size() - 1);
    int32_t last = info.last;
    if (stem == "SENCHAN") {
        const Setting* type = known.find("SENSORTYPE");
        const int32_t t = type ? type->integer : -1;
        last = (t == 1 || t % 10 == 2 ? 5 : 1) - 1;
    } else if (stem.empty()) {
        const Setting* coils = known.find("NCOILS");
        last = coils && coils->integer > 1 ? 3 * coils->integer : 0;
    }
    for (int32_t k = info.first; k <= last && k <= info.last; ++k)
        out.push_back(stem + std::to_string(k));
    return out;
}

// Keys of the workspace that a configuration holds in another form or the fit writes itself.
bool left_out(const std::string& key, const AnalysisConfig& known) {
    if (key == "SENCHAN" || key == "_SENCHAN") return true;  // the same as SENCHAN0
    if (key == "MODE") {  // the EM61-MK2 mode, already in SENSORTYPE
        const Setting* type = known.find("SENSORTYPE");
        return !type || (type->integer != 2 && type->integer != 12);
    }
    return false;
}

void add(AnalysisConfig& config, h_ini ini, const KeyInfo& info, const std::string& key,
         int32_t instance, std::vector<std::string>* refused) {
    std::string value;
    for (const std::string& name : names_of(info, key, instance))
        if (read_value(ini, info, info.group, name, &value)) {
            const std::string assignment = std::string(info.group) + "." + key + "=" + value;
            try {
                apply_override(config, assignment, "workspace");
            } catch (const std::exception& e) {
                if (refused) refused->push_back(e.what());
            }
            return;
        }
}

bool needs_quotes(const std::string& v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t') return true;
    return v.find_first_of("#;\"") != std::string::npos;
}

}  // namespace

AnalysisConfig config_from_workspace(h_ini ini, int32_t instance,
                                     std::vector<std::string>* refused) {
    AnalysisConfig config;
    // The sensor type and the coils first: they decide the families exported.
    for (const char* first : {"SENSORTYPE", "NCOILS"})
        if (const KeyInfo* info = find_key("ORDILEX", first))
            add(config, ini, *info, first, instance, refused);
    for (const KeyInfo& info : key_table()) {
        if (info.kept) continue;
        const std::string name = info.name;
        if (name.back() != '#') {
            if (!left_out(name, config)) add(config, ini, info, name, instance, refused);
            continue;
        }
        for (const std::string& key : members(info, config)) {
            // A coil offset is plain; a sensor channel is the instance's: SENCHAN + instance + k.
            std::string value;
            const std::string stored =
                name == "SENCHAN#" ? "SENCHAN" + std::to_string(instance) + key.substr(7) : key;
            if (!read_value(ini, info, info.group, stored, &value)) continue;
            try {
                apply_override(config, std::string(info.group) + "." + key + "=" + value,
                               "workspace");
            } catch (const std::exception& e) {
                if (refused) refused->push_back(e.what());
            }
        }
    }
    return config;
}

std::string config_text(const AnalysisConfig& config, const std::string& header) {
    std::ostringstream out;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) out << "# " << line << "\n";
    for (const char* group : {"ORDILEX", "PARENTPROCESS"}) {
        bool opened = false;
        for (const Setting& s : config.settings()) {
            if (s.group != group) continue;
            if (!opened) out << "\n[" << group << "]\n";
            opened = true;
            std::string v = s.text;
            if (needs_quotes(v)) {
                std::string q = "\"";
                for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
                v = q + "\"";
            }
            out << s.key << (v.empty() ? " =" : " = ") << v << "\n";
        }
    }
    return out.str();
}

void complete_from_site(AnalysisConfig& config, h_ap ap, const std::string& site) {
    auto missing = [&](const char* key) { return config.find(key) == nullptr; };
    const char* password = std::getenv("VEXO_DB_PASSWORD");
    const Setting* user = config.find("DBUSER");
    h_db db = hOpen_DB(ap, site.c_str(), user ? user->text.c_str() : "SUPER",
                       password ? password : "", DB_OPEN_READONLY);
    if (db) {
        char x[64] = "", y[64] = "", units[64] = "";
        sGetXYZChan_DB(db, 0, x, sizeof x);
        sGetXYZChan_DB(db, 1, y, sizeof y);
        const DB_SYMB xs = hFindSymb_DB(db, x, DB_SYMB_CHAN);
        if (xs != NULLSYMB) sGetRegSymbSetting_DB(db, xs, "UNITS", units, sizeof units);
        if (x[0] && missing("XCHAN")) apply_override(config, std::string("XCHAN=") + x, "site");
        if (y[0] && missing("YCHAN")) apply_override(config, std::string("YCHAN=") + y, "site");
        if (units[0] && missing("UNITS"))
            apply_override(config, std::string("UNITS=") + units, "site");
        Destr_DB(db);
    }
    const Setting* coils = config.find("NCOILS");
    if (coils && coils->integer > 1 && missing("EM61ARRAY"))
        apply_override(config, "EM61ARRAY=1", "NCOILS");
}

const char* fit_kind(const AnalysisConfig& config) {
    const Setting* array = config.find("EM61ARRAY");
    if (array && array->integer != 0) return "em61array";
    const Setting* type = config.find("SENSORTYPE");
    switch (type ? type->integer : 0) {
    case 0: return "mag";
    case 1: return "em61";
    case 3: return "em63";
    default: return "em61mk2";
    }
}

}  // namespace vexo::fit

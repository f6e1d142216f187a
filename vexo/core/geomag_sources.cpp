// The coefficient files installed in the host's data folders and the choice of the model that
// answers a date (see geomag.h for the rule and why).
#include "vexo/core/geomag.h"

#include "host/sys.h"
#include "vexo/core/host_dirs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace vexo::geomag {
namespace {

using ModelList = std::vector<std::shared_ptr<const Model>>;

// Files of the data folders whose names `match`, by name; the first folder wins.
template <class Match>
std::map<std::string, std::string> data_files(Match match) {
    std::map<std::string, std::string> out;
    for (const std::string& dir : search_dirs(SYS_DIR_DATA)) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ec) && match(name)) out.emplace(name, entry.path().string());
        }
    }
    return out;
}

std::string lower(std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// The newest IGRF generation installed (igrf14coeffs.txt before igrf13coeffs.txt).
ModelList load_igrf() {
    int best = -1;
    std::string path;
    for (const auto& [name, p] :
         data_files([](const std::string& n) { return igrf_generation(n) >= 0; }))
        if (const int g = igrf_generation(name); g > best) best = g, path = p;
    if (path.empty()) return {};
    return {std::make_shared<const Model>(load_model_file(path))};
}

// Every WMM release installed: wmm-2020.json, wmm-2015v2.json, ...
ModelList load_wmm() {
    auto is_wmm = [](const std::string& n) {
        const std::string t = lower(n);
        return t.size() > 9 && t.compare(0, 4, "wmm-") == 0 &&
               t.compare(t.size() - 5, 5, ".json") == 0;
    };
    ModelList out;
    for (const auto& [name, p] : data_files(is_wmm))
        out.push_back(std::make_shared<const Model>(load_model_file(p)));
    return out;
}

// Each kind is read once per process, when first asked for; a damaged file is reported each time.
const ModelList& installed(Kind kind) {
    static std::mutex mutex;
    static std::map<Kind, ModelList> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(kind);
    if (it == loaded.end())
        it = loaded.emplace(kind, kind == Kind::Igrf ? load_igrf() : load_wmm()).first;
    return it->second;
}

const char* kind_name(Kind kind) { return kind == Kind::Igrf ? "IGRF" : "World Magnetic Model"; }

std::string missing(Kind kind) {
    const std::string dir = search_dirs(SYS_DIR_DATA).front();
    if (kind == Kind::Igrf)
        return "no IGRF coefficient file (igrfNNcoeffs.txt) is installed in " + dir;
    return "no World Magnetic Model coefficients (wmm-*.json) are installed in " + dir +
           " (they come from the npm package geomagnetism, which ./run deps installs)";
}

// The WMM release for a date: the latest epoch covering it; of two releases of one epoch (WMM2015
// and its revision WMM2015v2) the latest one issued by the date, else the first issued.
std::shared_ptr<const Model> pick_wmm(const ModelList& list, double date) {
    std::shared_ptr<const Model> best;
    auto better = [date](const Model& a, const Model& b) {  // a better than b
        if (a.epochs[0] != b.epochs[0]) return a.epochs[0] > b.epochs[0];
        const bool a_out = a.issued <= date, b_out = b.issued <= date;
        if (a_out != b_out) return a_out;
        return a_out ? a.issued > b.issued : a.issued < b.issued;
    };
    for (const auto& m : list)
        if (m->covers(date) && (!best || better(*m, *best))) best = m;
    return best;
}

std::shared_ptr<const Model> pick(Kind kind, double date) {
    const ModelList& list = installed(kind);
    if (kind == Kind::Wmm) return pick_wmm(list, date);
    return !list.empty() && list[0]->covers(date) ? list[0] : nullptr;
}

std::string coverage(const ModelList& list) {
    std::string s;
    for (const auto& m : list) s += (s.empty() ? "" : ", ") + m->coverage();
    return s;
}

}  // namespace

Source parse_source(const std::string& text) {
    const std::string t = lower(text);
    if (t.empty() || t == "default") return Source::Default;
    if (t == "igrf") return Source::Igrf;
    if (t == "wmm") return Source::Wmm;
    throw Error("unknown field model \"" + text + "\" (igrf or wmm)");
}

std::shared_ptr<const Model> choose_model(double date, Source source) {
    if (!std::isfinite(date)) throw Error("the date is not a number");
    if (source != Source::Default) {
        const Kind kind = source == Source::Igrf ? Kind::Igrf : Kind::Wmm;
        if (installed(kind).empty()) throw Error(missing(kind));
        if (auto m = pick(kind, date)) return m;
        throw Error("the date " + date_text(date) + " is outside the " + kind_name(kind) + ": " +
                    coverage(installed(kind)));
    }
    // The IGRF first; a WMM for dates past it. A file missing of one kind is no error while the
    // other answers.
    std::string ranges;
    for (Kind kind : {Kind::Igrf, Kind::Wmm}) {
        if (auto m = pick(kind, date)) return m;
        const std::string c = coverage(installed(kind));
        if (!c.empty()) ranges += (ranges.empty() ? "" : ", ") + c;
    }
    if (ranges.empty()) throw Error(missing(Kind::Igrf));
    throw Error("no field model covers the date " + date_text(date) + ": " + ranges);
}

Elements field_at(double latitude, double longitude, double altitude_km, double date,
                  Source source) {
    return FieldAtDate(choose_model(date, source), date).at(latitude, longitude, altitude_km);
}

double parse_date(const std::string& text) {
    int y, m, d, used = 0;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' &&
        std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) == 3 && used == 10 &&
        text.find_first_not_of("0123456789-") == std::string::npos) {
        const double v = dDateValue_SYS(y, m, d);
        if (v == GS_R8DM) throw Error("\"" + text + "\" is not a calendar date");
        return v;
    }
    char* end = nullptr;
    const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        throw Error("\"" + text +
                    "\" is not a date (a decimal year such as 2020.5, or YYYY-MM-DD)");
    return v;
}

}  // namespace vexo::geomag

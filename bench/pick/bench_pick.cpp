// Automatic target picking of a 2-million-sample site (vexo/lib/pick_site.h, as `vexo pick` runs
// it) beside the binning of the same site (sODXBinSite_DB, window size 10 m, anomaly window 2 m),
// for an EM61-MK2 site (gate 1 above its background) and a magnetometer site (the analytic
// signal, gridded, continued upward and differentiated through the FFT).
//
// The sites (VEXO_PICK_SAMPLES samples, default 2,000,000: 200 lines 0.5 m apart, a sample every
// 0.1 m, 1000 m long, 400 random targets) are simulated once into VEXO_PICK_DIR (default a
// temporary folder); every binning works on a fresh copy.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_session.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vxx.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxsettings.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/lib/pick_site.h"
#include "vexo/script/engine.h"

namespace fs = std::filesystem;

namespace {

int64_t Samples() {
    const char* v = std::getenv("VEXO_PICK_SAMPLES");
    return v && std::atoll(v) > 0 ? std::atoll(v) : 2000000;
}

std::string Dir() {
    static const std::string dir = [] {
        const char* v = std::getenv("VEXO_PICK_DIR");
        if (v && v[0]) {
            fs::create_directories(v);
            return std::string(v);
        }
        std::string t = (fs::temp_directory_path() / "vexo-pick-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) {
            std::perror("bench_pick: a temporary folder");
            std::exit(1);
        }
        return t;
    }();
    return dir;
}

// A host session: application (progress drawn nowhere), workspace, script context.
struct Session : vexo::bench::BenchSession {
    Session() : BenchSession("bench_pick") {}
};

Session& session() {
    static Session s;
    return s;
}

// The simulated site of `kind` (its truth beside it as FILE.targets.csv).
const std::string& SiteOf(const std::string& kind) {
    static std::map<std::string, std::string> files;
    auto it = files.find(kind);
    if (it != files.end()) return it->second;
    vexo::sim::Config c;
    c.kind = kind;
    c.seed = 7;
    c.lines = 200;
    c.sampleInterval = 0.1;
    c.lineSpacing = 0.5;
    c.lineLength = std::round(static_cast<double>(Samples()) / c.lines - 1) * c.sampleInterval;
    c.jitter = 0.02;
    c.noise = kind == "mag" ? 0.1 : 0.5;
    c.randomTargets = 400;
    c.margin = 5;
    if (kind == "mag") c.options = {{"background", "50000"}, {"gradeast", "3"}};
    if (kind == "em61mk2") c.options = {{"coilsize", "1"}};
    const std::string file = Dir() + "/" + kind + "_" + std::to_string(Samples()) + ".vdb";
    if (!fs::exists(file)) {
        const vexo::sim::Site site = vexo::sim::Simulate(c, {});
        std::string error;
        if (vexo::sim::WriteSiteDatabase(site, file + ".part", error) != 0) {
            std::fprintf(stderr, "bench_pick: %s\n", error.c_str());
            std::exit(1);
        }
        vexo::sim::WriteTargetCsv(file + ".targets.csv", site.targets);
        fs::rename(file + ".part", file);
    }
    return files.emplace(kind, file).first->second;
}

void Copy(const std::string& from, const std::string& to) {
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(to + s);
    fs::copy_file(from, to);
}

void BM_Binning(benchmark::State& state, const std::string& kind) {
    const std::string& site = SiteOf(kind);
    const std::string work = Dir() + "/work.vdb";
    for (auto _ : state) {
        state.PauseTiming();
        Copy(site, work);
        state.ResumeTiming();
        session().Check(sODXBinSite_DB(session().vxx, work.c_str(), 10, 2) == 0, "binning");
    }
    state.counters["samples"] = static_cast<double>(Samples());
}

void BM_Pick(benchmark::State& state, const std::string& kind) {
    const std::string& site = SiteOf(kind);
    vexo::pick::SiteRequest request;
    request.kind = kind;
    vexo::pick::SiteResult result;
    for (auto _ : state) {
        h_db db = hOpen_DB(session().ap, site.c_str(), "SUPER", "", DB_OPEN_READONLY);
        session().Check(db != nullptr, "opening the site");
        result = vexo::pick::pick_site(db, request);
        Destr_DB(db);
    }
    const vexo::pick::Positions truth = vexo::pick::read_positions_csv(site + ".targets.csv");
    const vexo::pick::Score s = vexo::pick::score_picks(result.peaks, truth.x, truth.y, 1.0);
    state.counters["samples"] = static_cast<double>(Samples());
    state.counters["points"] = static_cast<double>(result.points);  // readings, or grid nodes
    state.counters["targets"] = static_cast<double>(s.targets);
    state.counters["found"] = static_cast<double>(s.found);
    state.counters["false_picks"] = static_cast<double>(s.false_picks());
}

void Register() {
    using Bench = void (*)(benchmark::State&, const std::string&);
    const std::pair<const char*, Bench> benches[] = {{"BM_Binning/", &BM_Binning},
                                                     {"BM_Pick/", &BM_Pick}};
    for (const char* kind : {"em61mk2", "mag"})
        for (const auto& [name, fn] : benches)
            benchmark::RegisterBenchmark((name + std::string(kind)).c_str(), fn, std::string(kind))
                ->Iterations(1)
                ->Repetitions(3)
                ->Unit(benchmark::kSecond)
                ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

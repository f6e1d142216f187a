// Site preparation: binning a simulated EM61-MK2 site (10 channels with the sensor's attitude;
// 12 with "Index" and "Mask_XY") beside the floor of reading every channel of its survey lines once
// and writing every bin line once through the same database services, and target extraction on
// binned sites of two sizes beside the EM fit of the windows extracted.
//
//   bench_prep [benchmark flags]            the benchmarks
//   bench_prep --bin-rss FILE S A           bins FILE and prints "maxrss_kb K output_bytes B":
//                                           the peak memory of a process that only bins
//
// The sites (VEXO_PREP_SAMPLES samples, default 2,000,000, and a quarter of that: 200 lines 0.5 m
// apart, a sample every 0.1 m, 1000 m and 250 m long) are simulated once into VEXO_PREP_DIR
// (default a temporary folder) and copied for every binning. Bins: window size 10 m, anomaly
// window 2 m.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_session.h"
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/ini.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxbinsite.h"
#include "ordilexutil/odxextract.h"
#include "ordilexutil/odxsettings.h"
#include "tools/simulate/simulate.h"
#include "vexo/core/application.h"
#include "vexo/script/engine.h"

namespace fs = std::filesystem;

namespace {

constexpr double kS = 10, kA = 2;
constexpr double kRadius = 2.236;  // m: a square of 4.47 m holds ~400 samples at 20 samples/m2

int64_t Samples() {
    const char* v = std::getenv("VEXO_PREP_SAMPLES");
    return v && std::atoll(v) > 0 ? std::atoll(v) : 2000000;
}

std::string Dir() {
    static std::string dir = [] {
        const char* v = std::getenv("VEXO_PREP_DIR");
        if (v && v[0]) {
            fs::create_directories(v);
            return std::string(v);
        }
        std::string t = (fs::temp_directory_path() / "vexo-prep-XXXXXX").string();
        if (!mkdtemp(t.data())) {
            std::perror("bench_prep: a temporary folder");
            std::exit(1);
        }
        return t;
    }();
    return dir;
}

void Copy(const std::string& from, const std::string& to) {
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(to + s);
    fs::copy_file(from, to);
}

// A host session: application (progress drawn nowhere), workspace, script context.
struct Session : vexo::bench::BenchSession {
    Session() : BenchSession("bench_prep") {}
};

Session& session() {
    static Session s;
    return s;
}

// The simulated site of `samples` samples on 200 lines (200 lines of 10001 samples make
// 2,000,200).
struct Site {
    std::string file, binned;
    std::vector<vexo::sim::Target> targets;
    ODX_BINGRID grid{};
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // extent of the samples
};

const Site& SiteOf(int64_t samples) {
    static std::map<int64_t, Site> sites;
    auto it = sites.find(samples);
    if (it != sites.end()) return it->second;
    Site s;
    vexo::sim::Config c;
    c.kind = "em61mk2";
    c.seed = 5;
    c.lines = 200;
    c.sampleInterval = 0.1;
    c.lineSpacing = 0.5;
    c.lineLength = std::round(static_cast<double>(samples) / c.lines - 1) * c.sampleInterval;
    c.attitude = true;
    c.jitter = 0.02;
    c.noise = 0.5;
    c.randomTargets = 20;
    c.margin = 5;
    const std::string base = Dir() + "/site_" + std::to_string(samples) + ".vdb";
    s.targets = vexo::sim::RandomTargets(c, c.randomTargets);
    if (!fs::exists(base)) {
        const vexo::sim::Site site = vexo::sim::Simulate(c, s.targets);
        std::string error;
        if (vexo::sim::WriteSiteDatabase(site, base + ".part", error) != 0) {
            std::fprintf(stderr, "bench_prep: %s\n", error.c_str());
            std::exit(1);
        }
        fs::rename(base + ".part", base);
    }
    s.file = base;
    s.binned = base + ".binned.vdb";
    if (!fs::exists(s.binned)) {
        Copy(base, s.binned + ".part");
        session().Check(sODXBinSite_DB(session().vxx, (s.binned + ".part").c_str(), kS, kA) == 0,
                        "binning");
        fs::rename(s.binned + ".part", s.binned);
    }
    h_db db = hOpen_DB(session().ap, s.binned.c_str(), "SUPER", "", DB_OPEN_READONLY);
    session().Check(db && sRangeXY_DU(db, &s.x0, &s.y0, &s.x1, &s.y1) == 0, "the extent");
    Destr_DB(db);
    s.grid = ODXBinGrid(s.x0, s.y0, s.x1, s.y1, kS, kA);
    return sites.emplace(samples, s).first->second;
}

std::vector<DB_SYMB> Symbols(h_db db, int16_t kind) {
    h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
    sListSymb_DB(db, list, kind);
    std::vector<DB_SYMB> out(static_cast<size_t>(Len_VV(list)));
    for (int32_t i = 0; i < Len_VV(list); ++i) {
        DB_SYMB_LST r;
        GetE_VV(list, i, &r);
        out[static_cast<size_t>(i)] = r.symb;
    }
    Destr_VV(list);
    return out;
}
std::string Name(h_db db, DB_SYMB s) {
    char n[64] = "";
    sGetSymbName_DB(db, s, n, sizeof n);
    return n;
}

// Bytes of the bin lines of a binned site, as stored (element size x width x samples).
int64_t BinnedBytes(const std::string& file) {
    h_db db = hOpen_DB(session().ap, file.c_str(), "SUPER", "", DB_OPEN_READONLY);
    int64_t bytes = 0;
    const auto chans = Symbols(db, DB_SYMB_CHAN);
    for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
        if (Name(db, line).rfind("SortedLine_", 0) != 0) continue;
        for (DB_SYMB c : chans) {
            int32_t width = 1;
            sGetInfoSymb_DB(db, c, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
            bytes += static_cast<int64_t>(lGetLength_DB(db, line, c)) * width *
                     lElementSize_GS(sChanType_DB(db, c));
        }
    }
    Destr_DB(db);
    return bytes;
}

void BM_Binning(benchmark::State& state) {
    const Site& site = SiteOf(Samples());
    const std::string work = Dir() + "/work.vdb";
    for (auto _ : state) {
        state.PauseTiming();
        Copy(site.file, work);
        state.ResumeTiming();
        session().Check(sODXBinSite_DB(session().vxx, work.c_str(), kS, kA) == 0, "binning");
    }
    state.counters["output_MB"] = static_cast<double>(BinnedBytes(work)) / 1e6;
    state.counters["samples"] = static_cast<double>(Samples());
}

// The bin lines of the binned site in memory: per line, its name and one vector per channel.
struct BinLines {
    std::vector<std::string> chans;
    std::vector<int32_t> types;
    std::vector<std::pair<std::string, std::vector<h_vv>>> lines;
};
const BinLines& BinData(const Site& site) {
    static BinLines b = [&] {
        BinLines out;
        h_db db = hOpen_DB(session().ap, site.binned.c_str(), "SUPER", "", DB_OPEN_READONLY);
        const auto chans = Symbols(db, DB_SYMB_CHAN);
        for (DB_SYMB c : chans) {
            out.chans.push_back(Name(db, c));
            out.types.push_back(sChanType_DB(db, c));
            sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE);
        }
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
            if (Name(db, line).rfind("SortedLine_", 0) != 0) continue;
            std::vector<h_vv> data;
            for (size_t k = 0; k < chans.size(); ++k) {
                data.push_back(hCreat_VV(out.types[k], 0));
                sReadData_DB(db, line, chans[k], data.back(), nullptr, nullptr);
            }
            out.lines.emplace_back(Name(db, line), data);
        }
        Destr_DB(db);
        return out;
    }();
    return b;
}

// The floor: every channel of every survey line read once, every bin line written once, one
// commit, through the same database services.
void BM_ReadOnceWriteOnce(benchmark::State& state) {
    const Site& site = SiteOf(Samples());
    const BinLines& bins = BinData(site);
    const std::string work = Dir() + "/floor.vdb";
    for (auto _ : state) {
        state.PauseTiming();
        Copy(site.file, work);
        state.ResumeTiming();
        h_db db = hOpen_DB(session().ap, work.c_str(), "SUPER", "", DB_OPEN_READWRITE);
        std::vector<DB_SYMB> chans;
        for (size_t k = 0; k < bins.chans.size(); ++k) {
            DB_SYMB c = hNewSymb_DB(db, bins.chans[k].c_str(), DB_SYMB_CHAN, DB_NEW_EXISTING,
                                    bins.types[k]);
            sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE);
            chans.push_back(c);
        }
        h_vv v = hCreat_VV(GS_DOUBLE, 0);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE))
            for (size_t k = 0; k < chans.size(); ++k)
                if (lGetLength_DB(db, line, chans[k]) > 0)
                    sReadData_DB(db, line, chans[k], v, nullptr, nullptr);
        Destr_VV(v);
        for (const auto& [name, data] : bins.lines) {
            const DB_SYMB line = hNewSymb_DB(db, name.c_str(), DB_SYMB_LINE, DB_NEW_FAIL, 0);
            for (size_t k = 0; k < chans.size(); ++k)
                sWriteData_DB(db, line, chans[k], data[k], 0, 1);
        }
        session().Check(sCommit_DB(db) == 0, "the floor's commit");
        Destr_DB(db);
    }
}

// Extraction buffers and sensors of an EM61-MK2 mode-4 site with attitude.
struct Extractor {
    ODX_TARGETBLOCK window;
    ODX_NEARSAMPLE nearest;
    std::vector<std::wstring> sensors = {L"Lower1", L"Lower2", L"Lower3", L"Lower4",
                                         L"",       L"Pitch",  L"Roll",   L"Yaw"};
    h_db db = nullptr;
    const Site* site = nullptr;
    explicit Extractor(const Site& s) : site(&s) {
        db = hOpen_DB(session().ap, s.binned.c_str(), "SUPER", "", DB_OPEN_READONLY);
        session().Check(db != nullptr, "opening the binned site");
    }
    ~Extractor() {
        vODXFreeTargetBlock(session().ap, &window);
        Destr_DB(db);
    }
    int16_t At(double x, double y) {
        char line[64];
        vODXBinLineName(line, sizeof line, kS, kA, static_cast<int32_t>((x - site->grid.x0) / kS),
                        static_cast<int32_t>((y - site->grid.y0) / kS));
        return sODXGetVDBVector_DB(session().ap, db, ODX_SENSOR_EM61MK2_M4, x, y, kRadius, line,
                                   sensors.data(), 5, "Z", 0.4, "", &window, nullptr, &nearest, 5,
                                   1.570796326795, 1);
    }
};

void BM_Extraction(benchmark::State& state) {
    const Site& site = SiteOf(state.range(0));
    Extractor e(site);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(site.x0 + 3, site.x1 - 3),
        uy(site.y0 + 3, site.y1 - 3);
    int64_t samples = 0;
    for (auto _ : state) {
        session().Check(e.At(ux(rng), uy(rng)) == 0, "an extraction");
        samples += e.window.count;
    }
    state.counters["targets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["window_samples"] =
        static_cast<double>(samples) / static_cast<double>(state.iterations());
}

// The windows of the simulated targets: their extraction, and the EM fit of the first gate.
void BM_ExtractTargetWindow(benchmark::State& state) {
    const Site& site = SiteOf(Samples());
    Extractor e(site);
    size_t t = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        const auto& target = site.targets[t++ % site.targets.size()];
        session().Check(e.At(target.x, target.y) == 0, "an extraction");
        samples += e.window.count;
    }
    state.counters["window_samples"] =
        static_cast<double>(samples) / static_cast<double>(state.iterations());
}

// The windows of the simulated targets, extracted once: positions, attitude and the four gates,
// each a block of n values.
struct TargetWindow {
    int32_t n;
    double tx, ty;
    std::vector<double> x, y, z, attitude, data;
};
const std::vector<TargetWindow>& TargetWindows() {
    static std::vector<TargetWindow> windows = [] {
        std::vector<TargetWindow> out;
        const Site& site = SiteOf(Samples());
        Extractor e(site);
        for (const auto& target : site.targets) {
            session().Check(e.At(target.x, target.y) == 0, "an extraction");
            const int32_t n = e.window.count;
            TargetWindow w{n, target.x, target.y, {}, {}, {}, {}, {}};
            auto append = [&](std::vector<double>& to, const double* p) {
                to.insert(to.end(), p, p + n);
            };
            append(w.x, ODXBlockX(e.window));
            append(w.y, ODXBlockY(e.window));
            append(w.z, ODXBlockZ(e.window));
            for (int32_t a = 0; a < 3; ++a) append(w.attitude, ODXBlockOrientation(e.window, a));
            for (int32_t k = 0; k < 4; ++k) append(w.data, ODXBlockData(e.window, k));
            out.push_back(std::move(w));
        }
        return out;
    }();
    return windows;
}

STRUCT_FITRECORD PickRecord(const TargetWindow& w) {
    STRUCT_FITRECORD r{};
    sClearFitStruct(&r);
    r.pickX = w.tx;
    r.pickY = w.ty;
    r.pickZ = GS_R8DM;
    std::snprintf(r.targetID, sizeof r.targetID, "T");
    return r;
}

// One inversion: the first gate of the window as the lower coil's data.
void BM_EMInversionTargetWindow(benchmark::State& state) {
    const auto& windows = TargetWindows();
    size_t t = 0;
    int64_t samples = 0;
    std::vector<double> m1, m2, work;
    for (auto _ : state) {
        const TargetWindow& w = windows[t++ % windows.size()];
        const auto n = static_cast<size_t>(w.n);
        m1.assign(n, 0.0);
        m2.assign(n, 0.0);
        work.assign(6 * n, 0.0);
        STRUCT_FITRECORD r = PickRecord(w);
        sKMTCEMFit_3D(session().ap, w.n, 0, w.x.data(), w.y.data(), w.z.data(), w.attitude.data(),
                      w.attitude.data() + n, w.attitude.data() + 2 * n, w.data.data(),
                      w.data.data(), m1.data(), m2.data(), work.data(), 0, ODX_SENSOR_EM61MK2_M4,
                      &r, 0, nullptr, 2, 1.0);
        samples += w.n;
        sClearErrTo_AP(session().ap, 0);
    }
    state.counters["window_samples"] =
        static_cast<double>(samples) / static_cast<double>(state.iterations());
}

// The fit a batch run makes of the target: every gate of the EM61-MK2 mode 4 fitted on its own.
void BM_EMFitTargetWindow(benchmark::State& state) {
    const auto& windows = TargetWindows();
    const std::wstring names[] = {L"Lower1", L"Lower2", L"Lower3", L"Lower4", L""};
    const uint8_t blockMap[] = {0, 1, 2, 3, 255};
    size_t t = 0;
    int64_t samples = 0;
    std::vector<double> model, residual;
    for (auto _ : state) {
        const TargetWindow& w = windows[t++ % windows.size()];
        model.assign(w.data.size(), 0.0);
        residual.assign(w.data.size(), 0.0);
        STRUCT_FITRECORD records[5];
        for (auto& r : records) r = PickRecord(w);
        int16_t used = 0;
        sODXFitEMTarget_DB(session().ap, ODX_SENSOR_EM61MK2_M4, 0, 5, 15, blockMap, 1.0, w.n, w.n,
                           w.x.data(), w.y.data(), w.z.data(), w.attitude.data(), w.data.data(), 0,
                           model.data(), residual.data(), names, 0, nullptr, nullptr, records,
                           &used);
        samples += w.n;
        sClearErrTo_AP(session().ap, 0);
    }
    state.counters["window_samples"] =
        static_cast<double>(samples) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Binning)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReadOnceWriteOnce)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Extraction)
    ->Arg(500000)
    ->Arg(2000000)
    ->MinTime(1.0)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractTargetWindow)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EMInversionTargetWindow)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EMFitTargetWindow)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// Bins one file in a process of its own and reports its peak memory and the binned bytes.
int BinRss(const char* file, double S, double A) {
    session().Check(sODXBinSite_DB(session().vxx, file, S, A) == 0, "binning");
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("maxrss_kb %ld output_bytes %lld\n", use.ru_maxrss,
                static_cast<long long>(BinnedBytes(file)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--bin-rss") == 0)
        return BinRss(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (argc == 2 && std::strcmp(argv[1], "--make-sites") == 0) {
        const Site& s = SiteOf(Samples());
        SiteOf(Samples() / 4);
        std::printf("%s\n", s.file.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Field-model evaluations per second on the points of a file ("lon lat alt date" per line, the
// input of GMT's mgd77magref; --points=FILE):
//   BM_PointDates   every point with its own date, as the peer reads them;
//   BM_OneDate      one site and date for all points (a survey: the coefficients once);
//   BM_TextToText   the points file parsed, evaluated and F, D, I written as text, the whole of
//                   what the peer does.
// --out=FILE writes our F, D, I per point for run.sh to compare with the peer's.
#include "vexo/core/geomag.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vexo::geomag;

struct Point {
    double lon, lat, alt, date;
};
std::string g_text;
std::vector<Point> g_points;

std::vector<Point> parse(const std::string& text) {
    std::vector<Point> out;
    const char* s = text.c_str();
    char* end;
    for (;;) {
        Point p;
        p.lon = std::strtod(s, &end);
        if (end == s) break;
        p.lat = std::strtod(end, &end);
        p.alt = std::strtod(end, &end);
        p.date = std::strtod(end, &end);
        out.push_back(p);
        s = end;
    }
    return out;
}

// The points' field with a model fixed per date run (consecutive points of one date share it).
template <class Sink>
void evaluate(const std::vector<Point>& pts, Sink&& sink) {
    std::unique_ptr<FieldAtDate> field;
    for (const Point& p : pts) {
        if (!field || field->date() != p.date)
            field = std::make_unique<FieldAtDate>(choose_model(p.date, Source::Igrf), p.date);
        sink(field->at(p.lat, p.lon, p.alt));
    }
}

void BM_PointDates(benchmark::State& state) {
    for (auto _ : state) {
        double sum = 0;
        evaluate(g_points, [&](const Elements& e) { sum += e.f; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_points.size()));
}

void BM_OneDate(benchmark::State& state) {
    const FieldAtDate field(choose_model(2010.0, Source::Igrf), 2010.0);
    for (auto _ : state) {
        double sum = 0;
        for (const Point& p : g_points) sum += field.at(p.lat, p.lon, p.alt).f;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_points.size()));
}

std::string to_text(const std::vector<Point>& pts) {
    std::string out;
    out.reserve(pts.size() * 40);
    char line[96];
    evaluate(pts, [&](const Elements& e) {
        const int n = std::snprintf(line, sizeof line, "%.4f\t%.4f\t%.4f\n", e.f, e.declination,
                                    e.inclination);
        out.append(line, static_cast<size_t>(n));
    });
    return out;
}

void BM_TextToText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(to_text(parse(g_text)));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_points.size()));
}

BENCHMARK(BM_PointDates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string points, out;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--points=", 9) == 0)
            points = argv[i] + 9;
        else if (std::strncmp(argv[i], "--out=", 6) == 0)
            out = argv[i] + 6;
        else
            rest.push_back(argv[i]);
    }
    if (points.empty()) {
        std::fprintf(stderr,
                     "bench_geomag: --points=FILE is required (lon lat alt date per line)\n");
        return 2;
    }
    std::ifstream in(points);
    std::ostringstream s;
    s << in.rdbuf();
    g_text = s.str();
    g_points = parse(g_text);
    if (!out.empty()) std::ofstream(out) << to_text(g_points);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

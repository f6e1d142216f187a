// Site binning: the grid and its numbers, the bin assigner, bin lines of simulated sites of every
// sensor kind against a brute-force selection over the unbinned site (UTM coordinates, gaps and
// stationary readings included), the array-channel rule, the existing-bin rule and its question,
// and bad input and a killed run, both of which leave the database as it was at its last commit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "host/du.h"
#include "host/gui.h"
#include "ordilexutil/odxbinsite.h"
#include "tests/binning/site_fixture.h"

namespace {

constexpr double D = GS_R8DM;

TEST(BinGrid, NumbersOfTheGridAndOfASample) {
    const ODX_BINGRID g = ODXBinGrid(0, 0, 100, 50, 10, 4);
    EXPECT_EQ(g.x0, 0);
    EXPECT_EQ(g.y0, 0);
    EXPECT_EQ(g.nx, 10);
    EXPECT_EQ(g.ny, 5);
    EXPECT_EQ(g.count(), 50);
    EXPECT_EQ(g.margin, 6);

    struct Case {
        double x, y;
        std::vector<int32_t> bins;
    };
    const Case cases[] = {
        {15, 23, {7, 6, 1, 2}},      // home (1, 2), then (1, 1), (0, 1), (0, 2)
        {100, 50, {49}},             // on the upper edges: the last column and row
        {0, 0, {0}},                 // the lower corner: no bin below or to the left
        {95, 5, {45, 46, 40, 41}},   // (9, 0): the row above, then the column to the left
        {55, 25, {27, 26, 21, 22}},  // four bins at most, though (4, 3) and (6, ...) are near
    };
    for (const Case& c : cases) {
        int32_t slots[4];
        vODXAssignBins(g, &c.x, &c.y, 1, slots);
        std::vector<int32_t> got;
        for (int32_t s : slots)
            if (s != ODX_BIN_NONE) got.push_back(s);
        EXPECT_EQ(got, c.bins) << c.x << ", " << c.y;
    }

    // A margin wider than a bin stays inside the grid at its upper edges.
    const ODX_BINGRID w = ODXBinGrid(0, 0, 20, 20, 5, 4);
    const double x = 19.9, y = 19.9;
    int32_t slots[4];
    vODXAssignBins(w, &x, &y, 1, slots);
    for (int32_t s : slots) EXPECT_TRUE(s == ODX_BIN_NONE || (s >= 0 && s < w.count())) << s;

    // UTM-size coordinates: the grid starts on a multiple of the bin size below the site.
    const ODX_BINGRID u = ODXBinGrid(287000.25, 2476000.5, 287020.25, 2476005.5, 3, 0.5);
    EXPECT_DOUBLE_EQ(u.x0, 286998);
    EXPECT_DOUBLE_EQ(u.y0, 2475999);
    EXPECT_EQ(u.nx, 8);
    EXPECT_EQ(u.ny, 3);
}

TEST(BinGrid, NamesCountsAndGrowth) {
    char name[64];
    vODXBinLineName(name, sizeof name, 5, 2.5, 3, 4);
    EXPECT_STREQ(name, "SortedLine_50_25_3_4");
    vODXBinLineName(name, sizeof name, 5, 2.5, -1, -1);
    EXPECT_STREQ(name, "SortedLine_50_25_");
    vODXBinLineName(name, sizeof name, 5, 2.5, -2, -2);
    EXPECT_STREQ(name, "SortedLine_50_25_*");
    vODXBinLineName(name, sizeof name, 2.55, 1, -1, -1);
    EXPECT_STREQ(name, "SortedLine_25_10_");  // 10 x 2.55 truncates to 25

    const int32_t slots[] = {0, 3, -1, 3, 7, 2, -1, 99};
    int32_t counts[4] = {};
    vODXCountBins(slots, 8, 4, counts);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), (std::vector<int32_t>{1, 0, 1, 2}));

    EXPECT_EQ(lODXBinGrowth(100, 100), 133);  // a buffer no longer than the need grows by 4/3
    EXPECT_EQ(lODXBinGrowth(90, 100), 133);
    EXPECT_EQ(lODXBinGrowth(101, 100), 101);
    EXPECT_EQ(lODXBinGrowth(0, 2), 2);
}

// A sample of the survey as the bins must hold it: its line, row and every channel's values.
struct Sample {
    std::string line;
    size_t row;
    double x, y;  // position for the binning: dummies inside the line interpolated
};

// Linear interpolation of the dummies between defined values (by element number).
std::vector<double> Interpolated(std::vector<double> v) {
    std::vector<size_t> def;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != D) def.push_back(i);
    for (size_t k = 1; k < def.size(); ++k)
        for (size_t i = def[k - 1] + 1; i < def[k]; ++i) {
            const double t = double(i - def[k - 1]) / double(def[k] - def[k - 1]);
            v[i] = v[def[k - 1]] + t * (v[def[k]] - v[def[k - 1]]);
        }
    return v;
}

class SiteBinningTest : public SiteTest {
public:
    // Samples of the survey lines by their "Index", within each line's binned range.
    std::map<int32_t, Sample> Samples(const SiteData& site) {
        std::map<int32_t, Sample> out;
        for (const auto& [line, chans] : site) {
            if (line.rfind("Sorted", 0) == 0) continue;
            const auto& index = chans.at("Index").v;
            const std::vector<double> x = Interpolated(chans.at("X").v),
                                      y = Interpolated(chans.at("Y").v);
            auto first = [](const std::vector<double>& v) {
                return std::find_if(v.begin(), v.end(), [](double a) { return a != D; }) -
                       v.begin();
            };
            auto last = [](const std::vector<double>& v) {
                return v.rend() -
                       std::find_if(v.rbegin(), v.rend(), [](double a) { return a != D; }) - 1;
            };
            const auto lo = std::max(first(chans.at("X").v), first(chans.at("Y").v));
            const auto hi = std::min(last(chans.at("X").v), last(chans.at("Y").v));
            for (auto r = lo; r <= hi; ++r)
                out[int32_t(index[size_t(r)])] =
                    Sample{line, size_t(r), x[size_t(r)], y[size_t(r)]};
        }
        return out;
    }

    // Checks every bin line of a site binned with S and A (margin below half a bin) against the
    // survey: each holds exactly the samples whose position lies in the bin widened by the
    // margin, sorted by X then Y, with every channel's values of the sample.
    void ExpectBinsMatchSurvey(const std::string& file, double S, double A,
                               const std::set<std::string>& notBinned = {}) {
        const SiteData site = Load(file);
        const std::map<int32_t, Sample> samples = Samples(site);
        double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
        for (const auto& [line, chans] : site) {
            if (line.rfind("Sorted", 0) == 0) continue;
            const auto &x = chans.at("X").v, &y = chans.at("Y").v;
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i] != D && y[i] != D) {
                    xmin = std::min(xmin, x[i]), xmax = std::max(xmax, x[i]);
                    ymin = std::min(ymin, y[i]), ymax = std::max(ymax, y[i]);
                }
        }
        const ODX_BINGRID g = ODXBinGrid(xmin, ymin, xmax, ymax, S, A);
        const double m = 1.5 * A;
        ASSERT_LT(m, S / 2);
        // Brute force: the bins whose widened rectangle holds each sample.
        std::map<std::pair<int, int>, std::set<int32_t>> expected;
        for (const auto& [index, s] : samples)
            for (int i = 0; i < g.nx; ++i)
                for (int j = 0; j < g.ny; ++j) {
                    const double bx = g.x0 + i * S, by = g.y0 + j * S;
                    const bool inX = s.x >= bx - m && (s.x < bx + S + m || i == g.nx - 1);
                    const bool inY = s.y >= by - m && (s.y < by + S + m || j == g.ny - 1);
                    if (inX && inY) expected[{i, j}].insert(index);
                }
        char prefix[64];
        vODXBinLineName(prefix, sizeof prefix, S, A, -1, -1);
        size_t binLines = 0;
        for (const auto& [line, chans] : site) {
            if (line.rfind(prefix, 0) != 0) continue;
            ++binLines;
            int i = -1, j = -1;
            ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(prefix), "%d_%d", &i, &j), 2) << line;
            const auto& index = chans.at("Index").v;
            std::set<int32_t> got(index.begin(), index.end());
            EXPECT_EQ(got.size(), index.size()) << line << ": a sample twice";
            EXPECT_EQ(got, expected[std::make_pair(i, j)]) << line;
            for (const std::string& c : notBinned)
                EXPECT_EQ(chans.count(c), 0u) << line << " " << c;
            const auto &x = chans.at("X").v, &y = chans.at("Y").v, &mask = chans.at("Mask_XY").v;
            std::pair<double, double> previous{-1e300, -1e300};
            for (size_t k = 0; k < index.size(); ++k) {
                const Sample& s = samples.at(int32_t(index[k]));
                const auto& survey = site.at(s.line);
                const bool placed = survey.at("X").v[s.row] != D && survey.at("Y").v[s.row] != D;
                for (const auto& [name, series] : chans) {
                    const SeriesData& original = survey.at(name);
                    const auto w = size_t(series.width);
                    ASSERT_EQ(series.rows(), index.size()) << line << " " << name;
                    // X and Y of a sample without both stay dummy in the bins.
                    const bool position = name == "X" || name == "Y";
                    for (size_t q = 0; q < w; ++q)
                        ASSERT_EQ(series.v[k * w + q],
                                  position && !placed ? D : original.v[s.row * w + q])
                            << line << " " << name;
                }
                EXPECT_EQ(mask[k] == D, x[k] == D || y[k] == D);
                if (mask[k] == D) continue;
                EXPECT_LE(previous, std::make_pair(x[k], y[k])) << line << " is not sorted by X, Y";
                previous = {x[k], y[k]};
            }
        }
        size_t nonEmpty = 0;
        for (const auto& [bin, set] : expected) nonEmpty += set.empty() ? 0 : 1;
        EXPECT_EQ(binLines, nonEmpty) << "one line per bin that holds samples";
    }

    int16_t Bin(const std::string& file, double S, double A) {
        return sODXBinSite_DB(vxx, file.c_str(), S, A);
    }

    // Gaps (X and Y dummy on a stretch, X alone dummy at one sample) and a stationary stretch
    // (ten readings at one place) on the lines L2, L3 and L4.
    void AddGapsAndStops(const std::string& file) {
        h_db db = Open(file);
        ASSERT_NE(db, nullptr);
        const DB_SYMB x = hFindSymb_DB(db, "X", DB_SYMB_CHAN),
                      y = hFindSymb_DB(db, "Y", DB_SYMB_CHAN);
        auto edit = [&](const char* lineName, auto change) {
            const DB_SYMB line = hFindSymb_DB(db, lineName, DB_SYMB_LINE);
            std::vector<double> xs = Series(db, line, x).v, ys = Series(db, line, y).v;
            change(xs, ys);
            Write(db, line, x, xs);
            Write(db, line, y, ys);
        };
        edit("L2", [](auto& xs, auto& ys) {
            for (size_t i = 40; i < 46; ++i) xs[i] = ys[i] = D;
            xs[0] = D;  // the line's binned range begins at its second sample
        });
        edit("L3", [](auto& xs, auto&) { xs[70] = D; });
        edit("L4", [](auto& xs, auto& ys) {
            for (size_t i = 101; i < 111; ++i) xs[i] = xs[100], ys[i] = ys[100];
        });
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
};

struct KindCase {
    const char* kind;
    double x0, y0;
    const char* arrayChannel;  // the "_SENCHAN" workspace key
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.kind << " at " << c.x0 << ", " << c.y0;
}

class EveryKind : public SiteBinningTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(EveryKind, BinLinesHoldTheSamplesOfTheirWidenedBins) {
    const KindCase& c = GetParam();
    auto config = Config(c.kind, c.x0, c.y0);
    config.attitude = std::string(c.kind) == "em61mk2";
    const std::string file = MakeSite(config);
    AddGapsAndStops(file);
    if (c.arrayChannel) sSetString_INI(ini, "ORDILEX", "_SENCHAN", c.arrayChannel);
    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    EXPECT_EQ(sNumErrors_AP(ap), 0) << errors();
    ExpectBinsMatchSurvey(file, 3, 0.5);

    // "Index" numbers the samples of the survey lines in line order; the bin lines leave the
    // selection, the survey lines stay in it.
    h_db db = Open(file, DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr);
    const DB_SYMB index = hFindSymb_DB(db, "Index", DB_SYMB_CHAN);
    double next = 0;
    for (DB_SYMB line : Symbols(db, DB_SYMB_LINE)) {
        const bool bin = Name(db, line).rfind("SortedLine_30_5_", 0) == 0;
        EXPECT_EQ(sIsLineSelected_DB(db, line), bin ? 0 : 1) << Name(db, line);
        if (bin) continue;
        for (double v : Series(db, line, index).v) EXPECT_EQ(v, next++);
    }
    Destr_DB(db);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(KindCase{"mag", 0, 0, nullptr},
                                           KindCase{"em61", 10, -5, nullptr},
                                           KindCase{"em61mk2", 287000, 2476000, nullptr},
                                           KindCase{"em61array", 287000, 2476000, nullptr},
                                           KindCase{"em63", 500, 1000, "EM63"}),
                         [](const auto& kind) { return std::string(kind.param.kind); });

TEST_F(SiteBinningTest, OnlyTheArrayChannelNamedGoesIntoTheBins) {
    auto config = Config("em63", 0, 0, 7, 12);
    const std::string file = MakeSite(config);
    {  // a second array channel beside the EM63 decays
        h_db db = Open(file);
        const DB_SYMB other =
            hNewSymbEx_DB(db, "Spare", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE, 3, -1);
        ASSERT_NE(other, NULLSYMB);
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE))
            Write(
                db, line, other,
                std::vector<double>(
                    3 * size_t(lGetLength_DB(db, line, hFindSymb_DB(db, "X", DB_SYMB_CHAN))), 1.5));
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    sSetString_INI(ini, "ORDILEX", "_SENCHAN", "em63");  // matched without regard to case
    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    ExpectBinsMatchSurvey(file, 3, 0.5, {"Spare"});

    sSetString_INI(ini, "ORDILEX", "_SENCHAN", "Z");  // not an array: no array channel at all
    ASSERT_EQ(Bin(file, 4, 0.5), 0) << errors();
    ExpectBinsMatchSurvey(file, 4, 0.5, {"Spare", "EM63"});
}

// Answers the binning's question and remembers what was asked.
struct Asked {
    int32_t answer = GUI_ANSWER_YES;
    int calls = 0;
    std::string text;
    static int32_t Handler(void* user, const char*, const char* text, int32_t kind) {
        auto* a = static_cast<Asked*>(user);
        ++a->calls;
        a->text = text;
        return kind == GUI_ASK_YES_NO_CANCEL ? a->answer : GUI_ANSWER_CANCEL;
    }
};

TEST_F(SiteBinningTest, ExistingBinsAreKeptOrRefreshedAsAsked) {
    const std::string file = MakeSite(Config("em61"));
    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    const std::string binned = Digest(file);
    Asked asked;
    SetAskHandler_GUI(&Asked::Handler, &asked);
    SetInteractive_VXX(vxx, 1);

    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    EXPECT_EQ(Digest(file), binned) << "a binned site is left as it is";

    // Keeps the first `keep` bin lines (in creation order) and deletes the others.
    auto keepBins = [&](size_t keep) {
        h_db db = Open(file);
        size_t n = 0;
        for (DB_SYMB line : Symbols(db, DB_SYMB_LINE))
            if (Name(db, line).rfind("SortedLine_", 0) == 0 && n++ >= keep) {
                ASSERT_EQ(sDelSymb_DB(db, line), 0);
            }
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    };
    h_db site = Open(file, DB_OPEN_READONLY);
    double x0, y0, x1, y1;
    ASSERT_EQ(sRangeXY_DU(site, &x0, &y0, &x1, &y1), 0);
    Destr_DB(site);
    const int64_t bins = ODXBinGrid(x0, y0, x1, y1, 3, 0.5).count();
    ASSERT_GE(Load(file, "SortedLine_").size() * 2, size_t(bins))
        << "half of the bins hold samples";
    keepBins(size_t(bins / 2));
    std::string half = Digest(file);
    ASSERT_EQ(Bin(file, 3, 0.5), 0);
    EXPECT_EQ(Digest(file), half) << "half of the bins present: the site counts as binned";
    EXPECT_EQ(asked.calls, 0);

    keepBins(3);
    const std::string few = Digest(file);
    asked.answer = GUI_ANSWER_NO;
    EXPECT_EQ(Bin(file, 3, 0.5), 0);
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.text,
              "Only 3 of the " + std::to_string(bins) +
                  " bins are present in the database. \nThese are the lines prefixed with "
                  "\"SortedLine_30_5_\" .\nRefresh the binned data ?\n");
    asked.answer = GUI_ANSWER_CANCEL;
    EXPECT_EQ(Bin(file, 3, 0.5), 1);
    EXPECT_EQ(Digest(file), few) << "No and Cancel change nothing";

    asked.answer = GUI_ANSWER_YES;
    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    EXPECT_EQ(Digest(file), binned) << "Yes bins the site again";
    keepBins(3);
    SetInteractive_VXX(vxx, 0);
    ASSERT_EQ(Bin(file, 3, 0.5), 0) << errors();
    EXPECT_EQ(asked.calls, 3) << "a batch run asks nothing";
    EXPECT_EQ(Digest(file), binned) << "and bins the site again";
    SetAskHandler_GUI(nullptr, nullptr);
}

// One kind of bad input: how to make it, and the errors it must give.
struct BadInput {
    const char* what;
    void (*make)(SiteBinningTest&, h_db);
    double S, A;
    std::vector<int32_t> errors;
};

TEST_F(SiteBinningTest, BadInputIsReportedAndLeavesTheDatabaseAsCommitted) {
    const BadInput cases[] = {
        {"a channel of another length",
         [](SiteBinningTest& t, h_db db) {
             const DB_SYMB l = hFindSymb_DB(db, "L3", DB_SYMB_LINE),
                           c = hFindSymb_DB(db, "Lower", DB_SYMB_CHAN);
             auto v = t.Series(db, l, c).v;
             v.pop_back();
             t.Write(db, l, c, v);
         },
         3,
         0.5,
         {18, 20324}},
        {"X and Y on different fiducials",
         [](SiteBinningTest& t, h_db db) {
             const DB_SYMB l = hFindSymb_DB(db, "L2", DB_SYMB_LINE),
                           c = hFindSymb_DB(db, "Y", DB_SYMB_CHAN);
             t.Write(db, l, c, t.Series(db, l, c).v, 0, 0.5);
         },
         3,
         0.5,
         {24, 20324}},
        {"a line whose X is all dummy",
         [](SiteBinningTest& t, h_db db) {
             const DB_SYMB l = hFindSymb_DB(db, "L5", DB_SYMB_LINE),
                           c = hFindSymb_DB(db, "X", DB_SYMB_CHAN);
             t.Write(db, l, c, std::vector<double>(size_t(lGetLength_DB(db, l, c)), D));
         },
         3,
         0.5,
         {20324}},
        {"no current X channel",
         [](SiteBinningTest&, h_db db) { ASSERT_EQ(sSetXYZChan_DB(db, 0, ""), 0); },
         3,
         0.5,
         {23}},
        {"bins too small", [](SiteBinningTest&, h_db) {}, 0.5, 0.1, {110}},
        {"no window size", [](SiteBinningTest&, h_db) {}, 0, 0.5, {10000}},
        {"only bin lines",
         [](SiteBinningTest& t, h_db db) {
             // The samples of L11 move to a line named like a bin line; the survey lines go.
             const DB_SYMB to = hNewSymb_DB(db, "SortedSurvey", DB_SYMB_LINE, DB_NEW_FAIL, 0);
             const DB_SYMB from = hFindSymb_DB(db, "L11", DB_SYMB_LINE);
             for (const char* c : {"X", "Y"}) {
                 const DB_SYMB ch = hFindSymb_DB(db, c, DB_SYMB_CHAN);
                 t.Write(db, to, ch, t.Series(db, from, ch).v);
             }
             for (DB_SYMB l : Symbols(db, DB_SYMB_LINE))
                 if (l != to) {
                     ASSERT_EQ(sDelSymb_DB(db, l), 0);
                 }
         },
         3,
         0.5,
         {20324}},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path("bad.vdb"));
        const std::string file = MakeSite(Config("em61"), "bad.vdb");
        h_db db = Open(file);
        ASSERT_NE(db, nullptr);
        c.make(*this, db);
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        const std::string before = Digest(file);
        sClearErrTo_AP(ap, 0);
        EXPECT_EQ(Bin(file, c.S, c.A), 1);
        std::vector<int32_t> got = ErrorNumbers();
        for (int32_t e : c.errors)
            EXPECT_TRUE(std::count(got.begin(), got.end(), e)) << e << "\n" << errors();
        EXPECT_EQ(Digest(file), before) << "nothing half-binned survives";
    }
}

TEST_F(SiteBinningTest, BinsTooSmallForTheDataSuggestAWorkableSize) {
    const std::string file = MakeSite(Config("mag"));
    ASSERT_EQ(Bin(file, 0.5, 0.1), 1);
    ASSERT_TRUE(HasError(110)) << errors();
    const std::string text = errors();
    const size_t at = text.find("at least ");
    ASSERT_NE(at, std::string::npos) << text;
    const double suggested = std::atof(text.c_str() + at + 9);
    EXPECT_GT(suggested, 0.5) << text;
    sClearErrTo_AP(ap, 0);
    EXPECT_EQ(Bin(file, suggested, 0.1), 0) << errors();
}

// A run killed while it writes bin lines leaves the database as it was at its last commit. The
// child process holds a read lock on the channel "Lower" from a second thread, so the binning,
// once it has written the survey lines' "Index" and "Mask_XY" and made its bin lines, waits
// there when it takes its channels for writing; the thread sees the binning take X for writing
// and kills the process.
TEST_F(SiteBinningTest, AKilledRunLeavesTheLastCommit) {
    const std::string file = MakeSite(Config("em61"));
    const std::string before = Digest(file);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        h_db holder = Open(file, DB_OPEN_READONLY);
        const DB_SYMB x = hFindSymb_DB(holder, "X", DB_SYMB_CHAN);
        const DB_SYMB lower = hFindSymb_DB(holder, "Lower", DB_SYMB_CHAN);
        std::atomic<bool> holding{false};
        std::thread watcher([&] {
            if (sLockSymb_DB(holder, lower, DB_LOCK_READONLY, DB_WAIT_NONE) != 0) _exit(4);
            holding = true;
            for (;;) {
                if (sLockSymb_DB(holder, x, DB_LOCK_READONLY, DB_WAIT_NONE) != 0) raise(SIGKILL);
                sUnLockSymb_DB(holder, x);
                std::this_thread::yield();
            }
        });
        while (!holding) std::this_thread::yield();
        Bin(file, 3, 0.5);
        _exit(3);  // the binning cannot end while "Lower" is held
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    EXPECT_EQ(Digest(file), before);
    EXPECT_TRUE(Load(file, "SortedLine_").empty());
}

}  // namespace

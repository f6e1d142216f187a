// Overlapping magnetometer targets: the two-pass peeling (its passes, shortening, missing
// readings, buffers) and the joint refinement, on simulated pairs and triples of spheres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/ap.h"
#include "ordilexutil/magfit.h"
#include "ordilexutil/odxoverlap_mag.h"
#include "ordilexutil/odxsettings.h"
#include "tests/magfit/mag_sim.h"

namespace {

struct App {
    h_ap ap = hCreat_AP("test_overlap_mag", "1.0");
    ~App() { DestrEx_AP(ap); }
};

constexpr double kSentinel = 12345.0;
const MagField kField{65.0, 2.0, 50000.0};
const MagGrid kGrid{3.0, 0.2, 0.3, 1.0};  // 6 m square, 961 readings

// Records of T targets picked at the given places, with comments to be emptied.
std::vector<STRUCT_FITRECORD> picks(const std::vector<std::pair<double, double>>& at) {
    std::vector<STRUCT_FITRECORD> r(at.size());
    for (size_t j = 0; j < at.size(); ++j) {
        r[j].pickX = at[j].first;
        r[j].pickY = at[j].second;
        std::snprintf(r[j].targetID, sizeof r[j].targetID, "%zu", j + 1);
        std::strcpy(r[j].comments, "picked");
        std::strcpy(r[j].comments2, "by hand");
    }
    return r;
}

struct Peeled {
    int16_t result = -1;
    int16_t targets = 0;
    std::vector<STRUCT_FITRECORD> records;
    std::vector<double> models;  // blocks of `stride`
    int32_t stride = 0;
};

Peeled peel(h_ap ap, const MagSurvey& s, const MagField& f,
            const std::vector<std::pair<double, double>>& at) {
    Peeled p;
    p.records = picks(at);
    p.targets = int16_t(at.size());
    p.stride = s.size() + 3;
    p.models.assign(size_t(p.stride) * at.size(), kSentinel);
    p.result = sKMTCOverlapMagFit_3D(ap, s.size(), p.stride, s.x.data(), s.y.data(), s.z.data(),
                                     s.data.data(), p.models.data(), f.inclination, f.declination,
                                     f.strength, &p.targets, p.records.data(), 1.0);
    return p;
}

// The joint refinement of a peeling, in place.
int16_t refine(h_ap ap, const MagSurvey& s, Peeled& p, ODX_MAG_REFINE_INFO* info) {
    return sKMTCOverlapMagRefine_3D(ap, s.size(), p.stride, s.x.data(), s.y.data(), s.z.data(),
                                    s.data.data(), p.models.data(), kField.inclination,
                                    kField.declination, kField.strength, p.targets,
                                    p.records.data(), 1.0, info);
}

const double* block(const Peeled& p, int32_t j) { return p.models.data() + size_t(j) * p.stride; }

bool sameRecord(const STRUCT_FITRECORD& a, const STRUCT_FITRECORD& b) {
    return a.error == b.error && a.fitX == b.fitX && a.fitY == b.fitY && a.fitDepth == b.fitDepth &&
           a.angle[0] == b.angle[0] && a.angle[1] == b.angle[1] && a.size == b.size &&
           a.coherence == b.coherence && a.solidAngle == b.solidAngle &&
           a.magneticMoment == b.magneticMoment;
}

// The largest horizontal distance (m) from a true sphere to the fitted target matched with it,
// over the best matching of targets to spheres.
double worstMatch(const std::vector<STRUCT_FITRECORD>& r, int32_t count,
                  const std::vector<MagSphere>& truth) {
    std::vector<int32_t> order(truth.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
    double best = INFINITY;
    do {
        double worst = 0.0;
        for (int32_t j = 0; j < count; ++j) {
            const MagSphere& t = truth[size_t(order[size_t(j)])];
            worst = std::fmax(worst, std::hypot(r[size_t(j)].fitX - t.x, r[size_t(j)].fitY - t.y));
        }
        best = std::fmin(best, worst);
    } while (std::next_permutation(order.begin(), order.end()));
    return count == int32_t(truth.size()) ? best : INFINITY;
}

// --- Peeling --------------------------------------------------------------------------------

// One target: two identical fits of it to the readings, the driver's own fit.
TEST(OverlapMag, OneTargetIsTwoIdenticalFitsOfIt) {
    App app;
    const MagSurvey s =
        MagSimulate(MagSphere{0.3, -0.2, 0.7, 0.06, 60, 10}, kField, kGrid, 50000.0, 0.5, 2);
    Peeled p = peel(app.ap, s, kField, {{0.25, -0.1}});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.targets, 1);
    std::vector<STRUCT_FITRECORD> alone = picks({{0.25, -0.1}});
    std::vector<double> model(s.data.size());
    ASSERT_EQ(sKMTCMagFit_3D(app.ap, s.size(), s.x.data(), s.y.data(), s.z.data(), s.data.data(),
                             model.data(), kField.inclination, kField.declination, kField.strength,
                             alone.data(), 1.0),
              0);
    EXPECT_TRUE(sameRecord(p.records[0], alone[0]));
    EXPECT_EQ(std::vector<double>(block(p, 0), block(p, 0) + s.size()), model);
    EXPECT_EQ(block(p, 0)[s.size()], kSentinel) << "nothing beyond the n values of the block";
    EXPECT_STREQ(p.records[0].comments, "");
    EXPECT_STREQ(p.records[0].comments2, "");
    EXPECT_EQ(sNumErrors_AP(app.ap), 0);
}

// Two spheres in the window and a third beyond its edge: the third target is fitted out there
// and fails in the first pass. The routine then goes on as with two targets from the start.
TEST(OverlapMag, ALaterFailureInThePeelingDropsThatTarget) {
    const std::vector<MagSphere> spheres = {
        {-2.0, 0.0, 0.5, 0.06, 65, 2}, {2.0, 1.0, 0.5, 0.06, 65, 2}, {5.7, -2.0, 0.5, 0.06, 65, 2}};
    const MagSurvey s =
        MagSimulateMany(spheres, kField, MagGrid{5.0, 0.25, 0.3, 1.0}, 50000.0, 0.5, 3);
    App app, two;
    const Peeled p = peel(app.ap, s, kField, {{-2.0, 0.0}, {2.0, 1.0}, {4.9, -2.0}});
    ASSERT_NE(p.records[2].error, 0) << "the fixture's third target fails";
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.targets, 2);
    const Peeled q = peel(two.ap, s, kField, {{-2.0, 0.0}, {2.0, 1.0}});
    ASSERT_EQ(q.result, 0);
    for (int32_t j = 0; j < 2; ++j) {
        EXPECT_TRUE(sameRecord(p.records[size_t(j)], q.records[size_t(j)])) << j;
        EXPECT_EQ(std::vector<double>(block(p, j), block(p, j) + s.size()),
                  std::vector<double>(block(q, j), block(q, j) + s.size()));
        EXPECT_STREQ(p.records[size_t(j)].comments, "");
    }
    EXPECT_EQ(block(p, 2)[0], kSentinel) << "no model of a dropped target";
    EXPECT_STREQ(p.records[2].comments, "picked");
    EXPECT_GE(sNumErrors_AP(app.ap), 1) << "the driver reported the failed target";
}

// Readings without signal: the first target fails, nothing is copied out.
TEST(OverlapMag, AFailedFirstTargetFailsTheRoutine) {
    App app;
    MagSurvey s = MagSimulate(MagSphere{}, kField, kGrid, 50000.0, 0.0, 1);
    for (double& d : s.data) d = 50000.0;
    const Peeled p = peel(app.ap, s, kField, {{0.0, 0.0}, {1.0, 0.0}});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.targets, 2);
    EXPECT_EQ(p.records[0].error, MAG_NO_VARIANCE);
    for (double m : p.models) ASSERT_EQ(m, kSentinel);
    EXPECT_STREQ(p.records[0].comments, "picked");
}

// Readings with a missing value or position are left out of every fit of every target: the
// peeling is that of the other readings alone, and the models are the dummy there.
TEST(OverlapMag, MissingReadingsAreLeftOutOfEveryFit) {
    const std::vector<MagSphere> spheres = {{-0.5, 0.0, 0.6, 0.06, 65, 2},
                                            {0.5, 0.1, 0.7, 0.05, 65, 2}};
    const MagSurvey full = MagSimulateMany(spheres, kField, kGrid, 50000.0, 0.5, 4);
    const std::vector<int32_t> missing = {0, 95, 400, 401, 700};
    MagSurvey holes = full, kept;
    holes.data[0] = holes.x[95] = holes.data[400] = holes.z[401] = holes.y[700] = GS_R8DM;
    for (int32_t k = 0; k < full.size(); ++k) {
        if (std::find(missing.begin(), missing.end(), k) != missing.end()) continue;
        kept.x.push_back(full.x[size_t(k)]);
        kept.y.push_back(full.y[size_t(k)]);
        kept.z.push_back(full.z[size_t(k)]);
        kept.data.push_back(full.data[size_t(k)]);
    }
    App app;
    const Peeled a = peel(app.ap, holes, kField, {{-0.4, 0.0}, {0.6, 0.1}});
    const Peeled b = peel(app.ap, kept, kField, {{-0.4, 0.0}, {0.6, 0.1}});
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    ASSERT_EQ(a.targets, b.targets);
    for (int32_t j = 0; j < a.targets; ++j) {
        EXPECT_TRUE(sameRecord(a.records[size_t(j)], b.records[size_t(j)])) << j;
        for (int32_t k = 0, c = 0; k < holes.size(); ++k) {
            if (std::find(missing.begin(), missing.end(), k) != missing.end()) {
                EXPECT_EQ(block(a, j)[k], GS_R8DM) << j << " " << k;
            } else {
                EXPECT_EQ(block(a, j)[k], block(b, j)[c++]) << j << " " << k;
            }
        }
    }
}

// --- Peeling and joint refinement on simulated clusters -------------------------------------

// Pairs and triples of spheres 1 to 1.7 m apart, 0.5 nT noise: the peeling finds every target
// near its sphere; the joint refinement then finds every sphere within a few centimetres, and
// its model leaves only the noise.
TEST(OverlapMag, PeelingAndRefinementRecoverPairsAndTriples) {
    struct Case {
        const char* what;
        std::vector<MagSphere> spheres;
        double peeled;  // largest horizontal error of the peeling (m)
    };
    const Case cases[] = {
        {"pair 1 m apart", {{-0.5, 0.0, 0.6, 0.06, 65, 2}, {0.5, 0.1, 0.7, 0.05, 65, 2}}, 0.2},
        {"remanent pair 1.4 m apart",
         {{-0.7, 0.0, 0.6, 0.06, 30, 100}, {0.7, 0.1, 0.7, 0.05, 65, 2}},
         0.3},
        {"triangle 1.5 to 1.7 m apart",
         {{-0.75, -0.45, 0.6, 0.07, 65, 2},
          {0.75, -0.4, 0.5, 0.05, 65, 2},
          {0.0, 0.85, 0.7, 0.06, 50, -20}},
         0.4},
        {"line 1 m apart",
         {{-1.0, 0.0, 0.5, 0.07, 65, 2},
          {0.0, 0.0, 0.6, 0.06, 65, 2},
          {1.0, 0.0, 0.5, 0.05, 50, -20}},
         0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        const MagSurvey s = MagSimulateMany(c.spheres, kField, kGrid, 50000.0, 0.5, 3);
        std::vector<std::pair<double, double>> at;
        for (const MagSphere& t : c.spheres) at.push_back({t.x + 0.1, t.y - 0.05});
        Peeled p = peel(app.ap, s, kField, at);
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(p.targets, int16_t(c.spheres.size()));
        EXPECT_LT(worstMatch(p.records, p.targets, c.spheres), c.peeled);

        ODX_MAG_REFINE_INFO info;
        ASSERT_EQ(refine(app.ap, s, p, &info), 0);
        EXPECT_EQ(info.kept, 1);
        EXPECT_LT(info.rmsAfter, info.rmsBefore);
        EXPECT_LT(info.rmsAfter, 0.5 * 1.05);
        EXPECT_LT(worstMatch(p.records, p.targets, c.spheres), 0.03);
        // The blocks add up to the joint model: the readings less all of them are the noise.
        double sum = 0.0;
        for (int32_t k = 0; k < s.size(); ++k) {
            double r = s.data[size_t(k)];
            for (int32_t j = 0; j < p.targets; ++j) r -= block(p, j)[k];
            sum += r * r;
        }
        EXPECT_NEAR(std::sqrt(sum / s.size()), info.rmsAfter, 1e-9);
        for (int32_t j = 0; j < p.targets; ++j) {
            EXPECT_EQ(p.records[size_t(j)].error, 0);
            EXPECT_GT(p.records[size_t(j)].coherence, 0.8);
        }
    }
}

// The refinement works relative to the first pick: a pair moved to UTM-size coordinates is
// refined to the same targets relative to the shift.
TEST(OverlapMag, TheRefinementIsTheSameAtUtmCoordinates) {
    const std::vector<MagSphere> spheres = {{-0.4, 0.0, 0.5, 0.05, 65, 2},
                                            {0.5, 0.2, 0.6, 0.05, 40, 30}};
    const MagSurvey here = MagSimulateMany(spheres, kField, kGrid, 50000.0, 0.5, 5);
    const double dx = 287000.0, dy = 2476000.0;
    MagSurvey there = here;
    for (double& v : there.x) v += dx;
    for (double& v : there.y) v += dy;
    auto refined = [&](const MagSurvey& s, double ox, double oy) {
        App app;
        Peeled p = peel(app.ap, s, kField, {{ox - 0.4, oy}, {ox + 0.5, oy + 0.2}});
        EXPECT_EQ(p.result, 0);
        ODX_MAG_REFINE_INFO info;
        EXPECT_EQ(refine(app.ap, s, p, &info), 0);
        EXPECT_EQ(info.kept, 1);
        return p.records;
    };
    const auto a = refined(here, 0.0, 0.0), b = refined(there, dx, dy);
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_NEAR(b[j].fitX - dx, a[j].fitX, 1e-3) << j;
        EXPECT_NEAR(b[j].fitY - dy, a[j].fitY, 1e-3) << j;
        EXPECT_NEAR(b[j].fitDepth, a[j].fitDepth, 1e-3) << j;
    }
    EXPECT_LT(worstMatch(a, 2, spheres), 0.03);
}

// Arguments neither routine can work with: host error 10000 saying why, nothing written.
TEST(OverlapMag, ArgumentsThatCannotBeFittedAreRefused) {
    const MagSurvey s = MagSimulate(MagSphere{}, kField, kGrid, 50000.0, 0.5, 1);
    const int32_t n = s.size();
    struct Case {
        const char* what;
        bool refine;
        int16_t targets;
        int32_t stride;
        bool unfitted;  // the second record holds no fit
        const char* says;
    };
    const Case cases[] = {
        {"peeling no target", false, 0, n, false, "number of targets is 0"},
        {"peeling into overlapping blocks", false, 2, n - 1, false, "stride"},
        {"refining four targets", true, 4, n, false, "4 targets"},
        {"refining a target without a fit", true, 2, n, true, "target 2 has no fitted values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        std::vector<STRUCT_FITRECORD> rec = picks({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
        for (STRUCT_FITRECORD& r : rec) {
            r.fitX = r.pickX, r.fitY = r.pickY, r.fitDepth = 0.5, r.size = 0.05;
            r.angle[0] = 0.0, r.angle[1] = 60.0;
        }
        if (c.unfitted) rec[1].fitDepth = GS_R8DM;
        std::vector<double> models(4 * s.data.size(), kSentinel);
        int16_t targets = c.targets;
        const int16_t result =
            c.refine ? sKMTCOverlapMagRefine_3D(app.ap, n, c.stride, s.x.data(), s.y.data(),
                                                s.z.data(), s.data.data(), models.data(), 65, 2,
                                                50000, targets, rec.data(), 1.0, nullptr)
                     : sKMTCOverlapMagFit_3D(app.ap, n, c.stride, s.x.data(), s.y.data(),
                                             s.z.data(), s.data.data(), models.data(), 65, 2, 50000,
                                             &targets, rec.data(), 1.0);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(sNumErrors_AP(app.ap), 1);
        EXPECT_EQ(lGetErrorNumber_AP(app.ap, 0, nullptr), 10000);
        char text[512];
        sGetErrorText_AP(app.ap, 0, text, sizeof text);
        EXPECT_NE(std::string(text).find(c.says), std::string::npos) << text;
        EXPECT_EQ(models[0], kSentinel);
    }
}

}  // namespace

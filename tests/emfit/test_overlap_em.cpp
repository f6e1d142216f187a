// Peeling of overlapping EM targets (sKMTCOverlapEMFit_3D): one target is two identical fits,
// missing readings are left out of every fit, the channel groups of each sensor type and their
// records, a strong and a weak target recovered, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "ordilexutil/emfit.h"
#include "ordilexutil/odxoverlap_em.h"
#include "tests/emfit/cluster_fixture.h"

namespace {

using cluster_test::Body;
using cluster_test::Cluster;
using cluster_test::Miss;
using cluster_test::Record;

// A close pair, and a strong target with a weak one 2 m from it, which peeling alone separates.
const Body kA{-0.35, 0.1, 0.5, {8.0, 3.0, 1.0}, 30.0, 40.0, 20.0};
const Body kB{0.45, -0.1, 0.6, {6.0, 2.0, 1.5}, 60.0, -20.0, 80.0};
const Body kStrong{-1.0, 0.05, 0.5, {8.0, 3.0, 1.0}, 30.0, 40.0, 20.0};
const Body kWeak{1.0, -0.05, 0.6, {0.8, 0.3, 0.1}, 60.0, -20.0, 80.0};

bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Every fitted value of two records, bit for bit.
void expectSameFit(const STRUCT_FITRECORD& a, const STRUCT_FITRECORD& b) {
    const double va[] = {a.fitX, a.fitY, a.fitDepth, a.size,     a.coherence, a.b[0],
                         a.b[1], a.b[2], a.euler[0], a.euler[1], a.euler[2],  a.chi2};
    const double vb[] = {b.fitX, b.fitY, b.fitDepth, b.size,     b.coherence, b.b[0],
                         b.b[1], b.b[2], b.euler[0], b.euler[1], b.euler[2],  b.chi2};
    for (size_t k = 0; k < std::size(va); ++k) EXPECT_TRUE(sameBits(va[k], vb[k])) << k;
    EXPECT_EQ(a.error, b.error);
}

using OverlapEMTest = cluster_test::ClusterFitTest;

TEST_F(OverlapEMTest, OneTargetIsTwoIdenticalFitsOfTheData) {
    Cluster c({kA});
    prepare(c, 1, {kA});
    testing::internal::CaptureStderr();
    ASSERT_EQ(overlap(c, 1, 0, 1), 0) << errors();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Mutlitarget EM target fitting "),
              std::string::npos);

    // The same as one driver fit of the recorded data, depth fitted.
    STRUCT_FITRECORD single = Record("T1", kA.X, kA.Y);
    single.pickZ = GS_R8DM;
    std::vector<double> m1(size_t(c.n)), m2(size_t(c.n)), work(6 * size_t(c.n));
    ASSERT_EQ(sKMTCEMFit_3D(ap, c.n, c.n, c.x.data(), c.y.data(), c.z.data(), c.attitude.data(),
                            c.attitude.data() + c.stride, c.attitude.data() + 2 * c.stride,
                            c.block(0), c.block(1), m1.data(), m2.data(), work.data(), 0, 1,
                            &single, 0, nullptr, 3, 1.0),
              0);
    expectSameFit(records[0], single);
    EXPECT_EQ(records[0].pickZ, GS_R8DM);
    for (int i = 0; i < c.n; ++i) {
        ASSERT_TRUE(sameBits(model(c, 0, 0, 2)[i], m1[size_t(i)])) << i;
        ASSERT_TRUE(sameBits(model(c, 0, 1, 2)[i], m2[size_t(i)])) << i;
    }
    EXPECT_LT(Miss(records[0], kA), 1e-4);
}

// A reading whose data are missing stays missing in every residual: the fits are those of the
// cluster without that reading, and every target's model there is the dummy.
TEST_F(OverlapEMTest, AMissingReadingIsLeftOutOfEveryFit) {
    Cluster full({kA, kB});
    const int gap = 200;
    full.block(0)[gap] = GS_R8DM;
    prepare(full, 2, {kA, kB});
    ASSERT_EQ(overlap(full, 1, 0, 2), 0) << errors();
    const std::vector<STRUCT_FITRECORD> withGap(records.begin(), records.begin() + 2);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(model(full, j, 0, 2)[gap], GS_R8DM) << j;
        EXPECT_EQ(model(full, j, 1, 2)[gap], GS_R8DM) << j;
    }
    const std::vector<double> modelsWithGap = models;

    Cluster without = full;
    for (auto* v : {&without.x, &without.y, &without.z}) v->erase(v->begin() + gap);
    for (int ch = 0; ch < Cluster::kChannels; ++ch) {
        double* b = without.block(ch);
        std::copy(b + gap + 1, b + without.n, b + gap);
    }
    --without.n;
    prepare(without, 2, {kA, kB});
    ASSERT_EQ(overlap(without, 1, 0, 2), 0) << errors();
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        expectSameFit(withGap[size_t(j)], records[size_t(j)]);
        for (int i = 0; i < without.n; ++i) {
            const int at = i < gap ? i : i + 1;
            ASSERT_TRUE(sameBits(model(without, j, 1, 2)[i],
                                 modelsWithGap[size_t((j * 2 + 1) * full.stride + at)]))
                << i;
        }
    }
}

// EM61: both names set, one joint fit of both receivers per target into record j; with only the
// second name, both receivers take block 0, fitted as the lower coil. The mask is not consulted.
TEST_F(OverlapEMTest, EM61FitsItsNamedChannelsTogether) {
    Cluster c({kStrong, kWeak}, 31);
    prepare(c, 2, {kStrong, kWeak});
    ASSERT_EQ(overlap(c, 1, 0, 2), 0) << errors();
    EXPECT_LT(Miss(records[0], kStrong), 0.1);
    EXPECT_LT(Miss(records[1], kWeak), 0.1);
    for (int j = 0; j < 2; ++j)
        for (int b = 0; b < 2; ++b) EXPECT_NE(model(c, j, b, 2)[100], 0.0) << j << " " << b;
    EXPECT_EQ(records[2].fitX, GS_R8DM);  // no fit of a channel alone

    prepare(c, 2, {kStrong, kWeak});
    ASSERT_EQ(overlap(c, 1, 0, 2, {0}), 0) << errors();  // block 0 holds the lower coil
    EXPECT_LT(Miss(records[0], kStrong), 0.1);
    EXPECT_LT(Miss(records[1], kWeak), 0.1);
    EXPECT_NEAR(records[0].fitDepth, kStrong.D, 0.05);  // the lower coil's constants
    for (int i = 0; i < c.n; ++i) EXPECT_NE(model(c, 1, 0, 1)[i], 0.0) << i;
}

// EM61-MK2: channel 0 with channel 3 jointly into records j, then channels 1 .. 4 alone into
// records b·T + j, except 3 and 4 after the joint fit; mode 4: every masked channel alone. A
// named channel that is not fitted models 0.
TEST_F(OverlapEMTest, ChannelGroupsOfTheMarkTwoCodes) {
    Cluster c({kStrong, kWeak}, 31);
    for (int i = 0; i < c.n; ++i) c.block(0)[i] *= 0.25;  // the upper coil at channel 3's gate
    const int16_t T = 2;
    prepare(c, T, {kStrong, kWeak});
    ASSERT_EQ(overlap(c, 2, 0b11011, T), 0) << errors();
    for (int j = 0; j < T; ++j) {
        SCOPED_TRACE(j);
        const Body& truth = j ? kWeak : kStrong;
        EXPECT_LT(Miss(records[size_t(j)], truth), 0.1);          // channels 0 and 3
        EXPECT_LT(Miss(records[size_t(1 * T + j)], truth), 0.1);  // channel 1, block 1
        for (int b : {2, 4}) EXPECT_EQ(records[size_t(b * T + j)].fitX, GS_R8DM) << b;
        for (int b : {0, 1, 3}) EXPECT_NE(model(c, j, b, 5)[100], 0.0) << b;
        for (int b : {2, 4})
            for (int i = 0; i < c.n; ++i) ASSERT_EQ(model(c, j, b, 5)[i], 0.0) << b << " " << i;
    }

    prepare(c, T, {kStrong, kWeak});
    ASSERT_EQ(overlap(c, 12, 0b00110, T), 0) << errors();
    for (int j = 0; j < T; ++j) {
        SCOPED_TRACE(j);
        for (int b : {1, 2})
            EXPECT_LT(Miss(records[size_t(b * T + j)], j ? kWeak : kStrong), 0.1) << b;
        for (int b : {0, 3, 4}) {
            EXPECT_EQ(records[size_t(b * T + j)].fitX, GS_R8DM) << b;
            EXPECT_EQ(model(c, j, b, 5)[100], 0.0) << b;
        }
    }
}

// Peeling alone finds a strong target and a weak one 2 m from it, each within 10 cm (the weak
// one's depth within 15 cm: what is left of the strong one's misfit pulls it). Closer or
// comparable targets it does not separate: the first fit of pass 1 takes them for one; the
// joint refinement does (odxrefine_em.h).
TEST_F(OverlapEMTest, PeelingFindsAStrongTargetAndAWeakOne) {
    Cluster c({kStrong, kWeak}, 31);
    prepare(c, 2, {kStrong, kWeak});
    ASSERT_EQ(overlap(c, 1, 0, 2), 0) << errors();
    EXPECT_LT(Miss(records[0], kStrong), 0.1);
    EXPECT_LT(Miss(records[1], kWeak), 0.1);
    EXPECT_NEAR(records[0].fitDepth, kStrong.D, 0.1);
    EXPECT_NEAR(records[1].fitDepth, kWeak.D, 0.15);
    EXPECT_EQ(records[0].error, 0);
    EXPECT_EQ(records[1].error, 0);
}

TEST_F(OverlapEMTest, AFailedFitOrABadArgumentStopsIt) {
    Cluster c({kA, kB}, 3);  // 9 readings: 18 values, 9 parameters, but too few for a fit
    c.n = 4;
    prepare(c, 2, {kA, kB});
    EXPECT_EQ(overlap(c, 1, 0, 2), 1);
    std::string text = errors();
    EXPECT_NE(text.find("Fitting of target T1"), std::string::npos) << text;
    EXPECT_NE(text.find("not enough data points have been supplied"), std::string::npos) << text;
    EXPECT_EQ(records[0].error, -4);  // what the driver wrote

    sClearErrTo_AP(ap, 0);
    Cluster ok({kA});
    prepare(ok, 1, {kA});
    EXPECT_EQ(overlap(ok, 1, 0, 0), 1);
    EXPECT_NE(errors().find("the number of targets is not from 1 to 8"), std::string::npos);
}

}  // namespace

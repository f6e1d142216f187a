// Vectors, arrays and statistics: sorting, reordering, dummy filling, filtering, interpolation,
// block processing and the sequential reader.
#include "host/st.h"
#include "host/va.h"
#include "host/vv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The dummy as a double. Reading any element through dGetE_VV gives this value for a dummy, also
// from short, byte or text vectors, so the expected lists use it for all of them.
constexpr double D = GS_R8DM;

// Owns the vectors of one test.
struct Vectors {
    std::vector<h_vv> all;
    // A failed ASSERT leaves the test at once; destroying the vectors here frees them on that path
    // too.
    ~Vectors() {
        for (h_vv v : all) Destr_VV(v);
    }
    // Starts from an empty vector and grows it by setting the element just past the end. The
    // numbers go in as doubles and are converted to `type`. The vector belongs to this struct, so
    // a test must not destroy it.
    h_vv make(int32_t type, const std::vector<double>& values) {
        h_vv v = hCreat_VV(type, 0);
        for (size_t i = 0; i < values.size(); ++i) SetDE_VV(v, static_cast<int32_t>(i), values[i]);
        all.push_back(v);
        return v;
    }
    h_vv d(const std::vector<double>& values) { return make(GS_DOUBLE, values); }
};

// Reads the elements as doubles whatever the vector's type, numbers held as text included.
std::vector<double> values(h_vv v) {
    std::vector<double> out;
    for (int32_t i = 0; i < Len_VV(v); ++i) out.push_back(dGetE_VV(v, i));
    return out;
}

// Dummies must match exactly, other elements within `tol`. A wrong length leaves only this helper,
// and the calling test goes on.
void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (want[i] == D)
            EXPECT_EQ(got[i], D) << "element " << i;
        else
            EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
    }
}

}  // namespace

TEST(Vector, GrowsWithDummiesAndConvertsOnCopy) {
    Vectors vs;
    h_vv s = vs.make(GS_SHORT, {1, 2});
    SetLn_VV(s, 4);
    EXPECT_EQ(values(s), (std::vector<double>{1, 2, D, D}));
    // Read in its own type, the new element holds the dummy of a short, not a converted double.
    // Index 4 is one past the end and is refused.
    int16_t raw = 0;
    ASSERT_EQ(GetE_VV(s, 2, &raw), 0);
    EXPECT_EQ(raw, GS_S2DM);
    EXPECT_EQ(GetE_VV(s, 4, &raw), 1);
    h_vv b = vs.make(GS_UBYTE, {});
    Copy_VV(b, vs.d({3.6, -1, 300, D}));
    EXPECT_EQ(values(b), (std::vector<double>{4, D, D, D}))
        << "out of range and negative bytes are dummies";
    h_vv t = vs.make(-6, {});
    Copy_VV(t, vs.d({1.25, D}));
    char text[6];
    GetE_VV(t, 0, text);
    EXPECT_STREQ(text, "1.25");
    // Filling keeps the length of 2 and replaces the dummy as well.
    Fill_VV(t, 7);
    EXPECT_EQ(values(t), (std::vector<double>{7, 7}));
}

TEST(Vector, SortIndexIsStableWithDummiesLast) {
    Vectors vs;
    // Size descending, then depth ascending; equal keys keep their row order.
    h_vv size = vs.d({2, 5, 2, D, 5, 2});
    h_vv depth = vs.d({1.0, 0.5, 0.3, 0.1, 0.5, 1.0});
    h_vv index = vs.make(GS_LONG, {});
    // Rows 1 and 4 tie on size 5 and depth 0.5 and stay in that order. Among the rows of size 2,
    // row 2 comes first with depth 0.3, then 0 and 5, both at 1.0. Row 3 has a dummy size and is
    // last although the order is descending.
    ASSERT_EQ(sSortIndex2_VV(size, depth, index, VV_SORT_DESCENDING, VV_SORT_ASCENDING), 0);
    EXPECT_EQ(values(index), (std::vector<double>{1, 4, 2, 0, 5, 3}));
    ASSERT_EQ(sSortIndex1_VV(size, index, VV_SORT_ASCENDING), 0);
    EXPECT_EQ(values(index), (std::vector<double>{0, 2, 5, 1, 4, 3}));
    // Text keys compare byte-wise, empty text last.
    h_vv ids = vs.make(-8, {});
    for (const char* s : {"B", "", "A", "B"}) {
        char e[8] = {};
        std::strncpy(e, s, 7);
        // Setting the element at the current length appends it.
        SetE_VV(ids, Len_VV(ids), e);
    }
    ASSERT_EQ(sSortIndex1_VV(ids, index, VV_SORT_ASCENDING), 0);
    EXPECT_EQ(values(index), (std::vector<double>{2, 0, 3, 1}));
    // 32-bit keys over their whole range, the dummy last, ties in row order.
    h_vv longs = vs.make(GS_LONG, {5, 2147483647, GS_S4DM, -3, 5, -2147483646});
    // Keys this far apart would overflow if they were compared by subtracting one from the other,
    // for instance 2147483647 and -3.
    ASSERT_EQ(sSortIndex1_VV(longs, index, VV_SORT_ASCENDING), 0);
    EXPECT_EQ(values(index), (std::vector<double>{5, 3, 0, 4, 1, 2}));
    EXPECT_EQ(sSortIndex2_VV(size, vs.d({1}), index, 0, 0), 1) << "keys of unequal length";
    // Reordering follows new[i] = old[index[i]].
    h_vv v = vs.d({10, 20, 30});
    // The index may be longer than the vector and may repeat a row: the result takes the index's
    // length, and row 0 is used twice.
    ASSERT_EQ(sIndexOrder_VV(vs.make(GS_LONG, {2, 0, 1, 0}), v), 0);
    EXPECT_EQ(values(v), (std::vector<double>{30, 10, 20, 10}));
    EXPECT_EQ(sIndexOrder_VV(vs.make(GS_LONG, {5}), v), 1);
    EXPECT_EQ(Len_VV(v), 4) << "a bad index leaves the vector";
}

TEST(Vector, InterpolationModesFillDummies) {
    struct Case {
        int16_t inside, edge;
        std::vector<double> want;
    };
    const std::vector<double> in = {D, 1, D, D, 4, D, 8, D};
    // The defined values are 1, 4 and 8 at elements 1, 4 and 6. Linear filling inside steps by 1
    // and then by 2. At the edges a linear fill extends the nearest slope, giving 1 - 1 = 0 and 8
    // + 2 = 10, while nearest and cubic repeat the end values. Element 5 lies midway between 4 and
    // 8, and nearest takes the earlier one.
    for (const Case& c : {Case{VV_INTERP_NONE, VV_INTERP_NONE, in},
                          Case{VV_INTERP_LINEAR, VV_INTERP_NONE, {D, 1, 2, 3, 4, 6, 8, D}},
                          Case{VV_INTERP_LINEAR, VV_INTERP_CUBIC, {1, 1, 2, 3, 4, 6, 8, 8}},
                          Case{VV_INTERP_NEAREST, VV_INTERP_LINEAR, {0, 1, 1, 4, 4, 4, 8, 10}},
                          Case{VV_INTERP_NONE, VV_INTERP_NEAREST, {1, 1, D, D, 4, D, 8, 8}}}) {
        Vectors vs;
        h_vv v = vs.d(in);
        ASSERT_EQ(sInterp_VV(v, c.inside, c.edge), 0);
        expect_near(values(v), c.want, 1e-12);
    }
    // The cubic fill passes through the defined values and is smooth between them: on samples of
    // a straight line the natural spline is that line.
    Vectors vs;
    h_vv v = vs.d({0, D, 2, D, D, 5, D, 7});
    ASSERT_EQ(sInterp_VV(v, VV_INTERP_CUBIC, VV_INTERP_CUBIC), 0);
    expect_near(values(v), {0, 1, 2, 3, 4, 5, 6, 7}, 1e-12);
    // With 0 as the last argument the search is for a value that is no dummy, with 1 for a dummy.
    // The middle argument picks the first (0) or the last (1) match, and -1 means there is none.
    EXPECT_EQ(lFindDum_VV(vs.d({D, 3, D, 4, D}), 0, 0), 1);
    EXPECT_EQ(lFindDum_VV(vs.d({D, 3, D, 4, D}), 1, 0), 3);
    EXPECT_EQ(lFindDum_VV(vs.d({3, 4}), 0, 1), -1);
}

TEST(Vector, FiveCoefficientFilterAtTheEnds) {
    const double c[5] = {0.1, 0.2, 0.4, 0.2, 0.1};
    Vectors vs;
    h_vv x = vs.d({0, 10, 20, 30, 40, D, 60});
    h_vv out = vs.d({});
    ASSERT_EQ(sConvFilt_VV(x, out, c, 5, VV_FILT_DUMMY), 0);
    // Only element 2 has a full window free of dummies: 0.2*10 + 0.4*20 + 0.2*30 + 0.1*40 = 20.
    // Elements 3 and 4 reach the dummy at 5, and the others are dummies or run past an end.
    expect_near(values(out), {D, D, 20, D, D, D, D}, 1e-12);
    ASSERT_EQ(sConvFilt_VV(x, out, c, 5, VV_FILT_RENORMALISE), 0);
    // i = 0 uses c[2..4] on 0, 10, 20: (0.4*0 + 0.2*10 + 0.1*20) / 0.7.
    expect_near(values(out),
                {4 / 0.7, (0.2 * 0 + 0.4 * 10 + 0.2 * 20 + 0.1 * 30) / 0.9, 20,
                 (0.1 * 10 + 0.2 * 20 + 0.4 * 30 + 0.2 * 40) / 0.9,
                 (0.1 * 20 + 0.2 * 30 + 0.4 * 40 + 0.1 * 60) / 0.8, D, (0.1 * 40 + 0.4 * 60) / 0.5},
                1e-12);
    // Element 2 needs the old elements 0 and 1. Had their filtered values (about 5.7 and 12.2)
    // been used instead, the result would be about 21.
    ASSERT_EQ(sConvFilt_VV(x, x, c, 5, VV_FILT_RENORMALISE), 0) << "in place";
    EXPECT_NEAR(dGetE_VV(x, 2), 20, 1e-12);
    EXPECT_EQ(sConvFilt_VV(x, out, c, 4, VV_FILT_DUMMY), 1) << "an even count has no centre";
}

// Long vectors without dummies take a faster path inside (two samples a register): every length
// (odd, even, shorter than the filter) gives the sums term by term, and a single dummy anywhere in
// a long vector, in a full block or in the tail, is still found and filled.
TEST(Vector, LongVectorsFilteredAndDummiesFoundEverywhere) {
    const double c[5] = {0.1, 0.2, 0.4, 0.2, 0.1};
    for (int32_t n : {1, 4, 5, 6, 17, 18, 1001}) {
        SCOPED_TRACE(n);
        std::vector<double> in(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) in[size_t(i)] = std::sin(0.37 * i) * 100 + i;
        Vectors vs;
        h_vv out = vs.d({});
        ASSERT_EQ(sConvFilt_VV(vs.d(in), out, c, 5, VV_FILT_DUMMY), 0);
        std::vector<double> want(in.size(), D);
        // For lengths 1 and 4 this loop never runs, so the whole result must be dummies; length 5
        // gives a single sum, at element 2.
        for (int32_t i = 2; i + 2 < n; ++i) {
            double sum = 0;
            for (int32_t k = 0; k < 5; ++k) sum += c[k] * in[size_t(i + k - 2)];
            want[size_t(i)] = sum;
        }
        // The comparison is exact, so the library has to round as this loop does. Adding the terms
        // in another order could change the last bit.
        EXPECT_EQ(values(out), want);
    }
    for (int32_t at : {0, 7, 8, 40, 1000, 1002}) {
        SCOPED_TRACE(at);
        std::vector<double> line(1003);
        for (size_t i = 0; i < line.size(); ++i) line[i] = double(i);
        line[size_t(at)] = D;
        Vectors vs;
        h_vv v = vs.d(line);
        ASSERT_EQ(sInterp_VV(v, VV_INTERP_LINEAR, VV_INTERP_LINEAR), 0);
        // Each element equals its index, so the right fill is the index itself. At 0 and 1002 it
        // comes from extending the line, as there is a neighbour on one side only.
        EXPECT_NEAR(dGetE_VV(v, at), at, 1e-9);
    }
}

TEST(Vector, SplineAtNewAbscissae) {
    Vectors vs;
    // Unordered samples with a duplicate abscissa (averaged) and a dummy pair (left out).
    h_vv r = vs.d({2, 0, 1, 3, 1, D});
    h_vv y = vs.d({4, 0, 1, 9, 3, 5});
    h_vv t = vs.d({0.5, 1.5, 3.0, 3.5, -0.1, D});
    h_vv out = vs.d({});
    // The two samples at 1 average to 2, so the line runs through (0,0), (1,2), (2,4) and (3,9).
    // 3.0 is still inside; 3.5 and -0.1 lie outside and give dummies, not extrapolated values.
    ASSERT_EQ(sSpline2_VV(r, y, t, out, VV_SPLINE_LINEAR), 0);
    expect_near(values(out), {1, 3, 9, D, D, D}, 1e-12);
    // The natural cubic spline reproduces a straight line exactly and a smooth curve closely.
    std::vector<double> xs, ys, ts, want;
    for (int i = 0; i <= 20; ++i) {
        xs.push_back(i * 0.5);
        ys.push_back(std::sin(i * 0.5));
    }
    // The new abscissae run from 0.6 to 9.35, which leaves out the first and last sample
    // intervals. A natural spline has no curvature at its ends, while the sine does at 10, so the
    // fit is poorer there.
    for (int i = 2; i < 38; ++i) {
        ts.push_back(i * 0.25 + 0.1);
        want.push_back(std::sin(i * 0.25 + 0.1));
    }
    ASSERT_EQ(sSpline2_VV(vs.d(xs), vs.d(ys), vs.d(ts), out, VV_SPLINE_CUBIC), 0);
    expect_near(values(out), want, 2e-3);
    ASSERT_EQ(sSpline2_VV(vs.d(xs), vs.d(ys), vs.d(ts), out, VV_SPLINE_AKIMA), 0);
    expect_near(values(out), want, 1e-2);
    EXPECT_EQ(sSpline2_VV(vs.d({1, 1}), vs.d({2, 3}), t, out, VV_SPLINE_CUBIC), 1)
        << "one distinct abscissa";
}

TEST(Vector, MaskTransformAndBlockProcessing) {
    Vectors vs;
    h_vv v = vs.d({1, 2, 3, 4});
    ASSERT_EQ(sMask_VV(v, vs.make(GS_SHORT, {1, D, 1})), 0);
    EXPECT_EQ(values(v), (std::vector<double>{1, D, 3, D}))
        << "past the mask's end counts as masked";
    // The shift is added before the factor is applied: (1 - 90) * -1 = 89. Dummies pass through
    // unchanged.
    ASSERT_EQ(sTrans_VV(v, -90, -1), 0);
    EXPECT_EQ(values(v), (std::vector<double>{89, D, 87, D}));
    // Bin numbers of a 10 m grid from float X and Y, computed block by block.
    h_vv x = vs.make(GS_FLOAT, {}), y = vs.make(GS_FLOAT, {});
    for (int i = 0; i < 10000; ++i) {
        SetDE_VV(x, i, i % 100);
        SetDE_VV(y, i, i / 100);
    }
    h_vv bin = vs.make(GS_LONG, {});
    // The inputs arrive as doubles although X and Y are float vectors, but the output has the
    // vector's own type, so a GS_LONG vector must be written as int32_t. Indexes count from the
    // start of the block, and returning 0 lets the processing go on.
    auto fn = [](void*, int32_t, int32_t count, const double* const* in,
                 void* const* out) -> int16_t {
        auto* b = static_cast<int32_t*>(out[0]);
        for (int32_t i = 0; i < count; ++i)
            b[i] = static_cast<int32_t>(in[0][i] / 10) * 10 + static_cast<int32_t>(in[1][i] / 10);
        return 0;
    };
    h_vv ins[] = {x, y};
    ASSERT_EQ(sFastProcessEx2_VV(fn, nullptr, 2, ins, 1, &bin, 0, -1), 0);
    ASSERT_EQ(Len_VV(bin), 10000);
    EXPECT_EQ(dGetE_VV(bin, 9999), 99);
    // Row 4567 has X 67 and Y 45, so its bin is 6 * 10 + 4 = 64.
    EXPECT_EQ(dGetE_VV(bin, 4567), 6 * 10 + 4);
    // Fails on the first block that does not begin at row 0, so the 7 also shows that 10000 rows
    // are split into more than one block.
    auto stop = [](void*, int32_t first, int32_t, const double* const*, void* const*) -> int16_t {
        return first > 0 ? 7 : 0;
    };
    EXPECT_EQ(sFastProcessEx2_VV(stop, nullptr, 2, ins, 1, &bin, 0, -1), 7)
        << "the callback's status comes back";
}

TEST(Vector, SequentialReaderWalksAndWrites) {
    Vectors vs;
    h_vv v = vs.d({1, 2, 3, 4, 5});
    h_vvv it = hCreat_VVV(v);
    ASSERT_EQ(sStartNext_VVV(it, 1, 3), 0);
    std::vector<double> seen;
    // The pointer leads into the vector itself, so writing through it changes the element. The
    // walk covers elements 1 to 3 and then returns null.
    while (auto* p = static_cast<double*>(pNext_VVV(it))) {
        seen.push_back(*p);
        *p *= 10;
    }
    EXPECT_EQ(seen, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(values(v), (std::vector<double>{1, 20, 30, 40, 5}));
    // Access by index ignores the range of the walk: element 4 lies outside it and is still
    // reached, and only an index past the vector gives null.
    EXPECT_EQ(*static_cast<double*>(pPoint_VVV(it, 4)), 5);
    EXPECT_EQ(pPoint_VVV(it, 5), nullptr);
    EXPECT_EQ(sStartNext_VVV(it, 5, -1), 1);
    EndNext_VVV(it);
    EXPECT_EQ(pNext_VVV(it), nullptr);
    Destr_VVV(it);
}

TEST(Array, RowsColumnsAndRowOrder) {
    Vectors vs;
    h_va a = hCreatVV_VA(vs.d({1, 2, 3, 4, 5, 6}), 3, 2);  // rows (1,2) (3,4) (5,6)
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(lLen_VA(a), 3);
    EXPECT_EQ(lCol_VA(a), 2);
    h_vv col = vs.d({});
    ASSERT_EQ(sGetVV_VA(a, VA_COL, 1, col), 0);
    EXPECT_EQ(values(col), (std::vector<double>{2, 4, 6}));
    // Writing row 4 of a three-row array adds rows 3 and 4. Row 3 is all dummies, and row 4 is (9,
    // D) because the vector has one value for two columns.
    ASSERT_EQ(sSetVV_VA(a, VA_ROW, 4, vs.d({9})), 0);  // adds rows, missing values are dummies
    EXPECT_EQ(lLen_VA(a), 5);
    // Whole rows move, and rows the index leaves out are dropped: five rows become rows 4 and 0.
    ASSERT_EQ(sIndexOrder_VA(vs.make(GS_LONG, {4, 0}), a), 0);
    EXPECT_EQ(values(hGetVV_VA(a)), (std::vector<double>{9, D, 1, 2}));
    EXPECT_EQ(sGetVV_VA(a, VA_COL, 2, col), 1);
    Destr_VA(a);
}

TEST(Statistics, MeanSpreadAndDummies) {
    h_st st = hCreat_ST();
    EXPECT_EQ(sGetInfo_ST(st, ST_MEAN), GS_R8DM) << "no values, no mean";
    Vectors vs;
    DataVV_ST(st, vs.d({2, 4, D, 4, 4, 5, 5, 7, 9}));
    EXPECT_EQ(sGetInfo_ST(st, ST_ITEMS), 8);
    EXPECT_EQ(sGetInfo_ST(st, ST_DUMMIES), 1);
    EXPECT_EQ(sGetInfo_ST(st, ST_MEAN), 5);
    // The squared deviations from the mean 5 add up to 32, divided by 7, one less than the eight
    // values. The dummy counts in neither.
    EXPECT_NEAR(sGetInfo_ST(st, ST_STDDEV), std::sqrt(32.0 / 7), 1e-12);
    EXPECT_EQ(sGetInfo_ST(st, ST_RANGE), 7);
    Destr_ST(st);
}

// Squares of values near the largest double overflowed; large offsets must keep centimetres.
TEST(Statistics, HugeValuesAndLargeOffsetsKeepAFiniteExactSpread) {
    struct Case {
        std::vector<double> values;
        double mean, stddev;
    };
    // 1e308 squared overflows and 1e-300 squared vanishes to zero, though each spread fits a
    // double. In the third case the squares are near 6e12, where a double has too few digits left
    // for a spread of 0.1 to survive subtracting them.
    for (const Case& c : {Case{{1e308, -1e308}, 0, std::sqrt(2.0) * 1e308},
                          Case{{1e300, -1e300, 1e300, -1e300}, 0, 1e300 * std::sqrt(4.0 / 3)},
                          Case{{2476410.53, 2476410.63, 2476410.73}, 2476410.63, 0.1},
                          Case{{3e-300, 1e-300}, 2e-300, std::sqrt(2.0) * 1e-300}}) {
        h_st st = hCreat_ST();
        Vectors vs;
        DataVV_ST(st, vs.d(c.values));
        // The tolerance comes from the spread because the mean can be 0, which would leave no
        // tolerance at all.
        EXPECT_NEAR(sGetInfo_ST(st, ST_MEAN), c.mean, std::fabs(c.stddev) * 1e-9) << c.values[0];
        EXPECT_NEAR(sGetInfo_ST(st, ST_STDDEV), c.stddev, c.stddev * 1e-9) << c.values[0];
        Destr_ST(st);
    }
}

// Offset vectors and matrices, LU decomposition and determinant, Gauss-Jordan inversion, the
// elementary matrix operations and the fatal-error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <sys/resource.h>
#include <vector>

#include "physics/gauss_jordan.h"
#include "physics/lu_decompose.h"
#include "physics/matrix_ops.h"
#include "physics/numerical_error.h"
#include "physics/offset_array.h"

namespace {

// A 1-based n x m offset matrix filled row by row from `values`, released on destruction.
struct Mat {
    double** m = nullptr;
    int32_t rows, cols;
    Mat(int32_t r, int32_t c, std::initializer_list<double> values = {}) : rows(r), cols(c) {
        // The -1 can only turn into 0 if the allocator writes to status, so the check below also
        // catches a call that leaves it untouched.
        int16_t status = -1;
        m = AllocDoubleMatrix(1, r, 1, c, status);
        EXPECT_EQ(status, 0);
        auto it = values.begin();
        // Both loops stop when the values run out, so a short or empty list leaves the remaining
        // elements as the allocator made them, and values beyond r * c are ignored.
        for (int32_t i = 1; i <= r && it != values.end(); ++i)
            for (int32_t j = 1; j <= c && it != values.end(); ++j) m[i][j] = *it++;
    }
    // The bounds must repeat those of the allocation, because the row pointers are offset by them.
    // A null m is accepted.
    ~Mat() { FreeDoubleMatrix(m, 1, rows, 1, cols); }
    double* operator[](int32_t i) const { return m[i]; }
};

TEST(OffsetArrays, BoundsAreAddressableAndZeroed) {
    // The lower bounds cover plain C indexing, the 1-based use of the numerical routines and a
    // range that crosses zero: -3 gives the elements -3 to 1.
    for (int32_t low : {0, 1, -3}) {
        int16_t status = -1;
        int32_t* iv = AllocIntVector(low, low + 4, status);
        ASSERT_EQ(status, 0);
        double* dv = AllocDoubleVector(low, low + 4, status);
        ASSERT_EQ(status, 0);
        for (int32_t i = low; i <= low + 4; ++i) {
            EXPECT_EQ(iv[i], 0);
            EXPECT_EQ(dv[i], 0.0);
            iv[i] = i;
            dv[i] = 0.5 * i;
        }
        // Reading back after all writes shows that neither vector overlaps the other or loses an
        // element: for i = 4, iv holds 4 and dv must hold 2.
        for (int32_t i = low; i <= low + 4; ++i) EXPECT_EQ(dv[i], 0.5 * iv[i]);
        FreeIntVector(iv, low);
        FreeDoubleVector(dv, low, low + 4);

        // Column bounds differ from row bounds, so mixing up the two offsets would show. For low =
        // -3 the rows run from -3 to -1 and the columns from 4 to 7.
        double** m = AllocDoubleMatrix(low, low + 2, 1 - low, 4 - low, status);
        ASSERT_EQ(status, 0);
        for (int32_t i = low; i <= low + 2; ++i)
            for (int32_t j = 1 - low; j <= 4 - low; ++j) {
                EXPECT_EQ(m[i][j], 0.0);
                // Each element gets a value built from its own indices; with low = 1 the last
                // corner m[3][3] holds 33.
                m[i][j] = i * 10 + j;
            }
        EXPECT_EQ(m[low + 2][4 - low], (low + 2) * 10 + 4 - low);
        FreeDoubleMatrix(m, low, low + 2, 1 - low, 4 - low);
    }
    FreeDoubleMatrix(nullptr, 1, 3, 1, 3);  // a failed allocation may be released
}

// Allocates under a capped address space, so that a large block cannot be had; exit code 0 when
// both allocations failed with status 4.
[[noreturn]] void allocate_beyond_cap() {
    // The cap is 2 GiB. The vector asks for about 16 GiB; the matrix asks for 100 rows of 32 MiB,
    // about 3.1 GiB, so a single row would fit but not all of them together.
    rlimit cap{size_t(1) << 31, size_t(1) << 31};
    setrlimit(RLIMIT_AS, &cap);
    int16_t status = 0;
    double* v = AllocDoubleVector(1, 0x7ffffff0, status);
    const bool vectorOk = v == nullptr && status == 4;
    double** m = AllocDoubleMatrix(1, 100, 1, 1 << 22, status);  // 32 MB rows
    // _Exit skips exit handlers and static destructors; the exit code is the only result that
    // reaches the parent test.
    std::_Exit(vectorOk && m == nullptr && status == 4 ? 0 : 1);
}

TEST(OffsetArrays, FailedAllocationReportsStatus4) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer needs a large address space of its own";
#endif
    // In this style the child process runs the test binary afresh, and the address-space limit
    // dies with it instead of hampering the tests that follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allocate_beyond_cap(), testing::ExitedWithCode(0), "");
}

TEST(LuDecompose, DeterminantOfKnownMatrices) {
    struct Case {
        int32_t n;
        std::vector<double> values;
        double det;
    } cases[] = {
        {2, {0, 1, 1, 0}, -1.0},
        {1, {1}, 1.0},
        {4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0},
        {3, {2, 0, 0, 0, 0.5, 0, 0, 0, -4}, -4.0},
        {3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, 4.0},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 10}, -3.0},
        {2, {1e200, 0, 0, 1e200}, INFINITY},  // overflows only at the very end
    };
    for (const auto& c : cases) {
        Mat a(c.n, c.n);
        // Turns the row-major position into 1-based indices: with n = 3, i = 5 lands in a[2][3].
        for (int32_t i = 0; i < c.n * c.n; ++i) a[1 + i / c.n][1 + i % c.n] = c.values[size_t(i)];
        const double det = LuDeterminant(a.m, c.n);
        // Infinity needs its own branch, since the difference of two infinities is not a number
        // and no tolerance would accept it. The product 1e200 * 1e200 exceeds the range of double.
        if (std::isinf(c.det)) {
            EXPECT_TRUE(std::isinf(det));
        } else {
            EXPECT_NEAR(det, c.det, 1e-12 * std::fabs(c.det)) << "n=" << c.n;
        }
    }
}

TEST(LuDecompose, FactorsReproduceThePermutedMatrix) {
    const double src[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    Mat a(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
    // Sized n + 1 because the routine counts from 1; index[0] stays unused.
    int32_t index[4] = {};
    double parity = 0;
    LuDecompose(a.m, 3, index, parity);
    // Undo the row exchanges on a copy of the source in the recorded order, then compare L·U.
    double p[3][3];
    std::memcpy(p, src, sizeof p);
    // index[j] names the row exchanged with row j at step j. The exchanges have to be replayed in
    // ascending j, as a later one may move a row that an earlier one already moved; index[j] == j
    // changes nothing.
    for (int j = 1; j <= 3; ++j)
        for (int k = 0; k < 3; ++k) std::swap(p[j - 1][k], p[index[j] - 1][k]);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            double sum = 0;
            // Both factors share a: U on and above the diagonal, L below it. The diagonal of L is
            // 1 and not stored, hence the substitution at k == i. Terms beyond min(i, j) are zero
            // in one of the factors.
            for (int k = 1; k <= std::min(i, j); ++k) sum += (k == i ? 1.0 : a[i][k]) * a[k][j];
            EXPECT_NEAR(sum, p[i - 1][j - 1], 1e-12);
        }
    EXPECT_TRUE(parity == 1.0 || parity == -1.0);
}

TEST(LuDecompose, ZeroRowAbandonsWithNumericalFailure) {
    Mat a(2, 2, {1, 2, 0, 0});
    int32_t index[3];
    double parity;
    testing::internal::CaptureStderr();
    try {
        LuDecompose(a.m, 2, index, parity);
        FAIL() << "no exception";
    } catch (const NumericalFailure& e) {
        // The exception carries the middle line alone; the framing lines go to standard error
        // only.
        EXPECT_STREQ(e.what(), "Singular matrix in routine ludcmp");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Numerical Recipes run-time error...\nSingular matrix in routine ludcmp\n"
              "...now exiting to system...\n");
    // The entry frame catches it as a std::exception.
    Mat z(1, 1, {0});
    // Only one capture can be active at a time, so this one starts after the first was collected.
    // It keeps the expected message out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_THROW(LuDeterminant(z.m, 1), std::exception);
    testing::internal::GetCapturedStderr();
}

TEST(GaussJordan, InverseAndSolutions) {
    Mat a(3, 3, {4, -2, 1, -2, 4, -2, 1, -2, 4});
    Mat b(3, 1, {11, -16, 17});  // solution (1, -2, 3)
    ASSERT_EQ(GaussJordan(a.m, 3, b.m, 1), 0);
    EXPECT_NEAR(b[1][1], 1.0, 1e-12);
    EXPECT_NEAR(b[2][1], -2.0, 1e-12);
    EXPECT_NEAR(b[3][1], 3.0, 1e-12);
    // GaussJordan overwrites a with the inverse and b with the solutions, so the product check
    // needs its own copy of the source.
    const double src[3][3] = {{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            double sum = 0;
            for (int k = 1; k <= 3; ++k) sum += src[i - 1][k - 1] * a[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12);
        }

    // A permutation matrix: its inverse is its transpose (column exchanges undone).
    Mat p(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0});
    ASSERT_EQ(InvertByGaussJordan(p.m, 3), 0);
    const double pt[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(p[i][j], pt[i - 1][j - 1]);
}

TEST(GaussJordan, SingularMatricesNeverReportSuccess) {
    const std::vector<std::vector<double>> cases = {
        {1, 2, 3, 0, 0, 0, 4, 5, 6},   // zero row
        {1, 2, 3, 2, 4, 6, 1, 1, 1},   // dependent rows
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN},
    };
    for (const auto& v : cases) {
        Mat a(3, 3);
        for (int i = 0; i < 9; ++i) a[1 + i / 3][1 + i % 3] = v[size_t(i)];
        const int16_t status = InvertByGaussJordan(a.m, 3);
        // Either nonzero code will do. The NaN case matters because comparisons with NaN are
        // false, so a plain test for a zero pivot would let it through.
        EXPECT_TRUE(status == 1 || status == 2) << status;
    }
}

TEST(MatrixOps, SubtractTransposeMultiplyMeans) {
    Mat a(3, 2, {1, 2, 3, 4, 5, 6});
    Mat r(1, 2);
    // The means go into a one-row matrix: (1 + 3 + 5) / 3 = 3 and (2 + 4 + 6) / 3 = 4.
    ColumnMeans(a.m, 3, 2, r.m);
    EXPECT_DOUBLE_EQ(r[1][1], 3.0);
    EXPECT_DOUBLE_EQ(r[1][2], 4.0);

    Mat t(2, 3);
    TransposeMatrix(a.m, 3, 2, t.m);
    EXPECT_EQ(t[1][3], 5.0);
    EXPECT_EQ(t[2][1], 2.0);

    Mat c(3, 3);
    // Uses the transpose computed above. Row 1 times row 3 gives 1·5 + 2·6 = 17; whole numbers
    // this small are exact in double, so equality is tested.
    MultiplyMatrix(a.m, 3, 2, t.m, 3, c.m);  // a·aᵀ
    const double want[3][3] = {{5, 11, 17}, {11, 25, 39}, {17, 39, 61}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(c[i][j], want[i - 1][j - 1]);

    Mat b(3, 2, {1, 1, 1, 1, 1, 1});
    // The difference replaces the first operand, which is why this step comes after every other
    // use of a.
    SubtractMatrix(a.m, 3, 2, b.m);
    EXPECT_EQ(a[1][1], 0.0);
    EXPECT_EQ(a[3][2], 5.0);
}

}  // namespace

// The module's EM63 fit: gate counts, the validity mask and compaction, the 8-reading minimum,
// the calls as each library receives them (through a probe library that records them), where the
// results land in the fit record, the model and residual rows, the load errors, and fits of
// simulated bodies through both real libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "em63/em63_api.h"
#include "em63/simulate.h"
#include "host/ap.h"
#include "ordilexutil/em63fit.h"
#include "ordilexutil/fit_placement.h"
#include "platform/dynlib.h"
#include "tests/em63fit/em63fit_probe.h"

// The module makes the calls the libraries declare.
static_assert(std::is_same_v<ODX_PFN_UBCEM63FIT, PFN_lubcEM63fit_DU>);
static_assert(std::is_same_v<ODX_PFN_PBOANALYZE, PFN_PBOAnalyze>);

namespace {

constexpr double D = GS_R8DM;
constexpr double kSentinel = 7.5;  // fills the outputs, to see what a call touched
constexpr const char* kProbe = "em63fit_probe.dll";
constexpr uint8_t UBC = ODX_EM63_UBC, PEL = ODX_EM63_PELIDORAX;

int32_t gatesOf(uint8_t method) {
    return method == UBC ? ODX_EM63_GATES_UBC : ODX_EM63_GATES_PELIDORAX;
}

// n readings at x = 10 + i, y = 20 + i, z = 0.4 + 0.01 i (m) with gate values 1000 (i + 1) + g,
// so that every value tells which reading and gate it came from.
struct Readings {
    int32_t n, G;
    std::vector<double> x, y, z, data, model, residual, workspace, compacted;
    std::vector<int32_t> mask;
    Readings(int32_t count, int32_t gates)
        : n(count), G(gates), x(size_t(n)), y(size_t(n)), z(size_t(n)), data(size_t(n * G)),
          model(size_t(n * G), kSentinel), residual(size_t(n * G), kSentinel),
          workspace(size_t((3 * G + 3) * n), 0.0), compacted(size_t(n * G), 0.0),
          mask(size_t(n), -5) {
        for (int32_t i = 0; i < n; ++i) {
            x[size_t(i)] = 10.0 + i;
            y[size_t(i)] = 20.0 + i;
            z[size_t(i)] = 0.4 + 0.01 * i;
            for (int32_t g = 0; g < G; ++g) data[size_t(i * G + g)] = 1000.0 * (i + 1) + g;
        }
    }
    double& gate(int32_t i, int32_t g) { return data[size_t(i * G + g)]; }
};

const double kSettings1[ODX_EM63_SETTINGS] = {50, 50, 1, 1, 1.1, 5, 5};
const double kSettings2[ODX_EM63_SETTINGS] = {50, 50, 1, 1, 1.1, 5, 5};

STRUCT_FITRECORD pickAt(double x, double y, double z) {
    STRUCT_FITRECORD r{};
    r.pickX = x;
    r.pickY = y;
    r.pickZ = z;
    r.fitX = r.fitY = r.fitDepth = -3.0;
    std::strcpy(r.targetID, "17");
    std::strcpy(r.modelingChannels, "before");
    return r;
}

class EM63Fit : public ::testing::Test {
protected:
    void SetUp() override {
        ap = hCreat_AP("test_em63fit", "1");
        ASSERT_EQ(sLoadLibrary_DYNLIB(kProbe, &probeLib), DYNLIB_LOADED);
        auto stateOf = GetFunction_DYNLIB<PFN_Em63ProbeState>(probeLib, "Em63ProbeStateOf");
        ASSERT_NE(stateOf, nullptr);
        probe = stateOf();
        *probe = Em63ProbeState{};
    }
    void TearDown() override {
        DestrEx_AP(ap);
        FreeLibrary_DYNLIB(probeLib);
    }
    int16_t fit(Readings& r, STRUCT_FITRECORD& rec, uint8_t method, const char* library = kProbe,
                const char* channels = "EM63", double factor = 1.0) {
        return sFitEM63TargetLibrary_ODX(library, ap, r.n, 0, r.G, channels, r.x.data(), r.y.data(),
                                         r.z.data(), r.data.data(), r.model.data(),
                                         r.residual.data(), r.workspace.data(), r.compacted.data(),
                                         r.mask.data(), kSettings1, kSettings2, &rec, method,
                                         factor);
    }
    // Registered errors as "number function: text", then cleared.
    std::vector<std::string> errors() {
        std::vector<std::string> list;
        char text[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i) {
            sGetErrorText_AP(ap, i, text, sizeof text);
            list.push_back(std::to_string(lGetErrorNumber_AP(ap, i, nullptr)) + " " + text);
        }
        sClearErrTo_AP(ap, 0);
        return list;
    }
    // A failed call leaves the outputs and the record as they were.
    static void expectUntouched(const Readings& r, const STRUCT_FITRECORD& rec,
                                const STRUCT_FITRECORD& before) {
        for (size_t k = 0; k < r.model.size(); ++k) {
            ASSERT_EQ(r.model[k], kSentinel) << k;
            ASSERT_EQ(r.residual[k], kSentinel) << k;
        }
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    }

    h_ap ap = nullptr;
    h_dynlib probeLib = nullptr;
    Em63ProbeState* probe = nullptr;
};

TEST_F(EM63Fit, GateCountMustBeTheMethods) {
    struct Case {
        uint8_t method;
        int32_t G;
        const char* error;  // null: fitted
    } cases[] = {
        {UBC, 27, "20324 sFitEM63TargetDB_ODX: When using the UBC method, the array channel must be of size 26."},
        {PEL, 26, "20324 sFitEM63TargetDB_ODX: When using the Pelidorax method, the array channel must be of size 27."},
        {UBC, 1, "20324 sFitEM63TargetDB_ODX: When using the UBC method, the array channel must be of size 26."},
        {UBC, 26, nullptr},
        {PEL, 27, nullptr},
        {5, 27, nullptr},  // any method byte but 0 is the PELIDORAX method
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " with " + std::to_string(c.G) + " gates");
        Readings r(10, c.G);
        STRUCT_FITRECORD rec = pickAt(10, 20, 0.5), before = rec;
        const int calls = probe->calls;
        if (c.error) {
            EXPECT_EQ(fit(r, rec, c.method), 1);
            EXPECT_EQ(errors(), std::vector<std::string>{c.error});
            EXPECT_EQ(probe->calls, calls);
            expectUntouched(r, rec, before);
        } else {
            EXPECT_EQ(fit(r, rec, c.method), 0);
            EXPECT_TRUE(errors().empty());
            EXPECT_EQ(probe->calls, calls + 1);
        }
    }
}

// At least 8 readings without a dummy in x, y, z or any gate are fitted; with 7 the fit is
// skipped, the library not called, the outputs and record unchanged, and the mask still filled.
TEST_F(EM63Fit, EightValidReadingsAreFittedSevenAreNot) {
    struct Case {
        const char* what;
        uint8_t method;
        int32_t n;
        int32_t dummyReading;  // -1 none
        int where;             // 0 x, 1 y, 2 z, 3 a gate
        bool fitted;
    } cases[] = {
        {"8 readings", UBC, 8, -1, 0, true},
        {"9 readings, one dummy gate", UBC, 9, 4, 3, true},
        {"8 readings, one dummy z", UBC, 8, 7, 2, false},
        {"7 readings", UBC, 7, -1, 0, false},
        {"7 readings", PEL, 7, -1, 0, false},
        {"9 readings, one dummy x", PEL, 9, 0, 0, true},
        {"no readings", UBC, 0, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.method == UBC ? " UBC" : " PELIDORAX"));
        Readings r(c.n, gatesOf(c.method));
        if (c.dummyReading >= 0) {
            const size_t i = size_t(c.dummyReading);
            (c.where == 0 ? r.x[i] : c.where == 1 ? r.y[i] : c.where == 2 ? r.z[i] : r.gate(c.dummyReading, 20)) = D;
        }
        STRUCT_FITRECORD rec = pickAt(10, 20, 0.5), before = rec;
        *probe = Em63ProbeState{};
        EXPECT_EQ(fit(r, rec, c.method), c.fitted ? 0 : 1);
        for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(r.mask[size_t(i)], i == c.dummyReading ? 0 : 1) << i;
        if (c.fitted) {
            EXPECT_TRUE(errors().empty());
            EXPECT_EQ(c.method == UBC ? probe->n : probe->rows, 8);
        } else {
            EXPECT_EQ(errors(), std::vector<std::string>{
                                    "20324 sFitEM63TargetDB_ODX: Underdetermined problem.  Fitting skipped."});
            EXPECT_EQ(probe->calls, 0);
            expectUntouched(r, rec, before);
        }
    }
}

// The UBC call: the valid readings compacted (a dummy y and a dummy gate leave two readings out
// and the readings after them are used), the positions (x and y relative to the pick) in three
// consecutive blocks of nv at the head of the workspace, scratch B at 3 nv, scratch A at
// (G + 3) nv and the model at (2 G + 3) nv; the 13 results into their record fields; model and
// residual rows in input order.
TEST_F(EM63Fit, UbcCallLayoutResultsModelAndResiduals) {
    Readings r(12, 26);
    r.y[2] = D;
    r.gate(7, 25) = D;
    STRUCT_FITRECORD rec = pickAt(15, 25, 0.5);
    ASSERT_EQ(fit(r, rec, UBC), 0);
    EXPECT_TRUE(errors().empty());

    const std::vector<int32_t> valid = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11};
    const int32_t nv = 10, G = 26;
    const double* ws = r.workspace.data();
    ASSERT_EQ(probe->calls, 1);
    EXPECT_EQ(probe->n, nv);
    EXPECT_EQ(probe->gates, G);
    EXPECT_EQ(probe->data, r.compacted.data());
    EXPECT_EQ(probe->settings1, kSettings1);
    EXPECT_EQ(probe->settings2, kSettings2);
    EXPECT_EQ(probe->positions, ws);
    EXPECT_EQ(probe->scratchB, ws + 3 * nv);
    EXPECT_EQ(probe->scratchA, ws + (G + 3) * nv);
    EXPECT_EQ(probe->model, ws + (2 * G + 3) * nv);
    for (int32_t k = 0; k < nv; ++k) {
        const size_t i = size_t(valid[size_t(k)]);
        EXPECT_EQ(probe->positionsIn[size_t(k)], r.x[i] - 15.0) << k;
        EXPECT_EQ(probe->positionsIn[size_t(nv + k)], r.y[i] - 25.0) << k;
        EXPECT_EQ(probe->positionsIn[size_t(2 * nv + k)], r.z[i]) << k;
        for (int32_t g = 0; g < G; ++g)
            ASSERT_EQ(probe->dataIn[size_t(k * G + g)], r.data[i * size_t(G) + size_t(g)]) << k << " " << g;
    }

    // Results X, Y (the first reading's position), then 102 .. 112: Depth, Dip, Azimuth, K1,
    // Alpha1, b1, Gamma1, K2, Alpha2, b2, Gamma2.
    const double fields[13] = {rec.fitX, rec.fitY, rec.fitDepth, rec.angle[1], rec.angle[0],
                               rec.k[0], rec.alpha[0], rec.b[0], rec.gamma[0],
                               rec.k[1], rec.alpha[1], rec.b[1], rec.gamma[1]};
    EXPECT_EQ(fields[0], r.x[0]);
    EXPECT_EQ(fields[1], r.y[0]);
    for (int k = 2; k < 13; ++k) EXPECT_EQ(fields[k], 100.0 + k) << k;
    EXPECT_EQ(rec.error, 0);
    EXPECT_STREQ(rec.modelingChannels, "EM63");
    EXPECT_EQ(rec.b[2], 0.0);  // untouched by an EM63 fit
    EXPECT_STREQ(rec.targetID, "17");

    // The probe models half of each value and leaves gate 1 of its first row (reading 0) dummy.
    for (int32_t i = 0; i < r.n; ++i) {
        const bool used = i != 2 && i != 7;
        for (int32_t g = 0; g < G; ++g) {
            const size_t k = size_t(i * G + g);
            SCOPED_TRACE("reading " + std::to_string(i) + " gate " + std::to_string(g));
            if (!used) {
                EXPECT_EQ(r.model[k], D);
                EXPECT_EQ(r.residual[k], D);
            } else if (i == 0 && g == 1) {
                EXPECT_EQ(r.model[k], D);
                EXPECT_EQ(r.residual[k], D);
            } else {
                EXPECT_EQ(r.model[k], 0.5 * r.data[k]);
                EXPECT_EQ(r.residual[k], 0.5 * r.data[k]);
            }
        }
    }
}

// The PELIDORAX call: a matrix of nv rows (x, y relative to the pick, the row's index, the G
// gates) from the memory pool, G + 3 columns, x and y in columns 0 and 1, location mode 3, gate
// columns 3 .. G + 2, G gates, the model written back; the fit starts at the pick (0, 0 in the
// fit's frame) and at the pick Z as depth, or at depth 0 when the pick Z is the dummy.
TEST_F(EM63Fit, PelidoraxCallLayoutStartAndResults) {
    for (double pickZ : {0.7, D}) {
        SCOPED_TRACE(pickZ == D ? "dummy pick Z" : "pick Z 0.7");
        Readings r(11, 27);
        r.y[4] = D;
        STRUCT_FITRECORD rec = pickAt(15.5, 25.5, pickZ);
        *probe = Em63ProbeState{};
        ASSERT_EQ(fit(r, rec, PEL, kProbe, "EM63 gates"), 0);
        EXPECT_TRUE(errors().empty());

        const int32_t nv = 10, G = 27, W = G + 3;
        EXPECT_EQ(probe->rows, nv);
        EXPECT_EQ(probe->columns, W);
        EXPECT_EQ(probe->xColumn, 0);
        EXPECT_EQ(probe->yColumn, 1);
        EXPECT_EQ(probe->locationMode, 3);
        EXPECT_EQ(probe->nGates, G);
        EXPECT_EQ(probe->writeModel, 1);
        std::vector<int32_t> columns;
        for (int32_t g = 0; g < G; ++g) columns.push_back(3 + g);
        EXPECT_EQ(probe->gateColumns, columns);
        for (int32_t k = 0, i = 0; i < r.n; ++i) {
            if (i == 4) continue;
            const double* row = probe->matrixIn.data() + size_t(k * W);
            EXPECT_EQ(row[0], r.x[size_t(i)] - 15.5);
            EXPECT_EQ(row[1], r.y[size_t(i)] - 25.5);
            EXPECT_EQ(row[2], double(k));
            for (int32_t g = 0; g < G; ++g) ASSERT_EQ(row[3 + g], r.gate(i, g));
            ++k;
        }
        EXPECT_EQ(probe->startX, 0.0);
        EXPECT_EQ(probe->startY, 0.0);
        EXPECT_EQ(probe->startDepth, pickZ == D ? 0.0 : 0.7);

        // 1 .. 13 through K1, K2, Alpha1, Alpha2, b1, b2, Gamma1, Gamma2, Dip, Azimuth, (X, Y:
        // the first row's position), Depth.
        const double fields[13] = {rec.k[0], rec.k[1], rec.alpha[0], rec.alpha[1], rec.b[0],
                                   rec.b[1], rec.gamma[0], rec.gamma[1], rec.angle[1],
                                   rec.angle[0], rec.fitX, rec.fitY, rec.fitDepth};
        for (int k = 0; k < 13; ++k) {
            if (k != 10 && k != 11) {
                EXPECT_EQ(fields[k], k + 1.0) << k;
            }
        }
        EXPECT_EQ(rec.fitX, r.x[0]);
        EXPECT_EQ(rec.fitY, r.y[0]);
        EXPECT_EQ(rec.pickZ, pickZ);
        EXPECT_STREQ(rec.modelingChannels, "EM63 gates");

        for (int32_t i = 0; i < r.n; ++i)
            for (int32_t g = 0; g < G; ++g) {
                const size_t k = size_t(i * G + g);
                const bool dummy = i == 4 || (i == 0 && g == 1);
                ASSERT_EQ(r.model[k], dummy ? D : 0.5 * r.data[k]) << i << " " << g;
                ASSERT_EQ(r.residual[k], dummy ? D : 0.5 * r.data[k]) << i << " " << g;
            }
    }
}

// The libraries work in metres: positions (relative to the pick) and the start depth go in times
// the length factor, X, Y and depth come back divided by it (X and Y with the pick added back).
TEST_F(EM63Fit, LengthsInMetresBothWays) {
    const double foot = 0.3048;
    for (uint8_t method : {UBC, PEL}) {
        SCOPED_TRACE(method == UBC ? "UBC" : "PELIDORAX");
        Readings r(10, gatesOf(method));
        STRUCT_FITRECORD rec = pickAt(15, 25, 2.0);
        *probe = Em63ProbeState{};
        ASSERT_EQ(fit(r, rec, method, kProbe, "EM63", foot), 0) << errors()[0];
        for (int32_t i = 0; i < r.n; ++i) {
            const double* at = method == UBC ? &probe->positionsIn[size_t(i)]
                                             : &probe->matrixIn[size_t(i) * size_t(r.G + 3)];
            EXPECT_EQ(at[0], (r.x[size_t(i)] - 15.0) * foot) << i;
            EXPECT_EQ(at[method == UBC ? r.n : 1], (r.y[size_t(i)] - 25.0) * foot) << i;
            if (method == UBC) {
                EXPECT_EQ(at[2 * r.n], r.z[size_t(i)] * foot) << i;
            }
        }
        EXPECT_DOUBLE_EQ(rec.fitX, r.x[0]);
        EXPECT_DOUBLE_EQ(rec.fitY, r.y[0]);
        EXPECT_DOUBLE_EQ(rec.fitDepth, (method == UBC ? 102.0 : 13.0) / foot);
        if (method == PEL) {
            EXPECT_EQ(probe->startX, 0.0);
            EXPECT_EQ(probe->startY, 0.0);
            EXPECT_EQ(probe->startDepth, 2.0 * foot);
        }
    }
}

// A fit that ends outside the readings or above the sensor failed: its values, model and
// residuals stay, the record says so, and the target is named with the reason. A reading with a
// value that is not a number is left out as a dummy is.
TEST_F(EM63Fit, AFitOutOfPlaceFails) {
    struct Case {
        uint8_t method;
        double moveX, moveDepth;
        const char* why;
    } cases[] = {
        {UBC, 1000, 0, "outside the data"},
        {PEL, -0.01, 0, "outside the data"},
        {UBC, 0, -200, "above the sensor"},
        {PEL, 0, -13.5, "above the sensor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.why) + (c.method == UBC ? " UBC" : " PELIDORAX"));
        Readings r(10, gatesOf(c.method));
        r.gate(5, 3) = NAN;
        STRUCT_FITRECORD rec = pickAt(10, 20, 0.5);
        *probe = Em63ProbeState{};
        probe->moveX = c.moveX;
        probe->moveDepth = c.moveDepth;
        EXPECT_EQ(fit(r, rec, c.method), 1);
        EXPECT_EQ(rec.error, ODX_FIT_OUT_OF_PLACE);
        EXPECT_EQ(rec.fitX, r.x[0] + c.moveX);
        EXPECT_EQ(rec.fitDepth, (c.method == UBC ? 102.0 : 13.0) + c.moveDepth);
        EXPECT_EQ(r.mask[5], 0);
        EXPECT_EQ(c.method == UBC ? probe->n : probe->rows, 9);
        EXPECT_EQ(r.model[size_t(r.G)], 0.5 * r.data[size_t(r.G)]);  // reading 1, gate 0
        const std::vector<std::string> e = errors();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].rfind("42 ", 0), 0u) << e[0];
        EXPECT_NE(e[0].find("target 17"), std::string::npos) << e[0];
        EXPECT_NE(e[0].find(c.why), std::string::npos) << e[0];
    }
}

// The channel text is kept up to the record's 128 characters.
TEST_F(EM63Fit, ModellingChannelsAreBounded) {
    Readings r(8, 26);
    STRUCT_FITRECORD rec = pickAt(10, 20, 0.5);
    const std::string text(200, 'c');
    ASSERT_EQ(fit(r, rec, UBC, kProbe, text.c_str()), 0);
    EXPECT_EQ(std::string(rec.modelingChannels), text.substr(0, 128));
}

// A library that is not in the host's library folders (20021), one that cannot be loaded (20020),
// each under the method's load routine with the file name; a library without the method's
// function registers nothing. None of them changes the outputs or the record.
TEST_F(EM63Fit, MissingLibraryUnloadableLibraryAndMissingFunction) {
    struct Case {
        uint8_t method;
        const char* library;
        const char* error;  // null: nothing registered
    } cases[] = {
        {UBC, "em63fit_absent.dll", "20021 sLoadDynamic_UBCEM63Fit: The outside library \"em63fit_absent.dll\" was not found in the host's library folder."},
        {PEL, "em63fit_absent.dll", "20021 sLoadDynamic_EM63_Library_GPA: The outside library \"em63fit_absent.dll\" was not found in the host's library folder."},
        {UBC, "em63fit_broken.dll", "20020 sLoadDynamic_UBCEM63Fit: The outside library \"em63fit_broken.dll\" was found but could not be loaded."},
        {PEL, "em63fit_broken.dll", "20020 sLoadDynamic_EM63_Library_GPA: The outside library \"em63fit_broken.dll\" was found but could not be loaded."},
        {UBC, "em63fit_nofunc.dll", nullptr},
        {PEL, "em63fit_nofunc.dll", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + (c.method == UBC ? " UBC" : " PELIDORAX"));
        Readings r(10, gatesOf(c.method));
        STRUCT_FITRECORD rec = pickAt(10, 20, 0.5), before = rec;
        EXPECT_EQ(fit(r, rec, c.method, c.library), 1);
        const std::vector<std::string> e = errors();
        if (c.error) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].rfind(c.error, 0), 0u) << e[0];  // the text goes on with advice
        } else {
            EXPECT_TRUE(e.empty());
        }
        expectUntouched(r, rec, before);
    }
}

// A library status without a result (2 and above) fails the fit with a message and leaves the
// record, model and residual as they were; status 1 (stopped at a limit) is a fit.
TEST_F(EM63Fit, LibraryStatusWithoutAResult) {
    struct Case {
        uint8_t method;
        int32_t status;
        const char* error;
    } cases[] = {
        {UBC, 4, "20324 sFitEM63TargetDB_ODX: The EM63 fit by the UBC method gave no result: a value is not a finite number, a sensor height lies below the ground, or no gate holds a signal."},
        {PEL, 5, "20324 sFitEM63TargetDB_ODX: The EM63 fit by the PELIDORAX method gave no result: no finite model could be formed."},
        {UBC, 99, "20324 sFitEM63TargetDB_ODX: The EM63 fit by the UBC method gave no result (status 99)."},
        {UBC, 1, nullptr},
        {PEL, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.method == UBC ? " UBC" : " PELIDORAX"));
        Readings r(10, gatesOf(c.method));
        STRUCT_FITRECORD rec = pickAt(10, 20, 0.5), before = rec;
        *probe = Em63ProbeState{};
        probe->status = c.status;
        if (c.error) {
            EXPECT_EQ(fit(r, rec, c.method), 1);
            EXPECT_EQ(errors(), std::vector<std::string>{c.error});
            expectUntouched(r, rec, before);
        } else {
            EXPECT_EQ(fit(r, rec, c.method), 0);
            EXPECT_TRUE(errors().empty());
            EXPECT_EQ(rec.k[0], c.method == UBC ? 105.0 : 1.0);
        }
    }
}

// Simulated bodies through the real libraries, found by their own names in the build's library
// folder: a 15 x 15 grid of readings over 4 m at the sensor's 0.4 m, two of them unusable (a dummy
// x, a dummy gate). Noise-free data give the body back: position and depth within 1 cm, the axis
// within 1 degree, K within 2 %, Alpha, b and Gamma within 2 % (b within 0.02); the model matches
// the data to 0.1 % of the largest reading.
TEST_F(EM63Fit, SimulatedBodiesThroughBothLibraries) {
    struct Case {
        const char* what;
        uint8_t method;
        em63::Target t;
        double f = 1.0;  // metres per database unit
    } cases[] = {
        {"rod, UBC", UBC, {100.15, 199.8, 0.6, 60, 30, {30000, 0.4, 0.7, 15}, {8000, 0.5, 0.9, 8}}},
        {"plate, UBC", UBC, {99.75, 200.3, 0.4, 20, 250, {2000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3.0}}},
        {"rod, PELIDORAX", PEL, {100.15, 199.8, 0.6, 60, 30, {30000, 0.4, 0.7, 15}, {8000, 0.5, 0.9, 8}}},
        {"plate, PELIDORAX", PEL, {99.75, 200.3, 0.4, 20, 250, {2000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3.0}}},
        // A site in feet.
        {"rod in feet, UBC", UBC, {100.15, 199.8, 0.6, 60, 30, {30000, 0.4, 0.7, 15}, {8000, 0.5, 0.9, 8}}, 0.3048},
        {"plate in feet, PELIDORAX", PEL, {99.75, 200.3, 0.4, 20, 250, {2000, 0.1, 1.3, 2.5}, {6000, 0.2, 1.2, 3.0}}, 0.3048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t G = gatesOf(c.method);
        em63::Survey s = em63::GridSurvey(100, 200, 2.0, 15, 0.4, G);
        em63::AddTarget(em63::kEM63Sensor, c.t, &s);
        Readings r(s.size(), G);
        for (size_t i = 0; i < s.x.size(); ++i) {
            r.x[i] = s.x[i] / c.f;
            r.y[i] = s.y[i] / c.f;
            r.z[i] = s.z[i] / c.f;
        }
        r.data = s.data;
        r.x[3] = D;
        r.gate(100, 0) = D;
        STRUCT_FITRECORD rec = pickAt(100.3 / c.f, 200.2 / c.f, 0.4 / c.f);
        ASSERT_EQ(sFitEM63TargetDB_ODX(ap, r.n, 0, G, "EM63", r.x.data(), r.y.data(), r.z.data(),
                                       r.data.data(), r.model.data(), r.residual.data(),
                                       r.workspace.data(), r.compacted.data(), r.mask.data(),
                                       kSettings1, kSettings2, &rec, c.method, c.f),
                  0) << (errors().empty() ? "" : errors()[0]);
        EXPECT_NEAR(rec.fitX * c.f, c.t.x, 0.01);
        EXPECT_NEAR(rec.fitY * c.f, c.t.y, 0.01);
        EXPECT_NEAR(rec.fitDepth * c.f, c.t.depth, 0.01);
        EXPECT_LE(em63::AxisAngleDeg(em63::AxisDirection(c.t.dip, c.t.azimuth),
                                     em63::AxisDirection(rec.angle[1], rec.angle[0])), 1.0);
        const em63::DecayLaw* laws[2] = {&c.t.axial, &c.t.transverse};
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(d == 0 ? "first dipole" : "second dipole");
            EXPECT_NEAR(rec.k[d], laws[d]->k, 0.02 * laws[d]->k);
            EXPECT_NEAR(rec.alpha[d], laws[d]->alpha, 0.02 * laws[d]->alpha);
            EXPECT_NEAR(rec.b[d], laws[d]->beta, 0.02);
            EXPECT_NEAR(rec.gamma[d], laws[d]->gamma, 0.02 * laws[d]->gamma);
        }
        EXPECT_EQ(r.mask[3], 0);
        EXPECT_EQ(r.mask[100], 0);
        double peak = 0;
        for (double v : s.data) peak = std::fmax(peak, std::fabs(v));
        for (int32_t i = 0; i < r.n; ++i)
            for (int32_t g = 0; g < G; ++g) {
                const size_t k = size_t(i * G + g);
                if (i == 3 || i == 100) {
                    ASSERT_EQ(r.model[k], D);
                    ASSERT_EQ(r.residual[k], D);
                } else {
                    ASSERT_NEAR(r.model[k], s.data[k], 1e-3 * peak) << i << " " << g;
                    ASSERT_NEAR(r.residual[k], s.data[k] - r.model[k], 1e-9 * peak);
                }
            }
    }
}

// The fit does not depend on where the site lies: the same noisy readings near the origin and
// shifted to UTM-size coordinates give the same fit relative to the shift, by both libraries.
TEST_F(EM63Fit, FitsDoNotDependOnWhereTheSiteLies) {
    const double shiftX = 287000.0, shiftY = 2476000.0;
    for (uint8_t method : {UBC, PEL}) {
        SCOPED_TRACE(method == UBC ? "UBC" : "PELIDORAX");
        const int32_t G = gatesOf(method);
        em63::Survey s = em63::GridSurvey(10, 20, 2.0, 15, 0.4, G);
        em63::AddTarget(em63::kEM63Sensor,
                        {10.15, 19.8, 0.7, 60, 30, {30000, 0.4, 0.7, 15}, {8000, 0.5, 0.9, 8}}, &s);
        em63::AddNoise({0.02, 2.0, 5}, &s);
        auto fitAt = [&](double dx, double dy) {
            Readings r(s.size(), G);
            for (size_t i = 0; i < s.x.size(); ++i) {
                r.x[i] = s.x[i] + dx;
                r.y[i] = s.y[i] + dy;
                r.z[i] = s.z[i];
            }
            r.data = s.data;
            STRUCT_FITRECORD rec = pickAt(10.3 + dx, 20.2 + dy, 0.4);
            EXPECT_EQ(sFitEM63TargetDB_ODX(ap, r.n, 0, G, "EM63", r.x.data(), r.y.data(),
                                           r.z.data(), r.data.data(), r.model.data(),
                                           r.residual.data(), r.workspace.data(),
                                           r.compacted.data(), r.mask.data(), kSettings1,
                                           kSettings2, &rec, method),
                      0);
            return std::make_pair(rec, r.model);
        };
        const auto [here, modelHere] = fitAt(0.0, 0.0);
        const auto [there, modelThere] = fitAt(shiftX, shiftY);
        EXPECT_NEAR(here.fitX, 10.15, 0.05);
        // To a micrometre.
        EXPECT_NEAR(there.fitX - shiftX, here.fitX, 1e-6);
        EXPECT_NEAR(there.fitY - shiftY, here.fitY, 1e-6);
        EXPECT_NEAR(there.fitDepth, here.fitDepth, 1e-6);
        EXPECT_NEAR(there.k[0], here.k[0], 1e-6 * here.k[0]);
        for (size_t i = 0; i < modelHere.size(); ++i)
            ASSERT_NEAR(modelThere[i], modelHere[i], 1e-6 * std::fabs(modelHere[i]) + 1e-6) << i;
    }
}

}  // namespace

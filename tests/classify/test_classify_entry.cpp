// The two classifier entry points called as a host script calls them: arrays and vectors as
// script resources, results files in the folder the workspace names, failures registered and
// the script call ended while the host goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "classify/vxx_glrtroc.h"
#include "classify/vxx_smosvm.h"
#include "host/ap.h"
#include "host/ini.h"
#include "host/va.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "vexo/core/context.h"

namespace fs = std::filesystem;

namespace {

// The registered resource is this small heap record, with the host object in its first field.
// Values() gets the object itself back from GetResource_VXX, not the record.
struct RECORD {
    void* object;
};

// Each test builds a host of its own: application, in-memory settings and script context, plus an
// empty results folder. Array() and Vector() register inputs and return the integer handles whose
// addresses the entry points take. Values(), Errors(), Terminated(), File() and Listing() then
// read back what a call left behind.
class ClassifyEntry : public ::testing::Test {
protected:
    h_ap ap = hCreat_AP("test_classify", "1");
    h_ini ini = hCreatMemory_INI();
    // Members initialise in declaration order, so ap and ini must stand before ctx, and ctx before
    // vxx. It is a raw pointer so that TearDown can delete it while ap and ini still exist.
    vexo::ScriptContext* ctx = new vexo::ScriptContext(ap, ini, false);
    h_vxx vxx = ctx->handle();
    fs::path dir;

    void SetUp() override {
        // Process id plus test name keeps test processes that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("classify_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run may have left a folder under a reused process id. Its files would break
        // the exact checks on Listing().
        fs::remove_all(dir);
        fs::create_directories(dir);
        sSetStringINI_VXX(vxx, "ORDILEX", "CLASSIFYDIR", dir.c_str());
    }
    void TearDown() override {
        delete ctx;
        Destr_INI(ini);
        DestrEx_AP(ap);
        fs::remove_all(dir);
    }

    // A script's array resource of `rows` x `columns` doubles given row by row.
    int32_t Array(int32_t rows, int32_t columns, const std::vector<double>& values) {
        // The caller keeps rows x columns equal to values.size(). An empty array is allowed too,
        // as in Array(0, 1, {}).
        h_vv vv = hCreat_VV(GS_DOUBLE, int32_t(values.size()));
        for (size_t i = 0; i < values.size(); ++i) SetDE_VV(vv, int32_t(i), values[i]);
        h_va va = hCreatVV_VA(vv, rows, columns);
        Destr_VV(vv);
        // The callback releases both the host array and the record around it, so the tests don't
        // free what they register. It captures nothing, because it gets the record as its
        // argument.
        return AddResource_VXX(vxx, new RECORD{va}, VXX_RES_VA, [](void* r) {
            Destr_VA(static_cast<h_va>(static_cast<RECORD*>(r)->object));
            delete static_cast<RECORD*>(r);
        }, 0);
    }
    // Values go in through the double setter whatever the element type, so the same list can fill
    // a GS_LONG or a GS_DOUBLE vector.
    int32_t Vector(int32_t type, const std::vector<double>& values) {
        h_vv vv = hCreat_VV(type, int32_t(values.size()));
        for (size_t i = 0; i < values.size(); ++i) SetDE_VV(vv, int32_t(i), values[i]);
        return AddResource_VXX(vxx, new RECORD{vv}, VXX_RES_VV, [](void* r) {
            Destr_VV(static_cast<h_vv>(static_cast<RECORD*>(r)->object));
            delete static_cast<RECORD*>(r);
        }, 0);
    }
    std::vector<double> Values(int32_t handle) {
        h_vv vv = static_cast<h_vv>(GetResource_VXX(vxx, handle));
        std::vector<double> v;
        for (int32_t i = 0; i < Len_VV(vv); ++i) v.push_back(dGetE_VV(vv, i));
        return v;
    }
    // Joins the registered error texts, one per line, so a test can search them all at once. They
    // pile up until sClearErrTo_AP is called.
    std::string Errors() {
        std::string all;
        char text[2048];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, text, int32_t(sizeof text)) == 0) all += text, all += '\n';
        return all;
    }
    bool Terminated() { return iTerminated_VXX(vxx, nullptr, 0) != 0; }
    // A file that can't be opened gives an empty string. A check that some text is absent would
    // pass on that, so the tests pair it with one for text that must be present.
    std::string File(const char* name) {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names of the files in the results folder.
    std::vector<std::string> Listing() {
        // Directory order is unspecified, so compare the result with an empty or one-name list, or
        // sort it first.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }
};

}  // namespace

TEST_F(ClassifyEntry, GlrtStoresRatiosAndReplacesResultsFile) {
    { std::ofstream(dir / "GLRTTraining_results.txt") << "an older run\nwith more lines\n"; }
    // UXO has mean 0 and variance 1, clutter mean 2 and variance 1, so the score of x is ((x-2)² -
    // x²) / 2. That gives (1 - 1) / 2 = 0 for 1 and (2.25 - 0.25) / 2 = 1 for 0.5. The formula
    // would give 2 for the last target, 0, but a zero feature is not scored and its result stays
    // 0.
    int32_t uxo = Array(3, 1, {-1, 0, 1}), clutter = Array(3, 1, {1, 2, 3});
    int32_t det = Array(3, 1, {1, 0.5, 0}), out = Vector(GS_DOUBLE, {});
    EXPECT_EQ(iGLRTClassify_ODX(vxx, &uxo, &clutter, &det, nullptr, &out), 0) << Errors();
    EXPECT_FALSE(Terminated());
    const std::vector<double> r = Values(out);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0], 0.0, 1e-12);
    EXPECT_NEAR(r[1], 1.0, 1e-12);
    EXPECT_EQ(r[2], 0.0);
    const std::string text = File("GLRTTraining_results.txt");
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests how the file begins.
    EXPECT_EQ(text.rfind("\n**********************************************\n", 0), 0u) << text;
    EXPECT_NE(text.find("Clutter data training results\n"), std::string::npos);
    EXPECT_EQ(text.find("older run"), std::string::npos);
    EXPECT_EQ(Listing(), std::vector<std::string>{"GLRTTraining_results.txt"});  // no temporary
}

// Failures of the work are registered with the host and end the script call; the output vector
// and any results file are left as they were.
TEST_F(ClassifyEntry, GlrtFailuresAreReportedAndLoseNothing) {
    struct Case {
        const char* what;
        std::vector<double> uxo, clutter;
        int32_t clutterColumns;
        const char* expected;
    };
    const Case cases[] = {
        {"zero variance", {1, 5, 2, 5, 3, 5}, {4, 1, 5, 2, 6, 3}, 2,
         "UXO training set is singular: feature 2"},
        {"clutter width", {1, 5, 2, 6, 3, 8}, {4, 1, 9, 5, 2, 9}, 3,
         "clutter training array has 3 feature columns, the UXO training array 2"},
        {"missing value", {1, 5, -1e32, 6, 3, 8}, {4, 1, 5, 2, 6, 3}, 2,
         "UXO training array has no value at row 2, column 1"},
        {"not a number", {1, 5, 2, 6, 3, 8}, {4, 1, 5, NAN, 6, 3}, 2,
         "clutter training array has no value at row 2, column 2"},
    };
    for (const Case& c : cases) {
        // Errors and the terminated flag outlive a call. Without these two resets a case could
        // pass on what the one before it left.
        sClearErrTo_AP(ap, 0);
        ctx->terminated = false;
        int32_t uxo = Array(3, 2, c.uxo);
        // The row count follows from the width: six values make 3 rows of 2, or 2 rows of 3 in the
        // width case.
        int32_t clutter = Array(int32_t(c.clutter.size()) / c.clutterColumns, c.clutterColumns,
                                c.clutter);
        // The 7 is a marker: finding it alone afterwards shows that the failed call neither
        // resized nor overwrote the output.
        int32_t det = Array(1, 2, {2, 4}), out = Vector(GS_DOUBLE, {7});
        EXPECT_EQ(iGLRTClassify_ODX(vxx, &uxo, &clutter, &det, nullptr, &out), 1) << c.what;
        EXPECT_TRUE(Terminated()) << c.what;
        EXPECT_NE(Errors().find(c.expected), std::string::npos) << c.what << ": " << Errors();
        EXPECT_EQ(Values(out), std::vector<double>{7}) << c.what;
    }
    EXPECT_TRUE(Listing().empty());
}

TEST_F(ClassifyEntry, BadHandleIsDescribed) {
    int32_t uxo = Array(3, 1, {-1, 0, 1}), det = Array(1, 1, {1}), out = Vector(GS_DOUBLE, {});
    int32_t missing = 999;
    EXPECT_EQ(iGLRTClassify_ODX(vxx, &uxo, &missing, &det, nullptr, &out), 1);
    EXPECT_NE(Errors().find("VA: CLU list"), std::string::npos) << Errors();
    // With no script context there is nowhere to register an error, so the return value is all
    // that can be checked.
    EXPECT_EQ(iGLRTClassify_ODX(nullptr, &uxo, &missing, &det, nullptr, &out), 1);
    sClearErrTo_AP(ap, 0);
    // det is a live handle but names an array where the labels must be a vector, so the kind of
    // resource is checked as well as its existence.
    EXPECT_EQ(iSVMClassify_ODX(vxx, &uxo, &det, &det, nullptr, nullptr, nullptr, &out), 1);
    EXPECT_NE(Errors().find("VV: UXO/Clutter status list"), std::string::npos) << Errors();
    EXPECT_TRUE(Listing().empty());
}

// Two separated clusters in three features; the box constraint comes from the second double,
// and 0 there means the default 1.
TEST_F(ClassifyEntry, SvmClassifiesAndHonoursTheDetectionFlag) {
    std::vector<double> x, labels;
    // Odd i gives the +1 cluster around (3, 3, 2), even i the -1 cluster around (-3, -3, -2), with
    // e from 0 to 0.4 as spread. For i = 1, e is 0.1 and the row is (3.1, 2.9, 2.05). The pattern
    // repeats after ten rows, so each point occurs twice.
    for (int i = 0; i < 20; ++i) {
        const double s = i % 2 ? 1.0 : -1.0, e = 0.1 * (i % 5);
        x.insert(x.end(), {3 * s + e, 3 * s - e, 2 * s + 0.5 * e});
        labels.push_back(s);
    }
    int32_t train = Array(20, 3, x), y = Vector(GS_LONG, labels);
    int32_t det = Array(3, 3, {3, 3, 2, -3, -3, -2, 3, 0, 2}), out = Vector(GS_DOUBLE, {5, 5});
    double gamma = 0.1, zero = 0.0;
    int32_t flag = 0;
    EXPECT_EQ(iSVMClassify_ODX(vxx, &train, &y, &det, &gamma, &zero, &flag, &out), 0) << Errors();
    EXPECT_EQ(Values(out), (std::vector<double>{5, 5}));  // flag 0: no detection
    const std::string text = File("SVMTrainingResults.txt");
    EXPECT_EQ(text.find("totally 0 support vectors"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbias "), std::string::npos);

    flag = 1;
    EXPECT_EQ(iSVMClassify_ODX(vxx, &train, &y, &det, &gamma, &zero, &flag, &out), 0) << Errors();
    const std::vector<double> v = Values(out);
    // The output held two values before the call, so it was resized to one per detection row.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_GT(v[0], 0.5);
    EXPECT_LT(v[1], -0.5);
    EXPECT_EQ(v[2], 0.0);  // a zero feature: not classified
    EXPECT_EQ(File("SVMTrainingResults.txt"), text);  // same input, same machine
    EXPECT_EQ(Listing(), std::vector<std::string>{"SVMTrainingResults.txt"});
}

TEST_F(ClassifyEntry, SvmRefusesLabelsOtherThanPlusMinusOne) {
    // Labels may come as doubles too. The bad one is at index 2, which the message counts from 1
    // as entry 3.
    int32_t train = Array(3, 1, {1, 2, 3}), y = Vector(GS_DOUBLE, {1, -1, 0});
    int32_t det = Array(1, 1, {1}), out = Vector(GS_DOUBLE, {});
    double gamma = 1.0, c = 1.0;
    int32_t flag = 1;
    EXPECT_EQ(iSVMClassify_ODX(vxx, &train, &y, &det, &gamma, &c, &flag, &out), 1);
    EXPECT_NE(Errors().find("entry 3 of the UXO/clutter status list is 0"), std::string::npos)
        << Errors();
    EXPECT_TRUE(Listing().empty());
}

// Without the workspace key the results go to the working folder.
TEST_F(ClassifyEntry, ResultsGoToWorkingFolderByDefault) {
    sSetStringINI_VXX(vxx, "ORDILEX", "CLASSIFYDIR", "");
    // The working folder belongs to the whole process. It is restored right after the call and
    // before any check, so later tests and the removal of dir don't depend on the outcome.
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    int32_t train = Array(2, 1, {1, 2}), y = Vector(GS_LONG, {1, -1});
    // With no rows to classify, training must still run and write its file. The two training
    // points have opposite labels, and both end up as support vectors.
    int32_t det = Array(0, 1, {}), out = Vector(GS_DOUBLE, {});
    double gamma = 1.0;
    int32_t flag = 1;
    const int32_t result = iSVMClassify_ODX(vxx, &train, &y, &det, &gamma, nullptr, &flag, &out);
    fs::current_path(saved);
    EXPECT_EQ(result, 0) << Errors();
    EXPECT_NE(File("SVMTrainingResults.txt").find("totally 2 support vectors"), std::string::npos);
}

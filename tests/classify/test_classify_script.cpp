// The classification workflow script run by the vexo program: CSVs in, scores next to the IDs
// out, and a clear stop on bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test writes its CSV files into a folder of its own, runs the real program there through a
// shell, and judges it by exit status, printed text and the files it leaves.
class ClassifyScript : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() /
                   ("odxclassify_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the program starts.
    void Write(const char* name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string Read(const char* name) {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs odxclassify.vx in the test folder with the presets; the exit status, and standard
    // output and error together in `output`.
    int Run(const std::string& presets, std::string* output) {
        // The cd happens in the child shell, so relative names resolve in the test folder while
        // the test's own working folder stays put.
        const std::string cmd = "cd '" + dir.string() + "' && '" VEXO_BIN
                                "' run odxclassify.vx --workspace ws.txt "
                                "ODXCLASSIFY.TRAIN=train.csv ODXCLASSIFY.TARGETS=targets.csv "
                                "ORDILEX.CLASSIFYDIR=. " +
                                presets + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::array<char, 4096> buf;
        // Reads to end of file before pclose; closing the pipe early could kill a program that is
        // still printing and change its status.
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) output->append(buf.data(), n);
        const int status = pclose(p);
        // A shell ended by a signal gives -1, and one that reports a killed program gives 128 or
        // more. Neither can pass for the 1 expected on bad input.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

}  // namespace

// One feature: UXO mean 0 and variance 1, clutter mean 2 and variance 1, so 0.5 scores 1 and
// -2 scores 6; a missing feature is not scored; an ID with a comma stays one field.
TEST_F(ClassifyScript, GlrtScoresNextToIds) {
    // The class column mixes three spellings for each side, and all six rows must count for the
    // means and variances to come out as stated. For -2 the score is ((-2-2)² - (-2)²) / 2 = (16 -
    // 4) / 2 = 6.
    Write("train.csv", "ID,x,Class\nA,-1,UXO\nB,0,ordnance\nC,1,1\nD,1,clutter\nE,2,Clutter\n"
                       "F,3,-1\n");
    Write("targets.csv", "ID,x,Note\nT1,0.5,a\nT2,-2,b\n\"T,3\",*,c\n");
    std::string out;
    ASSERT_EQ(Run("", &out), 0) << out;
    // The Note column is not carried over, and the unscored target keeps its row with * as its
    // score.
    EXPECT_EQ(Read("targets_glrt.csv"), "ID,LogLikelihoodRatio\nT1,1\nT2,6\n\"T,3\",*\n");
    EXPECT_NE(Read("GLRTTraining_results.txt").find("Clutter data training results"),
              std::string::npos);
    EXPECT_NE(out.find("2 of 3 targets scored"), std::string::npos) << out;
}

// No clutter targets: the score is the UXO log-likelihood, -0.5 (1 + 25/100) - 0.5 ln 6.28
// - 0.5 ln 100 = -3.84627; a zero second feature leaves a target unscored.
TEST_F(ClassifyScript, GlrtWithoutClutterGivesUxoLogLikelihood) {
    Write("train.csv", "x,y,Class\n1,10,UXO\n2,20,UXO\n3,30,UXO\n");
    Write("targets.csv", "ID,x,y\nA,3,25\nB,2,0\n");
    std::string out;
    ASSERT_EQ(Run("", &out), 0) << out;
    EXPECT_EQ(Read("targets_glrt.csv"), "ID,LogLikelihoodRatio\nA,-3.84627\nB,*\n");
    EXPECT_EQ(Read("GLRTTraining_results.txt").find("Clutter"), std::string::npos);
}

TEST_F(ClassifyScript, SvmPutsTargetsOnTheirSide) {
    Write("train.csv", "a,b,Class\n1,1,UXO\n1.2,0.9,UXO\n0.8,1.1,UXO\n-1,-1,clutter\n"
                       "-1.1,-0.8,clutter\n-0.9,-1.2,clutter\n");
    // The columns stand in another order than in the training file, with the ID between them, so
    // features must be matched by header name.
    Write("targets.csv", "b,ID,a\n1,near_uxo,1.1\n-1,near_clutter,-1\n");
    std::string out;
    ASSERT_EQ(Run("ODXCLASSIFY.METHOD=svm ODXCLASSIFY.GAMMA=0.5 ODXCLASSIFY.C=10 "
                  "ODXCLASSIFY.OUTPUT=scores.csv",
                  &out),
              0)
        << out;
    std::istringstream lines(Read("scores.csv"));
    std::string header, uxo, clutter;
    std::getline(lines, header);
    std::getline(lines, uxo);
    std::getline(lines, clutter);
    EXPECT_EQ(header, "ID,SVMOutput");
    // These two stop the test if a row is missing or out of order, since substr below skips a
    // fixed prefix: 9 characters for "near_uxo," and 13 for "near_clutter,".
    ASSERT_EQ(uxo.rfind("near_uxo,", 0), 0u) << uxo;
    ASSERT_EQ(clutter.rfind("near_clutter,", 0), 0u) << clutter;
    EXPECT_GT(std::stod(uxo.substr(9)), 0.5);
    EXPECT_LT(std::stod(clutter.substr(13)), -0.5);
    EXPECT_NE(Read("SVMTrainingResults.txt").find(" support vectors"), std::string::npos);
}

TEST_F(ClassifyScript, BadInputStopsWithFileAndLine) {
    struct Case {
        const char* train;
        const char* targets;
        const char* expected;
    };
    const Case cases[] = {
        {"x,Class\n1,UXO\n2,maybe\n", "ID,x\nT,1\n",
         "train.csv line 3: class \"maybe\" is neither UXO nor clutter"},
        {"x,Class\n1,UXO\n,UXO\n", "ID,x\nT,1\n",
         "train.csv line 3: feature \"x\" is missing"},
        {"x,y,Class\n1,2,UXO\n2,3,UXO\n", "ID,x\nT,1\n", "targets.csv: no column \"y\""},
        {"x,Class\n1,UXO\n2,UXO\n", "ID,x\nT,one\n",
         "targets.csv line 2: feature \"x\" is \"one\", not a number"},
    };
    for (const Case& c : cases) {
        Write("train.csv", c.train);
        Write("targets.csv", c.targets);
        std::string out;
        EXPECT_EQ(Run("", &out), 1) << c.expected;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        // The folder is shared by all the cases, so a score file left by one would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(dir / "targets_glrt.csv")) << c.expected;
    }
}

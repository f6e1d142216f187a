// `vexo setup` on the command line: a site that does not exist, and --png, which writes the first
// page as a picture without changing the workspace: the information page of a new analysis, the
// sensor page of one whose information page was confirmed; `vexo run --png` likewise.
#include "platform/dc/dc.h"
#include "wizard_fixture.h"

#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class SetupCommand : public WizardTest {
protected:
    // vexo without a display: a picture needs none.
    ProgramRun Vexo(const std::string& args) {
        return RunProgram(dir, "env -u DISPLAY '" VEXO_BIN "' " + args);
    }
    static std::string Slurp(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST_F(SetupCommand, ASiteThatDoesNotExistIsACommandLineError) {
    const ProgramRun r = Vexo("setup nowhere.vdb");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("nowhere.vdb: no such site database"), std::string::npos) << r.output;
    const ProgramRun shown = Vexo("setup nowhere.vdb --png x.png");
    EXPECT_EQ(shown.status, 2);
}

TEST_F(SetupCommand, PngWritesTheFirstPageAndLeavesTheWorkspaceAlone) {
    MakeSite(Config("em63"), "site.vdb");
    const ProgramRun info = Vexo("setup site.vdb --workspace ws.txt --png info.png");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("info.png: 440 x 362 picture of an untitled window"),
              std::string::npos)
        << info.output;
    CBitmap picture;
    ASSERT_TRUE(picture.Load(path("info.png").c_str()));
    EXPECT_EQ(picture.GetWidth(), 440);
    EXPECT_FALSE(std::filesystem::exists(path("ws.txt"))) << "no workspace was written";

    // A workspace left after the information page opens at the sensor page.
    std::ofstream(path("ws.txt")) << "[ORDILEX]\nSTATUS long 6\nCURRINSTANCE long 1\n"
                                     "NUMORDILEXINSTANCES long 1\nSENSORTYPE1 long 3\n"
                                     "VDB1 string \"" +
                                         path("site.vdb") + "\"\n";
    const std::string before = Slurp(path("ws.txt"));
    const ProgramRun sensor = Vexo("setup site.vdb --workspace ws.txt --png em63.png");
    ASSERT_EQ(sensor.status, 0) << sensor.output;
    EXPECT_NE(sensor.output.find("em63.png: 674 x 390 picture of \"EM63 Sensor Definition\""),
              std::string::npos)
        << sensor.output;
    EXPECT_EQ(Slurp(path("ws.txt")), before);
    // The same for the first window of a script.
    const ProgramRun script =
        Vexo("run odxwizard.vx --workspace ws.txt --png run.png ODXWIZARD.SITE=site.vdb");
    ASSERT_EQ(script.status, 0) << script.output;
    EXPECT_NE(script.output.find("run.png: 674 x 390 picture"), std::string::npos)
        << script.output;
    EXPECT_EQ(Slurp(path("ws.txt")), before);
}

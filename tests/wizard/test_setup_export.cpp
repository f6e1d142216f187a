// Every sensor type set up through the pages, and the analysis the set-up leaves written as the
// configuration that `vexo fit --config` reads: read back by the configuration reader, checked,
// holding what the pages chose, and run by `vexo fit` on picks at the site's buried targets.
#include "dialogs/odxinpem61sensr.h"
#include "dialogs/odxinpem63sensr.h"
#include "dialogs/odxinpinfo.h"
#include "dialogs/odxinpmagsenr.h"
#include "frame/vxx_ordilex.h"
#include "tests/run_program.h"
#include "vexo/lib/fit_export.h"
#include "wizard_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// One row describes one complete set-up: the site to simulate, the entries for the two pages, and
// the settings that must come out. The test registers sensorPage under the magnetic, EM61 and EM63
// page numbers, so a row doesn't name its page; its steps run on whichever one the chosen sensor
// opens.
struct Case {
    const char* kind;  // simulator kind of the site
    // A value of 0 or more is put into SENSORTYPE1 first. It can decide the outcome: list item 2
    // gives SENSORTYPE 2 with nothing stored, but 12 when 12 was stored.
    int32_t stored;    // sensor type stored before the information page (-1: none)
    int sensorItem;    // item chosen in the information page's sensor list
    std::function<void(CDialog&)> sensorPage;     // filled and confirmed
    // Compared as exact text, so a number must be spelled as the configuration writes it. An empty
    // value means the key must be present with empty text, not that it may be absent.
    std::map<std::string, std::string> expected;  // settings of the configuration
};

void em61_channels(CDialog& d, std::initializer_list<std::pair<int, const wchar_t*>> chosen) {
    // Choose matches the whole item text and returns false if the list lacks it. EXPECT lets the
    // remaining lists still be filled, and the control number shows which one failed.
    for (auto [id, name] : chosen) EXPECT_TRUE(Choose(d, id, name)) << id;
}

// The towed array's offsets, as the layout script leaves them, read by the page's geometry
// button.
bool em61_offsets_given(CDialog& d) {
    // The workspace handle is a member of the page class, so the dialog has to be cast. The cast
    // holds only while the EM61 page is the one being driven, so call this from an EM61 row.
    auto* page = static_cast<CODXInpEM61Sensr*>(&d);
    // Writes keys 1 to 9 as 0, except 2 as -1 and 8 as 1. The two nonzero values have different
    // signs and the array row expects both back, so a swapped or lost offset shows. They must be
    // stored before the click that reads them.
    for (int k = 1; k <= 9; ++k)
        sSetDouble_INI(page->m_hINI, "ORDILEX", std::to_string(k).c_str(),
                       k == 2   ? -1
                       : k == 8 ? 1
                                : 0);
    return drive::Click(d, IDC_EM61_GEOMETRY);
}

// Kind and stored type together must be unique among the rows, because the test builds its file
// names from them: em61mk2 gives em61mk2-1 and em61mk212. A new row repeating a pair would share
// the files of the earlier one.
std::vector<Case> cases() {
    return {
        {"mag",
         -1,
         0,
         [](CDialog& d) {
             EXPECT_TRUE(drive::TypeText(d, IDC_MAG_INCLINATION, L"65"));
             EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DECLINATION, L"0"));
             EXPECT_TRUE(drive::TypeText(d, IDC_MAG_TOTALFIELD, L"50000"));
             EXPECT_TRUE(drive::TypeText(d, IDC_MAG_CONSTALT, L"0.3"));
             EXPECT_TRUE(Choose(d, IDC_MAG_SENCHAN, L"Mag"));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "0"},
          {"SENCHAN0", "Mag"},
          {"INCLINATION", "65"},
          {"DECLINATION", "0"},
          {"FIELDSTRENGTH", "50000"},
          {"ALT", "0.3"}}},
        {"em61",
         -1,
         1,
         [](CDialog& d) {
             em61_channels(d, {{IDC_EM61_UPPER, L"Upper"},
                               {IDC_EM61_LOWER, L"Lower"},
                               {IDC_EM61_ALTCHAN, L"Z"}});
             // FITFLAG holds one bit per sensor channel, counted as in SENCHAN: upper is bit 0 and
             // lower is bit 1, so both clicks give 1 + 2 = 3.
             EXPECT_TRUE(drive::Click(d, IDC_EM61_FITUPPER));
             EXPECT_TRUE(drive::Click(d, IDC_EM61_FITLOWER));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "1"},
          {"SENCHAN0", "Upper"},
          {"SENCHAN1", "Lower"},
          {"FITFLAG", "3"},
          {"COILSIZE", "0"},
          {"ALTCHAN", "Z"},
          {"COILHEIGHT", "0.4"}}},
        {"em61mk2",
         -1,
         2,
         [](CDialog& d) {
             EXPECT_TRUE(drive::Click(d, IDC_EM61_MODED));
             em61_channels(d, {{IDC_EM61_UPPER, L"Lower3"},
                               {IDC_EM61_LOWER, L"Lower1"},
                               {IDC_EM61_LOWER2, L"Lower2"},
                               {IDC_EM61_LOWER3, L"Lower3"}});
             // Lower3 is SENCHAN3, so this single click gives 1 << 3 = 8, the expected FITFLAG.
             EXPECT_TRUE(drive::Click(d, IDC_EM61_FITLOWER3));
             EXPECT_TRUE(drive::Select(d, IDC_EM61_COILSIZE, 1));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "2"},
          {"SENCHAN3", "Lower3"},
          {"SENCHAN4", ""},
          {"FITFLAG", "8"},
          {"COILSIZE", "1"},
          {"MODE", "2"}}},
        {"em61mk2",
         12,
         2,
         [](CDialog& d) {
             // With type 12 the four lower channels fill SENCHAN1 to SENCHAN4. The upper list is
             // left alone, so SENCHAN0 is expected to be empty, and the single fit click on the
             // lower channel gives FITFLAG 2.
             em61_channels(d, {{IDC_EM61_LOWER, L"Lower1"},
                               {IDC_EM61_LOWER2, L"Lower2"},
                               {IDC_EM61_LOWER3, L"Lower3"},
                               {IDC_EM61_LOWER4, L"Lower4"}});
             EXPECT_TRUE(drive::Click(d, IDC_EM61_FITLOWER));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "12"},
          {"SENCHAN0", ""},
          {"SENCHAN4", "Lower4"},
          {"FITFLAG", "2"},
          {"MODE", "12"}}},
        {"em63",
         -1,
         3,
         [](CDialog& d) {
             EXPECT_TRUE(Choose(d, IDC_EM63_CHANNEL, L"EM63"));
             EXPECT_TRUE(Choose(d, IDC_EM63_ALTCHAN, L"Z"));
             // Item 1 is expected to come out as the text UBC. NSTARTMODELS and K1K2 are not
             // entered by these steps, so their expected values check what the set-up fills in by
             // itself.
             EXPECT_TRUE(drive::Select(d, IDC_EM63_METHOD, 1));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "3"},
          {"SENCHAN0", "EM63"},
          {"NSTARTMODELS", "5"},
          {"K1K2", "1.1"},
          {"INVERSIONMETHOD", "UBC"},
          {"NDIFFERENTMETHODS", "1"},
          {"ALTCHAN", "Z"}}},
        {"em61array",
         -1,
         1,
         [](CDialog& d) {
             EXPECT_TRUE(drive::TypeText(d, IDC_EM61_NCOILS, L"3"));
             EXPECT_TRUE(drive::Click(d, IDC_EM61_ORIENTATION));
             em61_channels(d, {{IDC_EM61_UPPER, L"Upper"},
                               {IDC_EM61_LOWER, L"Lower"},
                               {IDC_EM61_COILCHAN, L"Coil"},
                               {IDC_EM61_HEADING, L"X"}});
             EXPECT_TRUE(drive::Click(d, IDC_EM61_FITLOWER));
             // The offsets go in before OK confirms the page, and the row then looks for keys 2
             // and 8 in the exported configuration.
             EXPECT_TRUE(em61_offsets_given(d));
             EXPECT_TRUE(drive::Click(d, IDOK));
         },
         {{"SENSORTYPE", "1"},
          {"NCOILS", "3"},
          {"COILCHAN", "Coil"},
          {"YAW", "X"},
          {"ORIENTATION", "1"},
          {"2", "-1"},
          {"8", "1"}}},
    };
}

}  // namespace

// The cases run one after another in a single test. A failed ASSERT in the loop body ends the
// whole test, so later cases are not tried, while a failed EXPECT lets the case go on. The trace
// names the case in either message.
TEST_F(WizardTest, EverySensorTypeSetUpThroughThePagesIsAnAnalysisVexoFitReads) {
    // The site of `kind` as `name`, and a pick list `picks` ("ID,X,Y") of its buried targets,
    // 5 cm off each.
    auto site_with_picks = [&](const std::string& kind, const std::string& name,
                               const std::string& picks) {
        const vexo::sim::Site site = vexo::sim::Simulate(Config(kind), {});
        std::string file = path(name), error;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // returns a string.
        EXPECT_EQ(vexo::sim::WriteSiteDatabase(site, file, error), 0) << error;
        std::ofstream out(path(picks));
        out << "ID,X,Y\n";
        // The IDs are the positions counted from 1, not the simulator's own target names.
        for (size_t i = 0; i < site.targets.size(); ++i)
            out << i + 1 << "," << site.targets[i].x + 0.05 << "," << site.targets[i].y - 0.05
                << "\n";
        // The pick file is closed as the lambda returns, so it is complete on disk before vexo fit
        // opens it.
        return file;
    };
    sSetString_INI(ini, "ODXARRAYLAYOUT", "PNG", path("layout.png").c_str());
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.stored));
        // A fresh workspace for every analysis.
        NewCall();
        // The context was made over the workspace, so it is destroyed first. The new handles go
        // back into the fixture's members because Set, SetD and Long work through those.
        Destr_VXX(vxx);
        Destr_INI(ini);
        ini = hCreatMemory_INI();
        vxx = hCreat_VXX(ap, ini, 0);
        sSetString_INI(ini, "ODXARRAYLAYOUT", "PNG", path("layout.png").c_str());
        const std::string name = std::string(c.kind) + std::to_string(c.stored);
        const std::string site = site_with_picks(c.kind, name + ".vdb", name + ".csv");
        Set("TARGETVDB", path("targets.vdb").c_str());
        Set("VDB1", site.c_str());
        SetD("WINDOWSIZE", 10);
        SetD("ANOMALYWINDOW", 2);
        SetD("SEARCHRADIUS", 1.5);  // as the wizard script presets it
        Set("UNITS",
            "m");  // the simulated sites' X has no length unit (vexo setup ORDILEX.UNITS=m)
        if (c.stored >= 0) Set("SENSORTYPE1", c.stored);
        // The object sharing its name with the drive namespace does no harm: a name before :: is
        // looked up among namespaces and types only. It lives for one pass of the loop, and its
        // destructor removes the driver before the next case installs its own.
        Driving drive({{IDD_ODXINPINFO,
                        [&](CDialog& d) {
                            EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPEDIT, L"Targets"));
                            EXPECT_TRUE(drive::TypeText(d, IDC_INFO_IDEDIT, L"Target_ID"));
                            EXPECT_TRUE(drive::Select(d, IDC_INFO_SENSOR, c.sensorItem));
                            EXPECT_TRUE(drive::Select(d, IDC_INFO_DATATYPE, 1));
                            EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
                        }},
                       {IDD_ODXINPMAGSENR, c.sensorPage},
                       {IDD_ODXINPEM61SENSR, c.sensorPage},
                       {IDD_ODXINPEM63SENSR, c.sensorPage}});
        // The order matters: the sensor page depends on the sensor type that the information page
        // stores.
        ASSERT_EQ(iInpInfo_GUI_ODX(vxx), 0) << errors();
        ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
        ASSERT_EQ(Long("STATUS"), 3);

        std::vector<std::string> refused;
        const vexo::fit::AnalysisConfig exported =
            vexo::fit::config_from_workspace(ini, 1, &refused);
        // The streamed message is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(refused.empty()) << refused.front();
        const std::string text = vexo::fit::config_text(exported, "set up by the pages");
        std::istringstream in(text);
        vexo::fit::AnalysisConfig read;
        ASSERT_NO_THROW(read = vexo::fit::read_config(in, "exported")) << text;
        EXPECT_NO_THROW(vexo::fit::check_config(read)) << text;
        // Equal counts catch settings that the text form loses or merges, including those that the
        // case does not list.
        EXPECT_EQ(read.settings().size(), exported.settings().size()) << text;
        for (const auto& [key, value] : c.expected) {
            const vexo::fit::Setting* s = read.find(key);
            // Fatal, because the next line dereferences the pointer.
            ASSERT_NE(s, nullptr) << key << "\n" << text;
            EXPECT_EQ(s->text, value) << key;
        }
        for (const char* key : {"TARGETGROUP", "TARGETID", "CHRONOLOGICAL", "WINDOWSIZE", "VDB"})
            EXPECT_NE(read.find(key), nullptr) << key;
        EXPECT_EQ(read.find("STATUS"), nullptr) << "the set-up pages' own state stays out";
        EXPECT_EQ(read.find("CHRONOLOGICAL")->text, "0");

        // The analysis as `vexo setup` writes it, run headless on the site.
        vexo::fit::complete_from_site(read, ap, site);
        // Written from the configuration that was read back and then completed from the site, so
        // the fit run tests the reader's result too. The temporary stream closes at the end of the
        // statement, before the program starts.
        std::ofstream(path(name + ".fit.ini")) << vexo::fit::config_text(read, "");
        const ProgramRun fit = RunProgram(dir, "'" VEXO_BIN "' fit " + name + ".vdb --kind " +
                                                   vexo::fit::fit_kind(read) + " --config " + name +
                                                   ".fit.ini --targets " + name + ".csv --out " +
                                                   name + "-targets.vdb");
        // Every pick reaches the fit (a weak random magnetic target may stand out of no
        // background); a configuration the fit could not use fails them all, or the run.
        EXPECT_EQ(fit.status, 0) << fit.output;
        EXPECT_NE(fit.output.find("3 targets: "), std::string::npos) << fit.output;
        // The exit status alone would not show a run in which no pick could be fitted, so at least
        // one of the three must be.
        EXPECT_EQ(fit.output.find("3 targets: 0 fitted"), std::string::npos) << fit.output;
        EXPECT_EQ(fit.output.find("Error"), std::string::npos) << fit.output;
    }
}

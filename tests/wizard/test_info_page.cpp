// The information page through its entry point: a new analysis set up, Cancel, the title and
// help topic by the running script, stored sensor types, a target database's groups and start
// ID, the array analysis, instances switched on the page, and the instance bookkeeping.
#include "dialogs/odxinpinfo.h"
#include "frame/vxx_ordilex.h"
#include "platform/help/help.h"
#include "wizard_fixture.h"

#include <gtest/gtest.h>

namespace {

// Gives a test a simulated magnetometer site and the path of a target database that is named but
// not created. The tests that don't call MakeTargets therefore see the page with a typed group and
// ID channel, and the one that calls it sees the lists filled from the database.
class InfoPageTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        site = MakeSite(Config("mag", 0, 0, 3, 4));
        targets = path("targets.vdb");
        // The plain key is set here, not TARGETVDB1. The page has to carry it over to the
        // instance, which the first test checks at its end.
        Set("TARGETVDB", targets.c_str());
        Set("VDB1", site.c_str());
    }
    // A target database with the group line "Targets" (identifiers 7, 3, 12) and "Other".
    void MakeTargets() {
        h_db db = fresh("targets.vdb");
        const DB_SYMB id = hNewSymb_DB(db, "Target_ID", DB_SYMB_CHAN, DB_NEW_FAIL, GS_LONG);
        hNewSymb_DB(db, "Fit_X", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
        const DB_SYMB group = hNewSymb_DB(db, "Targets", DB_SYMB_LINE, DB_NEW_FAIL, 200);
        hNewSymb_DB(db, "Other", DB_SYMB_LINE, DB_NEW_FAIL, 200);
        // The identifiers are out of order on purpose. The smallest, 3, is neither the first nor
        // the last value, so a page that took the first would show 7 and one that took the last
        // would show 12.
        Write(db, group, id, {7, 3, 12});
        // Line L0 goes so that the group list holds just the two lines made above; the test of the
        // list compares it in full.
        sDelSymb_DB(db, hFindSymb_DB(db, "L0", DB_SYMB_LINE));
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    std::string site, targets;
};

}  // namespace

TEST_F(InfoPageTest, ANewAnalysisIsSetUpAndItsKeysWrittenUnderBothNames) {
    // The handler given to Driving runs while the page is open, so its steps act as the user. The
    // checks after the call see what the page left in the workspace. Next depends on three entries
    // (group, ID channel, sensor type), and the steps fill them one at a time to show that two are
    // not enough.
    Driving drive(
        {{IDD_ODXINPINFO, [&](CDialog& d) {
              EXPECT_EQ(TextOf(d, IDC_INFO_SITE), site);
              EXPECT_EQ(Items(d, IDC_INFO_SENSOR),
                        (std::vector<std::string>{"Mag", "EM61", "EM61-MarkII", "EM63"}));
              EXPECT_EQ(Items(d, IDC_INFO_DATATYPE),
                        (std::vector<std::string>{"Chronological", "Random"}));
              EXPECT_EQ(Items(d, IDC_INFO_INSTANCE), (std::vector<std::string>{"1", "2"}));
              EXPECT_EQ(TextOf(d, IDC_INFO_STARTID), "1") << "an empty start ID shows 1";
              // No target database yet: the group and ID channel are typed.
              EXPECT_TRUE(drive::IsShown(d, IDC_INFO_GROUPEDIT));
              EXPECT_FALSE(drive::IsShown(d, IDC_INFO_GROUPLIST));
              EXPECT_FALSE(Enabled(d, IDC_INFO_NEXT));
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPEDIT, L"Targets"));
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_IDEDIT, L"Target_ID"));
              EXPECT_FALSE(Enabled(d, IDC_INFO_NEXT)) << "no sensor type yet";
              // List index 1 is EM61, and the same number is later read back from SENSORTYPE1.
              EXPECT_TRUE(drive::Select(d, IDC_INFO_SENSOR, 1));
              EXPECT_TRUE(Enabled(d, IDC_INFO_NEXT));
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_IDEDIT, L""));
              EXPECT_FALSE(Enabled(d, IDC_INFO_NEXT)) << "disabled again without an ID channel";
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_IDEDIT, L"Target_ID"));
              // Index 1 is Random, which is stored as CHRONOLOGICAL1 = 0. The key is a flag for
              // the first entry and not the index of the list.
              EXPECT_TRUE(drive::Select(d, IDC_INFO_DATATYPE, 1));
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_STARTID, L"100"));
              // A name the target database cannot hold is refused before anything is stored.
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPEDIT, L"Tar\tgets"));
              // The click itself succeeds even though the name is refused. The refusal shows in
              // the message box and in the page still being open for the next entry.
              EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
              const auto boxes = TakeMessageBoxes_MFC();
              // A fatal assertion leaves the handler here, so boxes[0] is not read from an empty
              // list.
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_NE(boxes[0].text.ToUtf8().find("cannot name a line"), std::string::npos);
              EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPEDIT, L"Targets"));
              EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
          }}});
    EXPECT_EQ(iInpInfo_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(drive.shown[IDD_ODXINPINFO], 1);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 1);
    EXPECT_EQ(Long("CURRINSTANCE"), 1);
    EXPECT_EQ(Long("INSTANCE1"), 1);
    // The key with the suffix 1 belongs to instance 1, and the plain key holds the same value for
    // the running analysis. Both have to be written together, so the pairs below are checked in
    // the same way.
    for (const char* key : {"STATUS1", "STATUS"}) EXPECT_EQ(Long(key), 6) << key;
    for (const char* key : {"SENSORTYPE1", "SENSORTYPE"}) EXPECT_EQ(Long(key), 1) << key;
    for (const char* key : {"CHRONOLOGICAL1", "CHRONOLOGICAL"}) EXPECT_EQ(Long(key), 0) << key;
    for (const char* key : {"VDB1", "VDB"}) EXPECT_EQ(Text(key), site) << key;
    for (const char* key : {"TARGETGROUP1", "TARGETGROUP"}) EXPECT_EQ(Text(key), "Targets");
    for (const char* key : {"TARGETID1", "TARGETID"}) EXPECT_EQ(Text(key), "Target_ID");
    for (const char* key : {"STARTINDEX1", "STARTINDEX"}) EXPECT_EQ(Text(key), "100");
    EXPECT_EQ(Text("TARGETVDB1"), targets) << "the plain target database is the instance's";
    // The old group is the one stored before the page opened. This analysis had none, so the key
    // is written but empty.
    EXPECT_EQ(Text("TARGETGROUPOLD1"), "");
    EXPECT_NE(Long("GUIBOTTOM"), -99) << "the page's place is kept";
    EXPECT_FALSE(Terminated());
}

// Cancel has to undo the taking of the instance, end the running call and leave the entries of the
// page unstored. The count starts at 0, so a count of 0 afterwards means that the instance was
// given back.
TEST_F(InfoPageTest, CancelReleasesTheInstanceAndEndsTheCall) {
    Set("NUMORDILEXINSTANCES", 0);
    Driving drive({{IDD_ODXINPINFO, [](CDialog& d) { drive::Click(d, IDCANCEL); }}});
    EXPECT_EQ(iInpInfo_GUI_ODX(vxx), 1);
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    // An unwritten number reads as -99 in these tests. GS_S4DM is a different value, so the
    // release overwrites the key with the dummy and does not just leave it alone.
    EXPECT_EQ(Long("CURRINSTANCE"), GS_S4DM);
    EXPECT_EQ(Long("INSTANCE1"), GS_S4DM);
    EXPECT_EQ(Long("EM61ARRAY"), 0);
    EXPECT_EQ(Text("TARGETGROUPOLD1"), "") << "only the group as it stood was noted";
    EXPECT_EQ(Text("TARGETGROUP1"), "<none>");
    EXPECT_EQ(Long("STATUS1"), -99) << "nothing of the page was written";
}

// No Driving is set up, because the call has to fail before a page needs an answer.
TEST_F(InfoPageTest, NoTargetDatabaseNamedEndsTheCallWithUserError1) {
    Set("TARGETVDB", "");
    EXPECT_EQ(iInpInfo_GUI_ODX(vxx), 1);
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{1});
    EXPECT_NE(errors().find("target"), std::string::npos) << errors();
    // The count was not set by this test, so an untouched key would read -99. The 0 shows that the
    // count was written on the way out.
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0) << "the instance taken is released";
}

// The script name is matched as a part and without regard to case: "My_ODXADDREVIEW_2.vx" still
// gives the title "Add/Review Targets". A script without a title of its own leaves the title empty
// and gets the general help topic.
TEST_F(InfoPageTest, TitleAndHelpTopicByTheRunningScript) {
    struct Case {
        const char* script;
        const char* title;
        const wchar_t* topic;
    };
    for (const Case& c :
         {Case{"odxbatchfit.vx", "Batch fit targets", L"ODXBATCHFIT_VX"},
          Case{"My_ODXADDREVIEW_2.vx", "Add/Review Targets", L"ODXBATCHFIT_VX"},
          Case{"odxpdvmap.vx", "ODXPDVMAP", L"ODXBATCHFIT_VX"},
          Case{"odxbatchem61array.vx", "Batch fit EM array targets", L"ODXBATCHFIT_VX"},
          Case{"odxwizard.vx", "", L"ORDILEX_SYSTEM"}}) {
        ScriptName(c.script);
        // The page is constructed but not shown, so the title and topic must be settled by the
        // constructor from the script name set just before.
        CODXInpInfo page(vxx);
        EXPECT_EQ(page.m_strTitle.ToUtf8(), c.title) << c.script;
        // The topic is put into a std::wstring so that the text is compared and not a pointer.
        EXPECT_EQ(std::wstring(page.m_szHelpTopic), c.topic) << c.script;
    }
    // The Help button shows the topic's page.
    ScriptName("odxbatchfit.vx");
    Driving drive(
        {{IDD_ODXINPINFO, [](CDialog& d) {
              EXPECT_EQ(d.GetWindowText().ToUtf8(), "Batch fit targets");
              EXPECT_TRUE(drive::Click(d, IDC_INFO_HELP));
              EXPECT_NE(HelpViewerPage_ODX().find("odx_rtf/ODXBATCHFIT_VX.htm"), std::string::npos);
              // The viewer is closed between the two ways of asking for help. Otherwise the check
              // after F1 could pass on the page that the button had opened.
              CloseHelpViewer_ODX();
              drive::PressF1(d);
              EXPECT_NE(HelpViewerPage_ODX().find("odx_rtf/ODXBATCHFIT_VX.htm"), std::string::npos);
              CloseHelpViewer_ODX();
              drive::Click(d, IDCANCEL);
          }}});
    iInpInfo_GUI_ODX(vxx);
}

// Type 12 is EM61-MarkII in mode 4, but the list has one entry for that sensor, at index 2. Saving
// the index blindly would turn 12 into 2 and lose the mode.
TEST_F(InfoPageTest, StoredSensorTypesTwelveAndUnset) {
    Set("CURRINSTANCE", 1);
    // With a count of 0 and CURRINSTANCE at 1, the call takes instance 1 again, and the page opens
    // with the keys stored for it.
    Set("NUMORDILEXINSTANCES", 0);
    Set("SENSORTYPE1", 12);
    Set("TARGETGROUP1", "Targets");
    Set("TARGETID1", "Target_ID");
    Set("PROJECTION1", 0);
    Driving drive({{IDD_ODXINPINFO, [](CDialog& d) {
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel(), 2)
                            << "EM61-MarkII";
                        EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
                    }}});
    ASSERT_EQ(iInpInfo_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(Long("SENSORTYPE1"), 12) << "mode 4 kept when the page leaves EM61-MarkII";
    // A type outside the codes (or unset) chooses none, and Next waits for one.
    for (int32_t stored : {-1, 7}) {
        NewCall();
        // A call that ends with Next leaves the count at 1. It is set back so that the next round
        // takes instance 1 and not a further one.
        Set("NUMORDILEXINSTANCES", 0);
        // The group and ID channel are still stored from the round before, so the missing sensor
        // type is the one thing that keeps Next disabled.
        Set("SENSORTYPE1", stored);
        Driving again({{IDD_ODXINPINFO, [](CDialog& d) {
                            EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel(), -1);
                            EXPECT_FALSE(Enabled(d, IDC_INFO_NEXT));
                            EXPECT_TRUE(drive::Select(d, IDC_INFO_SENSOR, 3));
                            EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
                        }}});
        ASSERT_EQ(iInpInfo_GUI_ODX(vxx), 0) << stored;
        EXPECT_EQ(Long("SENSORTYPE1"), 3) << stored;
    }
}

TEST_F(InfoPageTest, ATargetDatabaseOffersItsGroupsAndTheSmallestIdentifierAsStartID) {
    MakeTargets();
    Set("TARGETGROUP1", "Targets");
    Set("TARGETID1", "Target_ID");
    Set("SENSORTYPE1", 1);
    Set("CURRINSTANCE", 1);
    Set("NUMORDILEXINSTANCES", 0);
    Driving drive({{IDD_ODXINPINFO, [](CDialog& d) {
                        EXPECT_TRUE(drive::IsShown(d, IDC_INFO_GROUPLIST));
                        EXPECT_FALSE(drive::IsShown(d, IDC_INFO_GROUPEDIT));
                        // The lists are sorted by name: Targets was created before Other, and
                        // Target_ID before Fit_X, yet both appear the other way round.
                        EXPECT_EQ(Items(d, IDC_INFO_GROUPLIST),
                                  (std::vector<std::string>{"Other", "Targets"}));
                        EXPECT_EQ(Items(d, IDC_INFO_IDLIST),
                                  (std::vector<std::string>{"Fit_X", "Target_ID"}));
                        EXPECT_EQ(TextOf(d, IDC_INFO_STARTID), "3")
                            << "the group's smallest identifier";
                        // The start ID follows from the existing group, so the user can't change
                        // it until a new group name is typed.
                        EXPECT_FALSE(Enabled(d, IDC_INFO_STARTID));
                        // A group the database does not hold starts at 1 and may be edited.
                        EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPLIST, L"Second survey"));
                        EXPECT_EQ(TextOf(d, IDC_INFO_STARTID), "1");
                        EXPECT_TRUE(Enabled(d, IDC_INFO_STARTID));
                        // Choosing the group again shows its smallest identifier once more.
                        EXPECT_TRUE(Choose(d, IDC_INFO_GROUPLIST, L"Targets"));
                        EXPECT_EQ(TextOf(d, IDC_INFO_STARTID), "3");
                        EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
                    }}});
    ASSERT_EQ(iInpInfo_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(Text("TARGETGROUP1"), "Targets");
    EXPECT_EQ(Text("STARTINDEX1"), "3");
}

// The stored type is 1 so that the override can be seen: with EM61ARRAY set the page shows index 2
// and stores 2. The sensor and instance controls are disabled, so the user can't undo this.
TEST_F(InfoPageTest, AnArrayAnalysisFixesTheSensorTypeAndTheInstance) {
    Set("EM61ARRAY", 1);
    Set("SENSORTYPE1", 1);
    Set("TARGETGROUP1", "Targets");
    Set("TARGETID1", "Target_ID");
    Driving drive({{IDD_ODXINPINFO, [](CDialog& d) {
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel(), 2);
                        for (int id : {IDC_INFO_SENSOR, IDC_INFO_INSTANCE, IDC_INFO_INSTANCELABEL,
                                       IDC_INFO_INSTANCEBOX})
                            EXPECT_FALSE(Enabled(d, id)) << id;
                        EXPECT_TRUE(drive::Click(d, IDC_INFO_NEXT));
                    }}});
    ASSERT_EQ(iInpInfo_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(Long("SENSORTYPE1"), 2);
}

TEST_F(InfoPageTest, SwitchingTheInstanceSavesOneAndShowsTheOther) {
    const std::string other = MakeSite(Config("mag", 0, 0, 3, 4), "other.vdb");
    // The two instances differ in site, data type, sensor and group, so a field that failed to
    // change with the instance would be noticed.
    Set("CHRONOLOGICAL1", 1);
    Set("VDB2", other.c_str());
    Set("CHRONOLOGICAL2", 0);
    Set("SENSORTYPE2", 3);
    Set("TARGETGROUP2", "Second");
    Driving drive({{IDD_ODXINPINFO, [&](CDialog& d) {
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel(), 0);
                        EXPECT_TRUE(drive::TypeText(d, IDC_INFO_GROUPEDIT, L"First"));
                        // Opening the list is what saves the page. The drop-down must come before
                        // the selection, since by then CURRINSTANCE is about to name the other
                        // instance and the entries could no longer be told apart.
                        EXPECT_TRUE(drive::DropDown(d, IDC_INFO_INSTANCE));
                        EXPECT_EQ(Text("TARGETGROUP1"), "First")
                            << "instance 1 saved before the list opens";
                        EXPECT_TRUE(drive::Select(d, IDC_INFO_INSTANCE, 1));
                        EXPECT_EQ(Long("CURRINSTANCE"), 2);
                        EXPECT_EQ(TextOf(d, IDC_INFO_SITE), other);
                        EXPECT_EQ(TextOf(d, IDC_INFO_GROUPEDIT), "Second");
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel(), 1)
                            << "Random";
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_SENSOR)->GetCurSel(), 3);
                        EXPECT_TRUE(drive::DropDown(d, IDC_INFO_INSTANCE));
                        EXPECT_TRUE(drive::Select(d, IDC_INFO_INSTANCE, 0));
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_DATATYPE)->GetCurSel(), 0)
                            << "Chronological";
                        // "First" was typed and never confirmed with Next, so it can come back
                        // here just from the key saved when the list was opened.
                        EXPECT_EQ(TextOf(d, IDC_INFO_GROUPEDIT), "First");
                        drive::Click(d, IDCANCEL);
                    }}});
    iInpInfo_GUI_ODX(vxx);
}

// Two instances are the limit, so a third analysis has to ask before it clears them. No must leave
// the store untouched and show no page; Yes starts again at instance 1.
TEST_F(InfoPageTest, AThirdAnalysisAsksToResetTheInstances) {
    Set("NUMORDILEXINSTANCES", 2);
    Set("CURRINSTANCE", 2);
    Interactive(true);
    // The answerer takes the place of the user at the message box. It has to be set before the
    // call, as the question comes up inside it.
    SetMessageBoxAnswerer_MFC([](const MESSAGE_BOX_RECORD&) { return IDNO; });
    EXPECT_EQ(iInpInfo_GUI_ODX(vxx), 1);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 2) << "No leaves the store as it was";
    EXPECT_EQ(Long("CURRINSTANCE"), 2);
    const auto boxes = TakeMessageBoxes_MFC();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.ToUtf8().find("Reset system ?"), std::string::npos);
    NewCall();
    SetMessageBoxAnswerer_MFC([](const MESSAGE_BOX_RECORD&) { return IDYES; });
    Driving drive({{IDD_ODXINPINFO, [](CDialog& d) {
                        EXPECT_EQ(d.GetControl<CComboBox>(IDC_INFO_INSTANCE)->GetCurSel(), 0)
                            << "instance 1";
                        drive::Click(d, IDCANCEL);
                    }}});
    // The result is 1 here too, but now because the page was cancelled. The proof of the reset is
    // the check of instance 1 in the handler.
    EXPECT_EQ(iInpInfo_GUI_ODX(vxx), 1);
    // The answerer is removed so that it doesn't answer questions in later tests.
    SetMessageBoxAnswerer_MFC(nullptr);
}

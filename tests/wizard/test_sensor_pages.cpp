// The sensor step through its entry point, for every sensor type: the magnetometer page (the
// field from the IGRF, numbers that are not numbers, the altitude modes), the EM61 page (EM61,
// EM61-MK2 in both modes, towed arrays with their geometry, orientation, the heading channel) and
// the EM63 page (inversion settings), their keys, "<Previous", Cancel, and the binning that ends
// the step.
#include "dialogs/odxinpem61sensr.h"
#include "dialogs/odxinpem63sensr.h"
#include "dialogs/odxinpmagsenr.h"
#include "frame/vxx_ordilex.h"
#include "host/sys.h"
#include "platform/help/help.h"
#include "wizard_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// Runs the sensor step without the information page before it: Prepare writes the keys that page
// would have left for instance 1. BinLines then tells whether the step went on to bin the site,
// which is how the tests tell OK from "<Previous" and Cancel.
class SensorPageTest : public WizardTest {
protected:
    // Instance 1 set up by the information page for sensor type `type` on a simulated site of
    // `kind` (11 lines of 20 m).
    void Prepare(int32_t type, const std::string& kind, vexo::sim::Config c = {}) {
        // A configuration that is already of this kind is kept as given, so a test may change it
        // first, as the towed array test does with the attitude. One of another kind, such as the
        // default argument may be, is replaced by the standard one.
        if (c.kind != kind) c = Config(kind);
        site = MakeSite(c, kind + ".vdb");
        Set("NUMORDILEXINSTANCES", 1);
        Set("CURRINSTANCE", 1);
        Set("INSTANCE1", 1);
        Set("SENSORTYPE1", type);
        Set("VDB1", site.c_str());
        // The target database is named here but not created; the sensor step gets by without the
        // file.
        Set("TARGETVDB1", path("targets.vdb").c_str());
        Set("TARGETGROUP1", "Targets");
        Set("TARGETID1", "Target_ID");
        Set("CHRONOLOGICAL1", 0);
        // These two sizes decide the names of the bin lines: 10 and 2 appear tenfold, as in
        // "SortedLine_100_20_". BinLines looks for that prefix, so the two places must be changed
        // together.
        SetD("WINDOWSIZE", 10);
        SetD("ANOMALYWINDOW", 2);
    }
    // The bin lines of window 10 and anomaly window 2 in the site.
    int BinLines() {
        h_db db = Open(site, DB_OPEN_READONLY);
        int n = 0;
        // The search is anchored at position 0, so a result of 0 means that the name begins with
        // the prefix. The comparison adds 1 or 0 to the count.
        for (DB_SYMB l : Symbols(db, DB_SYMB_LINE))
            n += Name(db, l).rfind("SortedLine_100_20_", 0) == 0;
        Destr_DB(db);
        return n;
    }
    std::string site;
};

}  // namespace

// Goes through the page in the order a user would: first the field, then the altitude, then the
// sensor channel. OK is checked along the way, because it must wait for the last of these.
TEST_F(SensorPageTest, MagnetometerPageWithTheFieldFromTheIGRF) {
    Prepare(0, "mag");
    Driving drive(
        {{IDD_ODXINPMAGSENR, [&](CDialog& d) {
              EXPECT_EQ(d.GetWindowText().ToUtf8(), "Mag Sensor Definitions");
              // Site and sensor were settled on the information page, so here they are shown but
              // can't be changed.
              for (int id : {IDC_MAG_SITE, IDC_MAG_BROWSE, IDC_MAG_SENSOR})
                  EXPECT_FALSE(Enabled(d, id));
              EXPECT_EQ(d.GetControl<CComboBox>(IDC_MAG_SENSOR)->GetCurSel(), 0);
              EXPECT_EQ(Items(d, IDC_MAG_SENCHAN),
                        (std::vector<std::string>{"Mag", "X", "Y", "Z"}));
              // A braced list in a range-for needs one element type, so the resource identifiers
              // are cast to int to stand beside IDOK.
              for (int id : {int(IDC_MAG_GO), int(IDC_MAG_LONGITUDE), int(IDC_MAG_DATE), IDOK})
                  EXPECT_FALSE(Enabled(d, id)) << id;
              EXPECT_EQ(TextOf(d, IDC_MAG_INCLINATION), "*") << "a dummy shows *";
              EXPECT_TRUE(drive::IsShown(d, IDC_MAG_CONSTALT)) << "height mode without a channel";
              EXPECT_EQ(d.IsDlgButtonChecked(IDC_MAG_HEIGHT), BST_CHECKED);
              EXPECT_EQ(TextOf(d, IDC_MAG_ALTLABEL), "Constant Altitude:");
              // Calculate IGRF: a dummy altitude becomes 1.00, the date today.
              EXPECT_TRUE(drive::Click(d, IDC_MAG_IGRF));
              // The altitude had no value, and the IGRF needs one, so the button fills in 1.00 and
              // opens the fields that were disabled above.
              EXPECT_EQ(TextOf(d, IDC_MAG_ALTITUDE), "1.00");
              EXPECT_EQ(TextOf(d, IDC_MAG_DATE), ODXTodayText().ToUtf8());
              for (int id : {IDC_MAG_GO, IDC_MAG_LONGITUDE, IDC_MAG_LATITUDE, IDC_MAG_ALTITUDE})
                  EXPECT_TRUE(Enabled(d, id)) << id;
              // "Go" with a longitude that is not a number computes nothing.
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_LONGITUDE, L"abc"));
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_LATITUDE, L"50"));
              EXPECT_TRUE(drive::Click(d, IDC_MAG_GO));
              // Text that is not a number becomes the dummy and is shown as "*". The valid
              // latitude typed next to it doesn't help: the inclination stays a dummy until both
              // are numbers.
              EXPECT_EQ(TextOf(d, IDC_MAG_LONGITUDE), "*");
              EXPECT_EQ(TextOf(d, IDC_MAG_INCLINATION), "*");
              auto boxes = TakeMessageBoxes_MFC();
              ASSERT_EQ(boxes.size(), 1u);
              EXPECT_EQ(boxes[0].text.ToUtf8(), "Please enter a longitude value.");
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_LONGITUDE, L"10"));
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_ALTITUDE, L"0"));
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DATE, L"1/7/2020"));
              EXPECT_TRUE(drive::Click(d, IDC_MAG_GO));
              // The ranges check that the field belongs to 10 degrees east, 50 degrees north and
              // the date given, without depending on the last digits of the model.
              EXPECT_NEAR(std::stod(TextOf(d, IDC_MAG_INCLINATION)), 65.8, 0.3);
              EXPECT_NEAR(std::stod(TextOf(d, IDC_MAG_TOTALFIELD)), 48940, 100);
              EXPECT_FALSE(Enabled(d, IDOK)) << "no altitude and sensor channel yet";
              // The altitude from a channel.
              EXPECT_TRUE(drive::Click(d, IDC_MAG_ALTCHANMODE));
              EXPECT_TRUE(drive::IsShown(d, IDC_MAG_ALTCHAN));
              EXPECT_FALSE(drive::IsShown(d, IDC_MAG_CONSTALT));
              EXPECT_EQ(TextOf(d, IDC_MAG_ALTLABEL), "Altitude channel:");
              EXPECT_TRUE(Choose(d, IDC_MAG_ALTCHAN, L"Z"));
              EXPECT_TRUE(Choose(d, IDC_MAG_SENCHAN, L"Mag"));
              EXPECT_TRUE(Enabled(d, IDOK));
              // OK is not taken back when a field is emptied, unlike Next on the information page
              // and OK on the EM61 page. A change that makes this button follow the fields would
              // fail here.
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DECLINATION, L""));
              EXPECT_TRUE(Enabled(d, IDOK)) << "once enabled it stays";
              // A value other than the computed one is typed, so the declination stored below must
              // come from the field and not from the IGRF.
              EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DECLINATION, L"3.25"));
              EXPECT_TRUE(drive::Click(d, IDC_MAG_HELP));
              drive::Click(d, IDOK);
          }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    EXPECT_NEAR(Double("INCLINATION1"), 65.8, 0.3);
    EXPECT_EQ(Double("DECLINATION1"), 3.25);
    EXPECT_EQ(Double("LONGITUDE1"), 10);
    EXPECT_EQ(Double("ALTITUDE1"), 0);
    // The date is read with the day first. 1 July 2020 has 182 of 366 days before it, which gives
    // 2020.497 and lies within the range; read as 7 January it would be about 2020.02.
    EXPECT_NEAR(Double("DATE1"), 2020.5, 0.01);
    // The first digit of SENCHAN10 is the instance and the second is the channel. On the EM61 page
    // 0 is the upper channel, and 1 to 4 are the lower ones.
    for (const char* k : {"SENCHAN10", "SENCHAN"}) EXPECT_EQ(Text(k), "Mag") << k;
    for (const char* k : {"ALTCHAN1", "ALTCHAN"}) EXPECT_EQ(Text(k), "Z") << k;
    // A channel and a constant altitude exclude each other. With the channel chosen, the constant
    // is stored empty; the next test has it the other way round.
    for (const char* k : {"ALT1", "ALT"}) EXPECT_EQ(Text(k), "") << k;
    // The status tells how the page was left: 3 after OK, 1 after "<Previous" and 2 after Cancel.
    for (const char* k : {"STATUS1", "STATUS"}) EXPECT_EQ(Long(k), 3) << k;
    EXPECT_GT(BinLines(), 0) << "the step ends by binning";
}

TEST_F(SensorPageTest, MagnetometerStarsAreStoredAsTodayAndZero) {
    Prepare(0, "mag");
    // The projection key alone makes the page show today's date. Without it, in the test before,
    // the date stayed disabled until the IGRF button was clicked.
    Set("PROJECTION1", 1);
    Driving drive({{IDD_ODXINPMAGSENR, [](CDialog& d) {
                        EXPECT_EQ(TextOf(d, IDC_MAG_DATE), ODXTodayText().ToUtf8())
                            << "a projected survey without a date shows today";
                        // The click is needed to open the date field before "*" can be typed into
                        // it.
                        EXPECT_TRUE(drive::Click(d, IDC_MAG_IGRF));
                        EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DATE, L"*"));
                        EXPECT_TRUE(drive::TypeText(d, IDC_MAG_INCLINATION, L"*"));
                        EXPECT_TRUE(drive::TypeText(d, IDC_MAG_DECLINATION, L"1"));
                        EXPECT_TRUE(drive::TypeText(d, IDC_MAG_TOTALFIELD, L"50000"));
                        EXPECT_TRUE(drive::TypeText(d, IDC_MAG_CONSTALT, L"0.4"));
                        EXPECT_TRUE(Choose(d, IDC_MAG_SENCHAN, L"Mag"));
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    // The star stands for a dummy on the page, but the key receives 0, so later readers get a
    // number.
    EXPECT_EQ(Double("INCLINATION1"), 0);
    // The range is two days as a part of a year, about 0.0055. It leaves room for rounding to
    // whole days and for a run that passes midnight.
    EXPECT_NEAR(Double("DATE1"), dDate_SYS(), 2.0 / 365);
    EXPECT_EQ(Text("ALT1"), "0.4");
    EXPECT_EQ(Text("ALTCHAN1"), "");
    EXPECT_EQ(Long("PROJECTION1"), 1);
}

// "<Previous" and Cancel both give the instance back, but "<Previous" returns 0 and keeps
// CURRINSTANCE, so that the information page can take up the same instance again. Cancel returns
// 1, ends the call and empties the key.
TEST_F(SensorPageTest, PreviousSkipsTheBinningAndCancelReleasesTheInstance) {
    Prepare(0, "mag");
    Set("ALTCHAN1", "Z");
    {
        // The block ends this Driving before the second one is set up for the same dialog with a
        // different handler.
        Driving drive({{IDD_ODXINPMAGSENR, [](CDialog& d) {
                            EXPECT_EQ(d.IsDlgButtonChecked(IDC_MAG_ALTCHANMODE), BST_CHECKED)
                                << "a stored channel";
                            EXPECT_EQ(d.IsDlgButtonChecked(IDC_MAG_HEIGHT), BST_UNCHECKED);
                            EXPECT_EQ(TextOf(d, IDC_MAG_ALTCHAN), "Z");
                            drive::Click(d, IDC_MAG_PREVIOUS);
                        }}});
        ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    }
    for (const char* k : {"STATUS1", "STATUS"}) EXPECT_EQ(Long(k), 1) << k;
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    EXPECT_EQ(Long("CURRINSTANCE"), 1) << "the instance keys stay";
    EXPECT_EQ(BinLines(), 0);
    // "<Previous" left the count at 0, so the instance is marked as taken again before Cancel is
    // tried.
    Set("NUMORDILEXINSTANCES", 1);
    Driving drive({{IDD_ODXINPMAGSENR, [](CDialog& d) { drive::Click(d, IDCANCEL); }}});
    EXPECT_EQ(iInpSensorParams_GUI_ODX(vxx), 1);
    EXPECT_TRUE(Terminated());
    for (const char* k : {"STATUS1", "STATUS"}) EXPECT_EQ(Long(k), 2) << k;
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    EXPECT_EQ(Long("CURRINSTANCE"), GS_S4DM);
    EXPECT_EQ(Long("EM61ARRAY"), 0);
}

// What a user chose on a sensor page before Cancel is not stored, and the site is not binned.
TEST_F(SensorPageTest, CancelAfterChoicesLeavesTheirKeysAlone) {
    struct Case {
        int32_t type;
        const char* kind;
        int dialog;
        // The three lambdas have different types, and std::function lets them stand in one table.
        std::function<void(CDialog&)> choose;
    };
    const Case cases[] = {
        {0, "mag", IDD_ODXINPMAGSENR,
         [](CDialog& d) {
             EXPECT_TRUE(drive::TypeText(d, IDC_MAG_INCLINATION, L"12"));
             EXPECT_TRUE(Choose(d, IDC_MAG_SENCHAN, L"Mag"));
         }},
        {1, "em61", IDD_ODXINPEM61SENSR,
         [](CDialog& d) { EXPECT_TRUE(Choose(d, IDC_EM61_UPPER, L"Upper")); }},
        {3, "em63", IDD_ODXINPEM63SENSR,
         [](CDialog& d) { EXPECT_TRUE(Choose(d, IDC_EM63_CHANNEL, L"EM63")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Cancel in the round before ended the call and released the instance, so a round needs a
        // new call as well as the keys that Prepare writes.
        NewCall();
        Prepare(c.type, c.kind);
        Driving drive({{c.dialog, [&](CDialog& d) {
                            c.choose(d);
                            drive::Click(d, IDCANCEL);
                        }}});
        EXPECT_EQ(iInpSensorParams_GUI_ODX(vxx), 1);
        for (const char* k : {"SENCHAN10", "SENCHAN"}) EXPECT_EQ(Text(k), "<none>") << k;
        EXPECT_EQ(Double("INCLINATION1"), -99);
        // The status is the exception: Cancel does write it.
        EXPECT_EQ(Long("STATUS"), 2);
        EXPECT_EQ(BinLines(), 0);
    }
}

// The information page treats type 7 as nothing chosen and waits for a choice. This step has no
// page to show for it, so it reports the error and ends the call.
TEST_F(SensorPageTest, AStoredTypeOutsideTheCodesIsUserError50) {
    Prepare(7, "mag");
    EXPECT_EQ(iInpSensorParams_GUI_ODX(vxx), 1);
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{50});
}

// A page that can't offer a channel could never be completed, so it has to close itself. No
// Driving is set up, and the call must still return, with 1.
TEST_F(SensorPageTest, APageWithoutChannelsCancelsItself) {
    // A site that is not there, and a file that is no database: empty channel lists.
    std::ofstream(path("garbage.vdb")) << "X,Y,Mag\n1,2,3\n";
    for (auto [type, kind] : {std::pair{0, "mag"}, std::pair{3, "em63"}}) {
        for (const char* file : {"missing.vdb", "garbage.vdb"}) {
            SCOPED_TRACE(std::string(kind) + " " + file);
            NewCall();
            // The site left by the round before is removed, because Prepare makes the file anew.
            // In a first round there is nothing to remove, which std::filesystem::remove accepts
            // without an error.
            std::filesystem::remove(path(std::string(kind) + ".vdb"));
            Prepare(type, kind);  // the instance the cancelled page released, taken again
            // This must come after Prepare, which points VDB1 at a good site.
            Set("VDB1", path(file).c_str());
            // The module error goes to the standard error stream, so the capture has to start
            // before the call and be read right after it.
            testing::internal::CaptureStderr();
            EXPECT_EQ(iInpSensorParams_GUI_ODX(vxx), 1);
            const std::string shown = testing::internal::GetCapturedStderr();
            EXPECT_NE(shown.find("[module error 15]"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(Long("EM63"), 0);
}

// EM61 and EM61-MK2 share one dialog. For EM61 the rows of the further lower channels are hidden,
// the altitude row moves up into the gap and the window shrinks. The second half opens the same
// dialog for the MK2 to measure the difference.
TEST_F(SensorPageTest, EM61PageShowsTwoCoilsInAShorterPage) {
    Prepare(1, "em61");
    Set("COILSEP1", "*");
    Set("COILHEIGHT1", "*");
    // Declared outside the handler, because the MK2 page at the end compares its own height with
    // it.
    int height61 = 0;
    Driving drive(
        {{IDD_ODXINPEM61SENSR, [&](CDialog& d) {
              EXPECT_EQ(d.GetWindowText().ToUtf8(), "EM61 Sensor Definitions");
              CRect r;
              d.GetClientRect(&r);
              height61 = r.Height();
              for (int id : {IDC_EM61_MODE4, IDC_EM61_MODED, IDC_EM61_LOWER2, IDC_EM61_LOWER4,
                             IDC_EM61_FITLOWER3, IDC_EM61_LOWER3LABEL})
                  EXPECT_FALSE(drive::IsShown(d, id)) << id;
              // The altitude row takes exactly the place of lower channel 2, which is hidden on
              // this page.
              EXPECT_EQ(d.GetItemRect(IDC_EM61_ALTCHAN), d.GetItemRect(IDC_EM61_LOWER2));
              EXPECT_EQ(d.GetItemRect(IDC_EM61_ALTLABEL), d.GetItemRect(IDC_EM61_LOWER2LABEL));
              EXPECT_EQ(TextOf(d, IDC_EM61_COILHEIGHT), "0.4") << "a coil height of * shows 0.4";
              EXPECT_EQ(TextOf(d, IDC_EM61_COILSEP), "0.3");
              EXPECT_EQ(Items(d, IDC_EM61_COILSIZE),
                        (std::vector<std::string>{"1X1 m", "0.5x1 m", "1x0.5 m"}));
              EXPECT_EQ(Items(d, IDC_EM61_UPPER).front(), "<BLANK>");
              EXPECT_FALSE(Enabled(d, IDOK));
              EXPECT_TRUE(Choose(d, IDC_EM61_UPPER, L"Upper"));
              EXPECT_TRUE(Choose(d, IDC_EM61_LOWER, L"Lower"));
              // OK needs a channel that is both chosen and marked for fitting. Upper and Lower are
              // chosen at this point, but neither is marked.
              EXPECT_FALSE(Enabled(d, IDOK)) << "no channel to fit yet";
              EXPECT_TRUE(drive::Click(d, IDC_EM61_FITLOWER));
              EXPECT_TRUE(Enabled(d, IDOK));
              // <BLANK> leaves the channel empty and turns into a blank item.
              EXPECT_TRUE(drive::Select(d, IDC_EM61_LOWER, 0));
              EXPECT_EQ(Items(d, IDC_EM61_LOWER).front(), " ");
              // Lower is still the one channel marked for fitting, and it has just been emptied,
              // so nothing is left to fit. Marking Upper in the next step is enough to open OK
              // again.
              EXPECT_FALSE(Enabled(d, IDOK));
              EXPECT_TRUE(drive::Click(d, IDC_EM61_FITUPPER));
              EXPECT_TRUE(Enabled(d, IDOK));
              EXPECT_TRUE(Choose(d, IDC_EM61_LOWER, L"Lower"));
              EXPECT_TRUE(Choose(d, IDC_EM61_ALTCHAN, L"Z"));
              EXPECT_TRUE(drive::Select(d, IDC_EM61_COILSIZE, 1));
              EXPECT_TRUE(drive::Click(d, IDOK));
          }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(Text("SENCHAN10"), "Upper");
    EXPECT_EQ(Text("SENCHAN11"), "Lower");
    // The flag has one bit for a channel: 1 for upper and 2 for lower, so both together give 3.
    // Lower counts again because its channel was chosen once more after the blank.
    for (const char* k : {"FITFLAG1", "FITFLAG"}) EXPECT_EQ(Long(k), 3) << k;
    for (const char* k : {"COILSIZE1", "COILSIZE"}) EXPECT_EQ(Long(k), 1) << k;
    // The stars set at the start are replaced by the defaults shown on the page, and these are
    // stored as numbers even though the user never touched the fields.
    for (const char* k : {"COILSEP1", "COILSEP"}) EXPECT_EQ(Double(k), 0.3) << k;
    for (const char* k : {"COILHEIGHT1", "COILHEIGHT"}) EXPECT_EQ(Double(k), 0.4) << k;
    for (const char* k : {"SENSORTYPE1", "SENSORTYPE"}) EXPECT_EQ(Long(k), 1) << k;
    for (const char* k : {"NCOILS1", "NCOILS"}) EXPECT_EQ(Long(k), 1) << k;
    EXPECT_EQ(Text("ALTCHAN1"), "Z");
    EXPECT_EQ(Long("ORIENTATION1"), 0);
    EXPECT_GT(BinLines(), 0);
    // The EM61-MK2 page has the rows of lower channels 2 to 4: 50 pixels more.
    NewCall();
    Prepare(2, "em61mk2");
    Driving mk2({{IDD_ODXINPEM61SENSR, [&](CDialog& d) {
                      CRect r;
                      d.GetClientRect(&r);
                      EXPECT_EQ(r.Height() - height61, 50);
                      drive::Click(d, IDCANCEL);
                  }}});
    iInpSensorParams_GUI_ODX(vxx);
}

// Mode 4 has lower channel 4 but no upper channel, and mode D has it the other way round. Starting
// from a stored lower 4 and changing to mode D shows that the channel and its fit mark are both
// dropped, and not just hidden.
TEST_F(SensorPageTest, EM61MarkIIModesEmptyTheChannelTheOtherModeHasNot) {
    vexo::sim::Config c = Config("em61mk2");
    Prepare(12, "em61mk2", c);
    Set("SENCHAN11", "Lower1");
    Set("SENCHAN14", "Lower4");
    // The bits 2 and 16 mark lower channels 1 and 4, the two channels stored above.
    Set("FITFLAG1", 2 | 16);
    Set("NCOILS1", 0);  // read as 1
    Driving drive({{IDD_ODXINPEM61SENSR, [](CDialog& d) {
                        EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM61_MODE4), BST_CHECKED);
                        EXPECT_FALSE(Enabled(d, IDC_EM61_UPPER));
                        EXPECT_TRUE(Enabled(d, IDC_EM61_LOWER4));
                        EXPECT_EQ(TextOf(d, IDC_EM61_NCOILS), "1");
                        EXPECT_FALSE(drive::IsShown(d, IDC_EM61_GEOMETRY)) << "not an array";
                        EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM61_FITLOWER4), BST_CHECKED);
                        // OK is open from the start, since the stored keys already give a chosen
                        // channel that is marked for fitting.
                        EXPECT_TRUE(Enabled(d, IDOK));
                        EXPECT_TRUE(drive::Click(d, IDC_EM61_MODED));
                        EXPECT_TRUE(Enabled(d, IDC_EM61_UPPER));
                        EXPECT_FALSE(Enabled(d, IDC_EM61_LOWER4));
                        EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM61_FITLOWER4), BST_UNCHECKED);
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    // The mode is part of the sensor type: 12 for mode 4 becomes 2 for mode D.
    for (const char* k : {"SENSORTYPE1", "SENSORTYPE"}) EXPECT_EQ(Long(k), 2) << k;
    EXPECT_EQ(Long("MODE1"), 2);
    // Of the stored 18, the 16 of lower channel 4 is taken away and the 2 of lower channel 1
    // stays. Were the bit kept, the flag would name a channel that is now empty.
    EXPECT_EQ(Long("FITFLAG1"), 2) << "lower channel 4 no longer fitted";
    EXPECT_EQ(Text("SENCHAN14"), "");
    EXPECT_EQ(Long("NCOILS1"), 1);
}

// Orientation is stored as on, but no orientation channel is, so OK has to ask. The page must
// survive a No and close after a Yes.
TEST_F(SensorPageTest, OrientationWithoutChannelsIsDroppedWhenTheUserSaysSo) {
    Prepare(1, "em61");
    Set("SENCHAN10", "Upper");
    Set("SENCHAN11", "Lower");
    Set("FITFLAG1", 3);
    Set("ORIENTATION1", 1);
    Set("NCOILS1", 11);  // read as 1
    Interactive(true);
    int asked = 0;
    SetMessageBoxAnswerer_MFC([&](const MESSAGE_BOX_RECORD& b) {
        ++asked;
        EXPECT_EQ(b.text.ToUtf8(), "No orientation channel(s) provided. Ignore orientation? ");
        // The first question gets No and the second Yes, so the same page goes through both
        // outcomes. The counter also shows that OK asks again after a No.
        return asked == 1 ? IDNO : IDYES;
    });
    Driving drive({{IDD_ODXINPEM61SENSR, [&](CDialog& d) {
                        EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM61_ORIENTATION), BST_CHECKED);
                        EXPECT_TRUE(Enabled(d, IDC_EM61_PITCH));
                        EXPECT_TRUE(drive::Click(d, IDOK));
                        EXPECT_EQ(asked, 1);
                        EXPECT_TRUE(d.IsWindowEnabled()) << "No keeps the page open";
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    EXPECT_EQ(asked, 2);
    // Yes clears the flag, so the steps that follow don't expect orientation channels that were
    // not given.
    EXPECT_EQ(Long("ORIENTATION1"), 0);
    // The answerer refers to the local counter of this test, so it must not outlive it.
    SetMessageBoxAnswerer_MFC(nullptr);
}

// Three coils make the survey a towed array, which needs a coil channel, a heading and the coil
// offsets. The handler supplies these one after another and checks the message for what is still
// lacking.
TEST_F(SensorPageTest, ATowedArrayNeedsItsCoilChannelHeadingAndGeometry) {
    vexo::sim::Config c = Config("em61array");
    // The attitude is turned on so that the simulated site has the Yaw channel that is chosen as
    // the heading below.
    c.attitude = true;
    Prepare(1, "em61array", c);
    Set("SENCHAN10", "Upper");
    Set("SENCHAN11", "Lower");
    Set("FITFLAG1", 3);
    Set("NCOILS1", 3);
    // With a file name given here, the layout script writes its drawing to the file.
    sSetString_INI(ini, "ODXARRAYLAYOUT", "PNG", path("layout.png").c_str());
    Driving drive(
        {{IDD_ODXINPEM61SENSR, [&](CDialog& d) {
              // The orientation key was not set by this test; the page ticks the box by itself for
              // an array.
              EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM61_ORIENTATION), BST_CHECKED);
              for (int id : {IDC_EM61_GEOMETRY, IDC_EM61_COILCHAN, IDC_EM61_COILCHANLABEL})
                  EXPECT_TRUE(drive::IsShown(d, id)) << id;
              EXPECT_TRUE(Choose(d, IDC_EM61_COILCHAN, L"Coil"));
              EXPECT_TRUE(Choose(d, IDC_EM61_HEADING, L"Yaw"));
              EXPECT_FALSE(Enabled(d, IDOK)) << "no offsets yet";
              EXPECT_NE(errors().find("Please specify Coil geometry"), std::string::npos)
                  << errors();
              // Without orientation there is no heading, so choosing the coil channel again brings
              // up the message about it. The box is ticked again afterwards, as the geometry steps
              // need a page that is otherwise complete.
              EXPECT_TRUE(drive::Click(d, IDC_EM61_ORIENTATION));
              EXPECT_TRUE(Choose(d, IDC_EM61_COILCHAN, L"Coil"));
              EXPECT_NE(errors().find("In this configuration you must enter a heading."),
                        std::string::npos);
              EXPECT_TRUE(drive::Click(d, IDC_EM61_ORIENTATION));
              // The geometry from the layout script: offsets in the workspace, a drawing without a
              // window.
              for (int k = 1; k <= 9; ++k)
                  sSetDouble_INI(ini, "ORDILEX", std::to_string(k).c_str(),
                                 k == 2   ? -1
                                 : k == 8 ? 1
                                          : 0);
              // The click runs the layout script, which takes the nine numbers set above as its
              // input. On its return the workspace holds the offsets of three coils, and OK opens
              // with no further entry.
              EXPECT_TRUE(drive::Click(d, IDC_EM61_GEOMETRY));
              EXPECT_EQ(Long("NUMASENS"), 3);
              EXPECT_EQ(Long("COIL"), 0);
              EXPECT_GT(Long("PGUIWIDTH"), 0);
              EXPECT_TRUE(sFileExist_SYS(path("layout.png").c_str()));
              EXPECT_TRUE(Enabled(d, IDOK)) << errors();
              EXPECT_TRUE(drive::Click(d, IDOK));
          }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    for (const char* k : {"NCOILS1", "NCOILS"}) EXPECT_EQ(Long(k), 3) << k;
    for (const char* k : {"COILCHAN1", "COILCHAN"}) EXPECT_EQ(Text(k), "Coil") << k;
    for (const char* k : {"YAW1", "YAW"}) EXPECT_EQ(Text(k), "Yaw") << k;
    EXPECT_EQ(Long("ORIENTATION1"), 1);
}

TEST_F(SensorPageTest, CoilGeometryNeedsTwoCoils) {
    Prepare(1, "em61");
    Driving drive({{IDD_ODXINPEM61SENSR, [&](CDialog& d) {
                        // The handler gets the page as a CDialog. The cast is valid because this
                        // dialog identifier belongs to CODXInpEM61Sensr, and it gives access to
                        // the coil count and the button's method.
                        auto* page = static_cast<CODXInpEM61Sensr*>(&d);
                        for (int32_t coils : {1, 0}) {
                            page->m_lNumCoils = coils;
                            testing::internal::CaptureStderr();
                            // The button is hidden when the survey is not an array, so its method
                            // is called directly. One coil gives module error 54 and none gives
                            // 55.
                            page->OnBnClickedGeometry();
                            const std::string shown = testing::internal::GetCapturedStderr();
                            EXPECT_NE(shown.find(coils ? "[module error 54]" : "[module error 55]"),
                                      std::string::npos)
                                << shown;
                        }
                        drive::Click(d, IDCANCEL);
                    }}});
    iInpSensorParams_GUI_ODX(vxx);
}

// Two dialogs are driven here, one inside the other. The click on the populate button opens dialog
// 3026, whose handler runs to its end before the click returns, so the heading can be checked
// right after it.
TEST_F(SensorPageTest, PopulateHeadingMakesTheHeadingChannelThePagesOwn) {
    Prepare(1, "em61");
    Set("SENCHAN10", "Upper");
    Set("SENCHAN11", "Lower");
    Set("FITFLAG1", 3);
    Driving drive({{IDD_ODXINPEM61SENSR,
                    [&](CDialog& d) {
                        EXPECT_TRUE(drive::Click(d, IDC_EM61_ORIENTATION));
                        EXPECT_TRUE(drive::Click(d, IDC_EM61_POPULATEHEADING));
                        // The name comes from the inner dialog, where it was the default, and the
                        // page takes it over as its own heading channel.
                        EXPECT_EQ(TextOf(d, IDC_EM61_HEADING), "Heading");
                        EXPECT_NE(Items(d, IDC_EM61_HEADING).size(), 0u);
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }},
                   {3026, [](CDialog& d) {
                        EXPECT_EQ(d.GetWindowText().ToUtf8(), "Coil orientation ");
                        EXPECT_EQ(TextOf(d, 3224), "Heading")
                            << "nothing chosen, no heading: the default";
                        EXPECT_EQ(TextOf(d, 3228), "4") << "the first click proposes 4 passes";
                        // A negative number and a fraction get the same message, while text with a
                        // letter in it gets another. The dialog stays open after a refusal, so the
                        // three entries are tried in one showing.
                        for (const wchar_t* bad : {L"-2", L"1.5", L"3a"}) {
                            EXPECT_TRUE(drive::TypeText(d, 3228, bad));
                            EXPECT_TRUE(drive::Click(d, IDOK));
                        }
                        const auto boxes = TakeMessageBoxes_MFC();
                        ASSERT_EQ(boxes.size(), 3u);
                        EXPECT_EQ(boxes[0].text.ToUtf8(), "The entry must be a +ive number.");
                        EXPECT_EQ(boxes[1].text.ToUtf8(), "The entry must be a +ive number.");
                        EXPECT_EQ(boxes[2].text.ToUtf8(), "The entry must be numeric.");
                        // A leading plus sign is accepted, in contrast to the minus sign refused
                        // above.
                        EXPECT_TRUE(drive::TypeText(d, 3228, L"+3"));
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    // The count of 1 confirms that the refused entries kept the dialog open and did not open it
    // anew.
    EXPECT_EQ(drive.shown[3026], 1);
    for (const char* k : {"YAW1", "YAW"}) EXPECT_EQ(Text(k), "Heading") << k;
    EXPECT_EQ(Long("ORIENTATION1"), 1);
    // The heading went into every line, and the bins made afterwards carry it.
    h_db db = Open(site, DB_OPEN_READONLY);
    const DB_SYMB heading = hFindSymb_DB(db, "Heading", DB_SYMB_CHAN);
    ASSERT_NE(heading, NULLSYMB);
    // The loop takes in the survey lines and the bin lines alike. The bins are made after the
    // heading, so they can carry it; in the other order they would lack the channel.
    for (DB_SYMB l : Symbols(db, DB_SYMB_LINE))
        EXPECT_GT(lGetLength_DB(db, l, heading), 0) << Name(db, l);
    Destr_DB(db);
    EXPECT_GT(BinLines(), 0);
}

// Follows the inversion settings from their defaults through a refused entry to the stored keys,
// and shows that a choice of GPA-POB disables the fitting fields without losing what was typed in
// them.
TEST_F(SensorPageTest, EM63PageShowsTheInversionDefaultsAndStoresTheSettings) {
    Prepare(3, "em63");
    Driving drive(
        {{IDD_ODXINPEM63SENSR, [](CDialog& d) {
              EXPECT_EQ(d.GetWindowText().ToUtf8(), "EM63 Sensor Definition");
              const std::vector<std::string> shown = {
                  TextOf(d, IDC_EM63_NSTART),    TextOf(d, IDC_EM63_ITERSTART),
                  TextOf(d, IDC_EM63_ITERFINAL), TextOf(d, IDC_EM63_BOUNDS),
                  TextOf(d, IDC_EM63_K1K2),      TextOf(d, IDC_EM63_PERCENTAGE)};
              EXPECT_EQ(shown, (std::vector<std::string>{"5", "50", "50", "1", "1.10", "5.00"}));
              EXPECT_EQ(Items(d, IDC_EM63_METHOD),
                        (std::vector<std::string>{"Forward Difference", "Centered Difference",
                                                  "Richardson Extrapolation"}));
              EXPECT_EQ(d.IsDlgButtonChecked(IDC_EM63_UBC), BST_CHECKED);
              EXPECT_FALSE(Enabled(d, IDOK));
              EXPECT_TRUE(Choose(d, IDC_EM63_CHANNEL, L"EM63"));
              EXPECT_TRUE(Choose(d, IDC_EM63_ALTCHAN, L"Z"));
              EXPECT_TRUE(Enabled(d, IDOK));
              // Another entry is chosen first, so the return to index 0 is a real change of the
              // selection. DIFFMETHOD1 later reads this 0.
              EXPECT_TRUE(drive::Select(d, IDC_EM63_METHOD, 2));
              EXPECT_TRUE(drive::Select(d, IDC_EM63_METHOD, 0));
              EXPECT_EQ(TextOf(d, IDC_EM63_METHOD), "Forward Difference");
              // A number the inversion cannot use is refused.
              EXPECT_TRUE(drive::TypeText(d, IDC_EM63_NSTART, L"abc"));
              EXPECT_TRUE(drive::Click(d, IDOK));
              // One box means that the entry was refused and the page stayed open, so the number
              // can be corrected in the next step.
              ASSERT_EQ(TakeMessageBoxes_MFC().size(), 1u);
              EXPECT_TRUE(drive::TypeText(d, IDC_EM63_NSTART, L"8"));
              // GPA-POB leaves the fitting parameters aside.
              EXPECT_TRUE(drive::Click(d, IDC_EM63_GPA));
              for (int id : {IDC_EM63_NSTART, IDC_EM63_METHOD, IDC_EM63_K1K2, IDC_EM63_FITBOX})
                  EXPECT_FALSE(Enabled(d, id)) << id;
              EXPECT_TRUE(Enabled(d, IDOK)) << "the method text still counts";
              EXPECT_TRUE(drive::Click(d, IDOK));
          }}});
    ASSERT_EQ(iInpSensorParams_GUI_ODX(vxx), 0) << errors();
    // The 8 was typed before GPA-POB disabled the field, and it is stored all the same.
    for (const char* k : {"NSTARTMODELS1", "NSTARTMODELS"}) EXPECT_EQ(Long(k), 8) << k;
    for (const char* k : {"MAXITERFINALMODELS1", "ALLOWABLEBOUNDSVIOLATION1"})
        EXPECT_EQ(Long(k), k[0] == 'M' ? 50 : 1) << k;
    for (const char* k : {"K1K21", "K1K2"}) EXPECT_EQ(Double(k), 1.1) << k;
    for (const char* k : {"PERCENTAGE1", "PERCENTAGE"}) EXPECT_EQ(Double(k), 5) << k;
    for (const char* k : {"INVERSIONMETHOD1", "INVERSIONMETHOD"}) EXPECT_EQ(Text(k), "PELIDORAX");
    EXPECT_EQ(Long("NDIFFERENTMETHODS1"), 0);
    EXPECT_EQ(Long("DIFFMETHOD1"), 0);
    // The channel is stored under three names here: for the instance with its channel digit,
    // plain, and with a leading underscore.
    for (const char* k : {"SENCHAN10", "SENCHAN", "_SENCHAN"}) EXPECT_EQ(Text(k), "EM63") << k;
    for (const char* k : {"SENSORTYPE1", "MODE1"}) EXPECT_EQ(Long(k), 3) << k;
    // The bins carry the decay array.
    h_db db = Open(site, DB_OPEN_READONLY);
    // Counting bins that have values in the EM63 channel goes further than BinLines, which would
    // also count bins whose decays are missing.
    int binsWithDecays = 0;
    const DB_SYMB em63 = hFindSymb_DB(db, "EM63", DB_SYMB_CHAN);
    for (DB_SYMB l : Symbols(db, DB_SYMB_LINE))
        binsWithDecays +=
            Name(db, l).rfind("SortedLine_", 0) == 0 && lGetLength_DB(db, l, em63) > 0;
    Destr_DB(db);
    EXPECT_GT(binsWithDecays, 0);
}

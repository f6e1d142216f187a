// The line-break dialog (degrees shown, radians kept, the gap, the hidden flag, refused values)
// as batch fitting asks with it, and the heading dialog's help.
#include "dialogs/odxdialogs.h"
#include "dialogs/odxdirection.h"
#include "dialogs/odxlinebreakdlg.h"
#include "host/ini.h"
#include "ordilexutil/odxlinebreak.h"
#include "platform/help/help.h"
#include "wizard_fixture.h"

#include <gtest/gtest.h>

namespace {

// Control numbers of the dialog: the two edit fields, and the control that must stay hidden.
enum { kGap = 3235, kAngle = 3236, kBreak = 3238 };

}  // namespace

TEST_F(WizardTest, LineBreakDialogShowsDegreesAndGivesRadians) {
    // Attaching is process-wide, so the last line of the test detaches the dialog again; otherwise
    // later tests would meet it.
    ODXAttachDialogs();  // the dialog batch fitting asks with
    Set("NGAPS1", 5);
    // A quarter turn in radians, which the dialog must show as 90.
    SetD("DEVANGLE1", 1.570796326795);
    Driving drive({{3031, [](CDialog& d) {
                        EXPECT_EQ(d.GetWindowText().ToUtf8(), "Line break parameters");
                        EXPECT_EQ(TextOf(d, kGap), "5");
                        EXPECT_EQ(TextOf(d, kAngle), "90");
                        EXPECT_FALSE(drive::IsShown(d, kBreak));
                        // One value below the range, one that is no number and one above 32767. A
                        // refused OK leaves the dialog open and adds one message box.
                        for (const wchar_t* gap : {L"0", L"x", L"40000"}) {
                            EXPECT_TRUE(drive::TypeText(d, kGap, gap));
                            EXPECT_TRUE(drive::Click(d, IDOK));
                        }
                        // The gap is made valid so that the angle is what gets refused. With the
                        // three gap messages before it, that makes four boxes, the angle's at
                        // index 3.
                        EXPECT_TRUE(drive::TypeText(d, kGap, L"7"));
                        EXPECT_TRUE(drive::TypeText(d, kAngle, L"200"));
                        EXPECT_TRUE(drive::Click(d, IDOK));
                        const auto boxes = TakeMessageBoxes_MFC();
                        ASSERT_EQ(boxes.size(), 4u);
                        EXPECT_EQ(boxes[0].text.ToUtf8(),
                                  "The maximum gap must be a whole number from 1 to 32767.");
                        EXPECT_NE(boxes[3].text.ToUtf8().find("deviation angle"),
                                  std::string::npos);
                        EXPECT_TRUE(drive::TypeText(d, kAngle, L"45"));
                        EXPECT_TRUE(drive::Click(d, IDOK));
                    }}});
    int16_t flag = 1, gaps = 0;
    double angle = 0;
    // The modal dialog runs inside this call, so the steps above are finished when it returns. The
    // 45 typed last must come back as 45 * pi / 180 = 0.785398, both in the argument and in the
    // workspace.
    ASSERT_EQ(sODXLineBreakParams(ini, 1, 1, 1, &flag, &gaps, &angle), 0);
    EXPECT_EQ(drive.shown[3031], 1);
    EXPECT_EQ(gaps, 7);
    EXPECT_NEAR(angle, 0.7853981633975, 1e-12);
    EXPECT_EQ(flag, 1) << "the caller's flag comes back unchanged";
    EXPECT_EQ(Long("NGAPS1"), 7);
    EXPECT_NEAR(Double("DEVANGLE1"), 0.7853981633975, 1e-12);
    // Cancel ends the run's question without storing.
    Driving cancel({{3031, [](CDialog& d) { drive::Click(d, IDCANCEL); }}});
    // The second Driving object has replaced the first one's driver, so the same question is now
    // answered with Cancel.
    EXPECT_EQ(sODXLineBreakParams(ini, 1, 1, 1, &flag, &gaps, &angle), ODX_LINE_BREAK_CANCELLED);
    EXPECT_EQ(Long("NGAPS1"), 7);
    // The conversions of the stored form.
    CODXLineBreak dlg(0.5, 3, 0);
    double back = 0;
    // Only the angle is asked for. The tolerance allows for rounding on the way through degrees,
    // about 28.65 for 0.5 radians.
    dlg.Get(&back, nullptr, nullptr);
    EXPECT_NEAR(back, 0.5, 1e-12);
    vSetLineBreakDialogODX(nullptr);
}

TEST_F(WizardTest, HeadingDialogHelpShowsItsTopic) {
    // The second argument is the number that the edit field must show at first.
    CDirection dlg(L"Heading", 2);
    Driving drive({{3026, [](CDialog& d) {
                        EXPECT_EQ(TextOf(d, 3228), "2") << "the number chosen last";
                        EXPECT_TRUE(drive::Click(d, 3223));
                        EXPECT_NE(HelpViewerPage_ODX().find("odx_rtf/ID_ODXCOILDIR.htm"),
                                  std::string::npos);
                        // The viewer is separate from the dialog, so it is closed here and not
                        // left open for later tests.
                        CloseHelpViewer_ODX();
                        drive::Click(d, IDCANCEL);
                    }}});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

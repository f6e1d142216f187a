// The dialog layer driven as a user would work it, offscreen: controls by id, data exchange in
// both directions (UTF-8 fields, wide controls), notifications, radio groups, spin steps, mouse
// moves in client coordinates, timers, message boxes answered by the continuing choice, modal,
// nested and modeless runs, and screenshots compared with a reference picture.
#include "example_dialog.h"

#include "platform/mfc/drive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// Runs `steps` on the example dialog inside its modal loop; the dialog's result.
INT_PTR run(ExampleDialog& dlg, std::function<void(CDialog&)> steps) {
    SetDialogDriver_MFC([&](CDialog& d) {
        if (d.Template().id == 2900) steps(d);
    });
    const INT_PTR r = dlg.DoModal();
    SetDialogDriver_MFC(nullptr);
    return r;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bCanMakeWindows_MFC());
        SetInteractive_MFC(false);
        SetMessageBoxAnswerer_MFC(nullptr);
        TakeMessageBoxes_MFC();
    }
    void TearDown() override { SetDialogDriver_MFC(nullptr); }
};

CString text_of(CDialog& d, int id) { return d.GetDlgItemText(id); }

}  // namespace

TEST_F(DialogTest, AModalRunFillsTheFieldsFromWhatTheUserEntered) {
    ExampleDialog dlg;
    dlg.site = CString::FromUtf8("Süd-Feld Ω.vdb");
    dlg.window_size = 2.5;
    dlg.channel = L"alt";  // the first channel beginning with it is chosen
    const INT_PTR r = run(dlg, [](CDialog& d) {
        auto& e = static_cast<ExampleDialog&>(d);
        // Fields arrived in the controls, as wide text.
        EXPECT_EQ(text_of(d, ID_SITE), CString::FromUtf8("Süd-Feld Ω.vdb"));
        EXPECT_EQ(text_of(d, ID_WINDOW), CString(L"2.5"));
        EXPECT_EQ(text_of(d, ID_CHANNEL), CString(L"Altitude"));
        EXPECT_EQ(d.IsDlgButtonChecked(ID_OUTSIDE), BST_CHECKED);
        // A sorted list keeps its items in order whatever order they were added in.
        auto* sensors = d.GetControl<CComboBox>(ID_SENSOR);
        CString first;
        sensors->GetLBText(0, first);
        EXPECT_EQ(first, CString(L"EM61"));
        EXPECT_EQ(sensors->FindStringExact(-1, L"em61-markii"), 1);
        EXPECT_TRUE(drive::TypeText(d, ID_SITE, L"Nord.vdb"));
        EXPECT_TRUE(drive::TypeText(d, ID_WINDOW, L" 7.25 "));
        EXPECT_FALSE(drive::TypeText(d, ID_PASSES, L"3a")) << "the field takes digits only";
        EXPECT_TRUE(drive::TypeText(d, ID_PASSES, L"12"));
        EXPECT_TRUE(drive::Select(d, ID_SENSOR, 3));
        EXPECT_TRUE(drive::TypeText(d, ID_CHANNEL, L"Z_upper"));
        EXPECT_EQ(d.GetControl<CComboBox>(ID_CHANNEL)->GetCurSel(), CB_ERR) << "typed, not chosen";
        EXPECT_TRUE(drive::Click(d, ID_RESIDUAL));
        EXPECT_TRUE(drive::Click(d, ID_REVIEW));
        EXPECT_TRUE(drive::Click(d, ID_INSIDE));
        EXPECT_EQ(e.site, CString::FromUtf8("Süd-Feld Ω.vdb")) << "fields change only on OK";
        EXPECT_TRUE(drive::Click(d, IDOK));
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(dlg.site.ToUtf8(), "Nord.vdb");
    EXPECT_EQ(dlg.window_size, 7.25);
    EXPECT_EQ(dlg.passes, 12);
    EXPECT_EQ(dlg.sensor, 3);  // "Mag", last in alphabetical order
    EXPECT_EQ(dlg.channel, CString(L"Z_upper"));
    EXPECT_EQ(dlg.residual, BST_CHECKED);
    EXPECT_EQ(dlg.mode, 1);
    EXPECT_EQ(dlg.side, 0);
    EXPECT_EQ(dlg.GetDlgItem(ID_SITE), nullptr) << "the controls end with the run";
}

TEST_F(DialogTest, CancelAndEscapeLeaveTheFieldsAndABadNumberKeepsTheDialogOpen) {
    for (bool escape : {false, true}) {
        ExampleDialog dlg;
        const INT_PTR r = run(dlg, [escape](CDialog& d) {
            drive::TypeText(d, ID_SITE, L"changed");
            if (escape)
                drive::PressEscape(d);
            else
                drive::Click(d, IDCANCEL);
        });
        EXPECT_EQ(r, IDCANCEL);
        EXPECT_TRUE(dlg.site.IsEmpty());
    }
    ExampleDialog dlg;
    const INT_PTR r = run(dlg, [](CDialog& d) {
        drive::TypeText(d, ID_WINDOW, L"five");
        drive::PressEnter(d);  // the default button: OK, refused by the data exchange
        const auto boxes = TakeMessageBoxes_MFC();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, CString(L"Please enter a number."));
        EXPECT_EQ(boxes[0].answer, IDOK);
        EXPECT_TRUE(d.IsWindowVisible()) << "still open";
        drive::TypeText(d, ID_WINDOW, L"-3e-1");
        drive::PressEnter(d);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(dlg.window_size, -0.3);
}

TEST_F(DialogTest, NotificationsRadioGroupsAndDisabledOrHiddenControls) {
    ExampleDialog dlg;
    run(dlg, [](CDialog& d) {
        EXPECT_FALSE(drive::Click(d, ID_REFIT)) << "disabled: a user cannot press it";
        EXPECT_TRUE(drive::Select(d, ID_TARGETS, 0));
        EXPECT_TRUE(d.GetDlgItem(ID_REFIT)->IsWindowEnabled()) << "the list's selection enabled it";
        d.GetControl<CListBox>(ID_TARGETS)->SetCurSel(-1);
        EXPECT_TRUE(d.GetDlgItem(ID_REFIT)->IsWindowEnabled())
            << "a program's choice is not notified";
        // Each group keeps one radio button on; the other group is not touched.
        drive::Click(d, ID_REVIEW);
        drive::Click(d, ID_REVIEW);
        EXPECT_EQ(d.GetCheckedRadioButton(ID_ADD, ID_REVIEW), ID_REVIEW);
        EXPECT_EQ(d.IsDlgButtonChecked(ID_OUTSIDE), BST_CHECKED);
        drive::Click(d, ID_ADD);
        EXPECT_EQ(d.IsDlgButtonChecked(ID_REVIEW), BST_UNCHECKED);
        // Show, hide, move.
        CWnd* ask = d.GetDlgItem(ID_ASK);
        EXPECT_TRUE(ask->ShowWindow(SW_HIDE));
        EXPECT_FALSE(drive::IsShown(d, ID_ASK));
        EXPECT_FALSE(drive::Click(d, ID_ASK));
        ask->ShowWindow(SW_SHOW);
        ask->MoveWindow(10, 320, 60, 24);
        EXPECT_EQ(d.GetItemRect(ID_ASK), CRect(10, 320, 70, 344));
        CRect screen;
        ask->GetWindowRect(&screen);
        d.ScreenToClient(&screen);
        EXPECT_EQ(screen, CRect(10, 320, 70, 344));
        drive::Click(d, IDCANCEL);
    });
}

TEST_F(DialogTest, SpinStepsAreProposedToTheDialogWhichMayRefuseThem) {
    ExampleDialog dlg;
    run(dlg, [](CDialog& d) {
        auto& e = static_cast<ExampleDialog&>(d);
        // The default range runs from 100 down to 0: the up arrow proposes -1.
        EXPECT_TRUE(drive::Spin(d, ID_ROWSPIN, false));
        EXPECT_TRUE(drive::Spin(d, ID_ROWSPIN, false));
        EXPECT_EQ(e.row, 2);
        EXPECT_EQ(text_of(d, ID_ROW), CString(L"Row: 2"));
        drive::Spin(d, ID_ROWSPIN, true);
        drive::Spin(d, ID_ROWSPIN, true);
        drive::Spin(d, ID_ROWSPIN, true);
        EXPECT_EQ(e.row, 0);
        const auto boxes = TakeMessageBoxes_MFC();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, CString(L"Vertical stepping"));
        auto* spin = d.GetControl<CSpinButtonCtrl>(ID_ROWSPIN);
        spin->SetRange(0, 10);
        spin->SetPos(4);
        drive::Spin(d, ID_ROWSPIN, true);
        EXPECT_EQ(e.row, 1) << "with the range 0 to 10 the up arrow proposes +1";
        EXPECT_EQ(spin->GetPos(), 5);
        drive::Click(d, IDCANCEL);
    });
}

TEST_F(DialogTest, MouseMovesArriveInClientCoordinatesAndTimersTick) {
    ExampleDialog dlg;
    run(dlg, [](CDialog& d) {
        auto& e = static_cast<ExampleDialog&>(d);
        const CRect map = d.GetItemRect(ID_MAP);
        ASSERT_EQ(map, ExampleDialog::kMapRect);
        // The centre of the picture area is the centre of the site.
        drive::MouseMove(d, map.CenterPoint());
        EXPECT_EQ(e.last_move, map.CenterPoint()) << "a picture area lets the mouse through";
        EXPECT_EQ(text_of(d, ID_CURSOR), CString(L"500010.00,4100007.50"));
        drive::MouseMove(d, CPoint(map.left, map.bottom - 1));
        EXPECT_EQ(text_of(d, ID_CURSOR), CString(L"500000.00,4100000.10"));
        // Over a button the button has the mouse, not the dialog.
        drive::MouseMove(d, d.GetItemRect(ID_ASK).CenterPoint());
        EXPECT_EQ(e.last_move, CPoint(map.left, map.bottom - 1));

        EXPECT_TRUE(drive::FireTimer(d, 1));
        EXPECT_TRUE(drive::FireTimer(d, 1));
        EXPECT_EQ(e.ticks, 2);
        EXPECT_TRUE(d.KillTimer(1));
        EXPECT_FALSE(drive::FireTimer(d, 1));
        drive::Click(d, IDCANCEL);
    });
}

TEST_F(DialogTest, MessageBoxesTakeTheContinuingAnswerUnlessSomeoneCanAnswer) {
    const struct {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const auto& c : cases) EXPECT_EQ(AfxMessageBox(L"Continue?", c.type), c.answer) << c.type;
    {
        // An interactive run with nobody on the offscreen platform: still the continuing answer.
        CInteractiveScope scope(true);
        EXPECT_EQ(AfxMessageBox(L"Reset system ?", MB_YESNO), IDYES);
        SetMessageBoxAnswerer_MFC([](const MESSAGE_BOX_RECORD& box) {
            return box.text == L"Reset system ?" ? IDNO : IDYES;
        });
        EXPECT_EQ(AfxMessageBox(L"Reset system ?", MB_YESNO), IDNO);
        SetMessageBoxAnswerer_MFC(nullptr);
    }
    EXPECT_FALSE(bInteractive_MFC()) << "the scope restored the run's interaction";
    const auto log = TakeMessageBoxes_MFC();
    ASSERT_EQ(log.size(), std::size(cases) + 2);
    EXPECT_EQ(log.back().answer, IDNO);
    EXPECT_EQ(log.back().caption, CString(L"vexo"));

    ExampleDialog dlg;
    run(dlg, [](CDialog& d) {
        drive::Click(d, ID_ASK);
        EXPECT_EQ(text_of(d, ID_ANSWER), CString(L"yes"));
        drive::Click(d, IDCANCEL);
    });
}

TEST_F(DialogTest, NestedModalRunsAndDialogsNobodyCanSee) {
    ExampleDialog dlg;
    SetDialogDriver_MFC([](CDialog& d) {
        if (d.Template().id == 2900) {
            drive::Click(d, ID_DETAILS);
            EXPECT_EQ(static_cast<ExampleDialog&>(d).details_result, IDOK);
            drive::Click(d, IDOK);
        } else if (d.Template().id == 3020) {
            drive::TypeText(d, 3021, L"2");
            drive::Click(d, IDOK);
        }
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);

    // A driver that leaves a dialog open does not leave the run waiting.
    SetDialogDriver_MFC([](CDialog&) {});
    EXPECT_EQ(dlg.DoModal(), IDABORT);
    // Without a driver nobody could answer on the offscreen platform: the run does not start.
    SetDialogDriver_MFC(nullptr);
    EXPECT_FALSE(bHaveDisplay_MFC());
    EXPECT_EQ(dlg.DoModal(), -1);
}

TEST_F(DialogTest, AModelessDialogLivesUntilItIsDestroyed) {
    auto dlg = std::make_unique<ExampleDialog>();
    dlg->site = L"site.vdb";
    ASSERT_TRUE(dlg->Create());
    EXPECT_FALSE(dlg->IsWindowVisible()) << "shown only when asked";
    dlg->ShowWindow(SW_SHOW);
    EXPECT_TRUE(dlg->IsWindowVisible());
    // Later, as from another script call.
    EXPECT_EQ(text_of(*dlg, ID_SITE), CString(L"site.vdb"));
    drive::Click(*dlg, ID_REVIEW);
    drive::Click(*dlg, IDOK);
    EXPECT_FALSE(dlg->IsWindowVisible()) << "EndDialog hides a modeless dialog";
    EXPECT_EQ(dlg->GetResult(), IDOK);
    EXPECT_EQ(dlg->mode, 1);
    EXPECT_TRUE(dlg->IsWindow());
    RunModeless_MFC();  // nothing shown: returns at once
    dlg->ShowWindow(SW_SHOW);
    // The program's loop runs until the last modeless dialog goes.
    struct Closer : ExampleDialog {
        void OnTimer(UINT_PTR id) override {
            if (id == 7) DestroyWindow();
        }
    } closer;
    ASSERT_TRUE(closer.Create());
    closer.ShowWindow(SW_SHOW);
    dlg->DestroyWindow();
    closer.SetTimer(7, 1);
    RunModeless_MFC();
    EXPECT_FALSE(closer.IsWindow());
    EXPECT_FALSE(dlg->IsWindow());
    EXPECT_EQ(dlg->GetDlgItem(ID_SITE), nullptr);
}

// --- Screenshots
// -----------------------------------------------------------------------------------

namespace {

// Channels differing by more than 40 count as a different pixel; at most 1 % may differ and the
// mean difference must stay under 3 (of 255): font smoothing and edge rounding pass, a moved,
// missing or recoloured shape does not.
void expect_like(const CBitmap& actual, const CBitmap& reference, const std::string& what) {
    ASSERT_EQ(actual.GetWidth(), reference.GetWidth()) << what;
    ASSERT_EQ(actual.GetHeight(), reference.GetHeight()) << what;
    long differing = 0;
    double sum = 0;
    for (int y = 0; y < actual.GetHeight(); ++y)
        for (int x = 0; x < actual.GetWidth(); ++x) {
            const COLORREF a = actual.GetPixel(x, y), b = reference.GetPixel(x, y);
            const int d[] = {std::abs(GetRValue(a) - GetRValue(b)),
                             std::abs(GetGValue(a) - GetGValue(b)),
                             std::abs(GetBValue(a) - GetBValue(b))};
            sum += (d[0] + d[1] + d[2]) / 3.0;
            if (std::max({d[0], d[1], d[2]}) > 40) ++differing;
        }
    const double n = double(actual.GetWidth()) * actual.GetHeight();
    EXPECT_LE(differing, n / 100) << what;
    EXPECT_LT(sum / n, 3.0) << what;
}

CBitmap crop(const CBitmap& from, const CRect& r) {
    CBitmap out;
    out.CreateBitmap(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
        for (int x = 0; x < r.Width(); ++x)
            out.SetPixel(x, y, from.GetPixel(r.left + x, r.top + y));
    return out;
}

}  // namespace

TEST_F(DialogTest, TheScreenshotShowsThePictureAreaAsTheReference) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vexo_dialogs_" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    ExampleDialog dlg;
    CBitmap shot;
    run(dlg, [&](CDialog& d) {
        shot = d.Screenshot();
        drive::Click(d, IDCANCEL);
    });
    ASSERT_EQ(shot.GetWidth(), 420);
    ASSERT_EQ(shot.GetHeight(), 356);
    shot.Save((out / "example_window.png").c_str());
    const CBitmap area = crop(shot, ExampleDialog::kMapRect);
    area.Save((out / "picture_area.png").c_str());
    CBitmap reference;
    ASSERT_TRUE(reference.Load(DIALOGS_REFERENCE_DIR "/picture_area.png"));
    expect_like(area, reference, "picture area, saved in " + out.string());
    // The controls around it are drawn too: the dialog is not only its background.
    const COLORREF face = shot.GetPixel(415, 5);
    int other = 0;
    for (int x = 150; x < 400; ++x) other += shot.GetPixel(x, 33) != face;
    EXPECT_GT(other, 100) << "the site name field";
    std::filesystem::remove_all(out);
}

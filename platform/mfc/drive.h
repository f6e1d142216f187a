// Driving dialogs without a user: what tests and automated runs do in the user's place. Each
// action goes through the control as a user's would (a disabled or hidden control refuses it)
// and sends the notifications the user's action sends.
//
//     SetDialogDriver_MFC([](CDialog& dlg) {
//         if (dlg.Template().id != 3026) return;
//         drive::TypeText(dlg, 3228, L"3");
//         dlg.Screenshot().Save("direction.png");
//         drive::Click(dlg, IDOK);
//     });
//     CDirection dlg;
//     INT_PTR r = dlg.DoModal();  // runs the driver inside the modal loop: IDOK
//
// Modal runs call the driver once their dialog is initialised and shown; a dialog the driver
// leaves open is ended with IDABORT (so that no run waits for a user). Modeless dialogs are
// driven directly after Create.
#pragma once

#include "platform/dc/dc.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/wnd.h"

#include <functional>
#include <vector>

// The driver of modal runs (null: none).
void SetDialogDriver_MFC(std::function<void(CDialog&)> driver);

// A message box as it was put, and its answer.
struct MESSAGE_BOX_RECORD {
    CString text, caption;
    UINT type;
    int answer;
};
// In an interactive run, `answer` answers the boxes in the user's place (null: the window
// system shows them). Non-interactive runs always take the continuing answer.
void SetMessageBoxAnswerer_MFC(std::function<int(const MESSAGE_BOX_RECORD&)> answer);
// The boxes put since the last call, oldest first (at most the last 1000).
std::vector<MESSAGE_BOX_RECORD> TakeMessageBoxes_MFC();

namespace drive {

// A click on a button, check box or radio button.
bool Click(CDialog& dlg, int id);
// Text typed into an edit or an editable combo box (replacing its text).
bool TypeText(CDialog& dlg, int id, const wchar_t* text);
// The user choosing item `index` of a combo box or list box.
bool Select(CDialog& dlg, int id, int index);
// The user opening a combo box's list.
bool DropDown(CDialog& dlg, int id);
// The focus leaving a control.
bool Leave(CDialog& dlg, int id);
// A spin arrow pressed: up (or right) when `up`.
bool Spin(CDialog& dlg, int id, bool up);
// Mouse events at `point` in the dialog's client coordinates, with MK_* `flags`.
void MouseMove(CDialog& dlg, CPoint point, UINT flags = 0);
void MouseDown(CDialog& dlg, CPoint point, bool left = true);
void MouseUp(CDialog& dlg, CPoint point, bool left = true);
// Keys: Enter, Escape, F1.
void PressEnter(CDialog& dlg);
void PressEscape(CDialog& dlg);
void PressF1(CDialog& dlg);
// Fires timer `id` now (false when it is not set).
bool FireTimer(CDialog& dlg, UINT_PTR id);
// Shown by its own flag (a control of a dialog not on the screen may be shown but not visible).
bool IsShown(CDialog& dlg, int id);
// Lets the window system handle what it has queued (repaints, posted calls).
void ProcessEvents();

}  // namespace drive

// The dialog base of the module's windows: layouts as tables, controls by numeric id, modal and
// modeless runs, data exchange between controls and fields, painting and mouse events.
//
// A dialog's layout is a table in code: each row gives a control's id, kind, text and rectangle
// in pixels of the dialog's client area (x, y, width, height), and style flags.
//
//     const DLG_ITEM kItems[] = {
//         {IDC_STATIC, DLG_STATIC, L"Channel name:", 10, 12, 120, 20},
//         {3224, DLG_EDIT, L"", 140, 10, 150, 22},
//         {IDOK, DLG_DEFBUTTON, L"OK", 60, 80, 80, 26},
//         {IDCANCEL, DLG_BUTTON, L"Cancel", 160, 80, 80, 26},
//     };
//     const DLG_TEMPLATE kDirection = {3026, L"Coil orientation ", 320, 120, kItems};
//
//     class CDirection : public CDialog {
//     public:
//         CDirection() : CDialog(kDirection) { BindClick(3223, [this] { OnHelp(); }); }
//         CString name;
//         int passes = -1;
//     protected:
//         BOOL OnInitDialog() override { if (passes < 0) passes = 4; return
//         CDialog::OnInitDialog(); } void DoDataExchange(CDataExchange* dx) override {
//             DDX_Text(dx, 3224, name);
//             DDX_Text(dx, 3228, passes);
//         }
//     };
//
// DoModal runs the dialog until EndDialog (OnOK and OnCancel by default) and returns the result
// (IDOK, IDCANCEL, ...; -1 when it could not be shown); its controls exist only while it runs.
// Create makes a modeless dialog that lives until DestroyWindow, across calls of its creator;
// ShowWindow shows it. Handlers run on the thread of the window system, in the dialog's event
// loop (a modal run) or the program's (RunModeless_MFC).
//
// Without a display (no X or Wayland, or the offscreen platform) dialogs are still made and can
// be driven and photographed by platform/mfc/drive.h; a modal run without a driver then returns
// -1 at once instead of waiting for a user who cannot see it.
#pragma once

#include "platform/dc/dc.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/wnd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// Kinds of controls in a dialog table.
enum DLG_KIND : uint8_t {
    DLG_STATIC,     // a label
    DLG_FRAME,      // a picture area: a rectangle the dialog paints in (no drawing of its own)
    DLG_GROUP,      // a group box: a frame with a title around other controls
    DLG_BUTTON,     // a push button
    DLG_DEFBUTTON,  // the default push button (Enter presses it)
    DLG_CHECK,      // a check box that turns on and off when clicked
    DLG_RADIO,      // a radio button: clicking it turns the others of its group off
    DLG_EDIT,       // a one-line text field
    DLG_COMBO,      // a drop-down list to choose from
    DLG_COMBOEDIT,  // a drop-down list with a text field (choose or type)
    DLG_LIST,       // a list box
    DLG_SPIN,       // a spin (up-down) control
};

// Style flags of a table row.
constexpr uint32_t DLG_GROUPSTART = 0x1;  // starts a new group of radio buttons (the first row)
constexpr uint32_t DLG_DISABLED = 0x2;
constexpr uint32_t DLG_HIDDEN = 0x4;
constexpr uint32_t DLG_READONLY = 0x8;    // edit
constexpr uint32_t DLG_NUMBER = 0x10;     // edit: digits only
constexpr uint32_t DLG_SORT = 0x20;       // combo, list: items kept in alphabetical order
constexpr uint32_t DLG_MULTILINE = 0x40;  // edit: several lines
constexpr uint32_t DLG_HORZ = 0x80;       // spin: left and right arrows
constexpr uint32_t DLG_RIGHT = 0x100;     // static: text aligned right
constexpr uint32_t DLG_CENTER = 0x200;    // static: text centred
constexpr uint32_t DLG_BORDER = 0x400;    // frame: a sunken border

struct DLG_ITEM {
    int id;
    DLG_KIND kind;
    const wchar_t* text;
    int x, y, cx, cy;  // pixels in the dialog's client area
    uint32_t style = 0;
};

struct DLG_TEMPLATE {
    int id;  // the dialog's resource number (for drivers and messages)
    const wchar_t* title;
    int cx, cy;  // client size in pixels
    std::span<const DLG_ITEM> items;
    bool visible = false;  // a modeless dialog shows itself when created
};

class CDataExchange;

class CDialog : public CWnd {
public:
    explicit CDialog(const DLG_TEMPLATE& layout, CWnd* parent = nullptr);
    ~CDialog() override;

    const DLG_TEMPLATE& Template() const;

    // Modal run; the result given to EndDialog, or -1.
    virtual INT_PTR DoModal();
    // Modeless: makes the window and its controls and runs OnInitDialog. FALSE on failure.
    virtual BOOL Create(CWnd* parent = nullptr);
    virtual BOOL DestroyWindow();
    // Ends a modal run with `result` (a modeless dialog is hidden and keeps the result).
    void EndDialog(int result);
    bool IsModal() const;
    int GetResult() const;  // the last EndDialog result (0 before)

    // Controls by id (the first of the id); null when there is none or the dialog is closed.
    CWnd* GetDlgItem(int id) const;
    template <class T>
    T* GetControl(int id) const {
        return dynamic_cast<T*>(GetDlgItem(id));
    }
    void SetDlgItemText(int id, const wchar_t* text);
    CString GetDlgItemText(int id) const;
    void SetDlgItemInt(int id, int value);
    // The number in a control's text; `ok` (when given) says whether it was one.
    int GetDlgItemInt(int id, BOOL* ok = nullptr) const;
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;
    // Checks `id` and unchecks the other buttons from `first` to `last`.
    void CheckRadioButton(int first, int last, int id);
    int GetCheckedRadioButton(int first, int last) const;  // 0 when none
    // A control's rectangle in the dialog's client coordinates (empty when there is none).
    CRect GetItemRect(int id) const;

    // Controls to fields (TRUE) or fields to controls (FALSE) through DoDataExchange. FALSE when
    // a field refused its control's text (the user was told; the control has the focus).
    BOOL UpdateData(BOOL save = TRUE);

    // Message box owned by the dialog (platform/mfc/msgbox.h).
    int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = 0);

    // Timers: OnTimer(id) every `elapse` milliseconds until KillTimer. The id, 0 on failure.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse);
    BOOL KillTimer(UINT_PTR id);

    // Handlers of control notifications: `handler` runs when control `id` sends `code`.
    void Bind(int id, UINT code, std::function<void()> handler);
    void BindClick(int id, std::function<void()> handler) {
        Bind(id, BN_CLICKED, std::move(handler));
    }
    // Spin arrows: `handler` (position, proposed step) returns non-zero to refuse the step.
    void BindDeltaPos(int id, std::function<LRESULT(int pos, int delta)> handler);

    // Called by the layer; public so that drivers and derived classes can send notifications.
    // The default runs the bound handler, else IDOK/IDCANCEL clicks run OnOK/OnCancel. TRUE when
    // something handled it.
    virtual BOOL OnCommand(int id, UINT code);
    // Spin notification: TRUE when the step was refused.
    BOOL OnDeltaPos(int id, int pos, int delta);

    // Events.
    virtual BOOL OnInitDialog();  // controls exist; default UpdateData(FALSE), TRUE
    virtual void OnOK();          // default: UpdateData(TRUE) and EndDialog(IDOK) when it worked
    virtual void OnCancel();      // default: EndDialog(IDCANCEL)
    virtual void DoDataExchange(CDataExchange* dx);
    virtual void OnPaint();  // paint with a CPaintDC over this dialog
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonUp(UINT flags, CPoint point);
    virtual void OnTimer(UINT_PTR id);
    virtual BOOL OnHelpInfo();     // F1; default FALSE (nothing done)
    virtual void OnDestroy();      // before the window goes
    virtual void PostNcDestroy();  // after it went (a modeless owner may delete itself here)

    // A picture of the dialog as shown (its client area, children included).
    CBitmap Screenshot();

    struct DialogImpl;
    DialogImpl* dialog_impl() const { return d_.get(); }

private:
    bool build(CWnd* parent);
    void destroy_widgets(bool now);
    std::unique_ptr<DialogImpl> d_;
};

// Paints a window while it handles OnPaint; a context made at any other time draws nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
};

// --- Data exchange
// --------------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;  // controls to fields
    bool failed = false;
    // Marks the exchange as failed at control `id` (focus goes there).
    void Fail(int id);
};

// Text of an edit, static, button or editable combo, and numbers in it. A text that is not a
// number stops the exchange with "Please enter a number." (or an integer).
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, int16_t& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
// Check box state (BST_*); index of the checked radio button of the group starting at `id`
// (-1 none).
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);
// Combo box and list box choice by index, by text (the text of an editable combo, or the item
// beginning with the text).
void DDX_CBIndex(CDataExchange* dx, int id, int& value);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& value);
void DDX_LBString(CDataExchange* dx, int id, CString& value);
// Attaches `control` to control `id` (once; later exchanges do nothing).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// --- The program's side
// ----------------------------------------------------------------------------

// True when windows can be made (a window system, or the offscreen platform where there is
// none); false when the program runs another kind of Qt application.
bool bCanMakeWindows_MFC();
// True when a user can see and answer dialogs (a display that is not the offscreen platform).
bool bHaveDisplay_MFC();
// Runs the window system's event loop until no modeless dialog is shown.
void RunModeless_MFC();
// The desktop's work area (the primary screen without task bars), screen pixels: the parent of
// a dialog made without one.
void GetDesktopRect_MFC(CRect* r);

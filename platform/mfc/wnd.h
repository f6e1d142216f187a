// Windows and controls of the module's dialogs.
//
// A CWnd stands for a window: a dialog (platform/mfc/dialog.h) or one of its controls, found by
// its numeric id (CDialog::GetDlgItem). The control classes add what their kind offers: CButton
// (push buttons, check boxes, radio buttons), CEdit, CComboBox, CListBox, CSpinButtonCtrl,
// CStatic (labels, group boxes, picture areas). Several CWnd objects may stand for the same
// control (the dialog's own and one attached with DDX_Control); they share its state. Once the
// window is destroyed every call does nothing and returns the empty result.
//
// Coordinates are pixels. A control's window rectangle is in screen coordinates, its client
// rectangle starts at (0, 0); ScreenToClient turns screen coordinates into those of a window.
// Text at the controls is wide text (CString); see cstring.h for UTF-8.
#pragma once

#include "platform/dc/gdi.h"
#include "platform/mfc/cstring.h"

#include <cstdint>
#include <memory>

typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;

// Command ids and dialog results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDC_STATIC = -1;  // labels and boxes nobody addresses

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// Check states of buttons.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

// Results of list operations.
constexpr int CB_ERR = -1;
constexpr int LB_ERR = -1;

// Mouse and key state of mouse events.
constexpr UINT MK_LBUTTON = 0x1;
constexpr UINT MK_RBUTTON = 0x2;
constexpr UINT MK_SHIFT = 0x4;
constexpr UINT MK_CONTROL = 0x8;
constexpr UINT MK_MBUTTON = 0x10;

// Notifications a control sends to its dialog (CDialog::Bind, CDialog::OnCommand).
constexpr UINT BN_CLICKED = 0;       // button, check box or radio button clicked
constexpr UINT EN_SETFOCUS = 0x100;  // edit
constexpr UINT EN_KILLFOCUS = 0x200;
constexpr UINT EN_CHANGE = 0x300;  // text changed (by the user or the program)
constexpr UINT CBN_SELCHANGE = 1;  // combo box: the user chose an item
constexpr UINT CBN_DBLCLK = 2;
constexpr UINT CBN_SETFOCUS = 3;
constexpr UINT CBN_KILLFOCUS = 4;
constexpr UINT CBN_EDITCHANGE = 5;  // the user edited the text (after it is shown)
constexpr UINT CBN_EDITUPDATE = 6;  // the user edited the text (before it is shown)
constexpr UINT CBN_DROPDOWN = 7;    // the list is about to open
constexpr UINT CBN_CLOSEUP = 8;
constexpr UINT CBN_SELENDOK = 9;   // the user's choice is final
constexpr UINT LBN_SELCHANGE = 1;  // list box: the user chose an item
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT UDN_DELTAPOS = 0x10000;  // spin: an arrow was pressed (see CDialog::BindDeltaPos)

class CDialog;

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // True while the window exists.
    bool IsWindow() const;
    int GetDlgCtrlID() const;

    void SetWindowText(const wchar_t* text);
    CString GetWindowText() const;
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    int GetWindowTextLength() const { return GetWindowText().GetLength(); }

    // Previous state: non-zero when the window was disabled (EnableWindow), visible (ShowWindow).
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    // Visible on the screen: shown itself and every window it lies in.
    BOOL IsWindowVisible() const;

    // A control's position is in its dialog's client coordinates; a dialog's on the screen
    // (its outer rectangle).
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const CRect& r, BOOL repaint = TRUE) {
        MoveWindow(r.left, r.top, r.Width(), r.Height(), repaint);
    }
    void GetWindowRect(CRect* r) const;
    void GetClientRect(CRect* r) const;
    void ScreenToClient(CRect* r) const;
    void ScreenToClient(CPoint* p) const;
    void ClientToScreen(CRect* r) const;
    void ClientToScreen(CPoint* p) const;

    // Asks for a repaint (of `r` in client coordinates); UpdateWindow repaints now.
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const CRect* r, BOOL erase = TRUE);
    void UpdateWindow();
    void SetFocus();

    struct Impl;
    Impl* impl() const { return impl_.get(); }

protected:
    std::unique_ptr<Impl> impl_;
};

// Labels, group boxes and picture areas.
class CStatic : public CWnd {};

class CButton : public CWnd {
public:
    int GetCheck() const;  // BST_*
    void SetCheck(int check);
};

class CEdit : public CWnd {
public:
    // Selects characters first..last-1 (0, -1: all; -1: none, the caret at the end).
    void SetSel(int first, int last);
    void ReplaceSel(const wchar_t* text);
    void SetLimitText(int count);
    void SetReadOnly(BOOL read_only = TRUE);
    // Shows the end of a text longer than the field.
    void ScrollToEnd();
};

// The items of combo boxes and list boxes: wide texts with a number each (SetItemData).
// Searches ignore the case of ASCII letters. A program's choice (SetCurSel) is not notified.
class CListItems : public CWnd {
public:
    // Adds an item (at its place in a sorted list, else at the end); its index, or -1.
    int AddString(const wchar_t* text);
    int InsertString(int index, const wchar_t* text);  // -1: at the end
    int DeleteString(int index);                       // number of items left, or -1
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;     // -1 when nothing is chosen
    int SetCurSel(int index);  // -1 clears the choice; the index, or -1
    // The first item after `start` (-1: from the first) that begins with / equals `text`,
    // searching on from the top; -1 when there is none.
    int FindString(int start, const wchar_t* text) const;
    int FindStringExact(int start, const wchar_t* text) const;
    int SelectString(int start, const wchar_t* text);
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;

protected:
    int ItemText(int index, CString& text) const;  // its length, or -1
};

// Combo boxes: a drop-down list, editable or not, sorted or not (dialog table style).
class CComboBox : public CListItems {
public:
    int GetLBText(int index, CString& text) const { return ItemText(index, text); }
    int GetLBTextLen(int index) const {
        CString t;
        return ItemText(index, t);
    }
};

// List boxes: the same items in a list that is always open.
class CListBox : public CListItems {
public:
    int GetText(int index, CString& text) const { return ItemText(index, text); }
    int GetTextLen(int index) const {
        CString t;
        return ItemText(index, t);
    }
};

// Spin (up-down) controls: two arrows and a position within a range. The range runs from
// `lower` to `upper` (100 to 0 until set, so the up arrow lowers the position). Pressing the
// up (or right) arrow proposes a step of one towards `upper`, the other arrow one towards
// `lower`; the dialog hears it as UDN_DELTAPOS and may refuse it.
class CSpinButtonCtrl : public CWnd {
public:
    void SetRange(int lower, int upper);
    void SetRange32(int lower, int upper) { SetRange(lower, upper); }
    void GetRange(int& lower, int& upper) const;
    int SetPos(int pos);  // the previous position
    int GetPos() const;
};

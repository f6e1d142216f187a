// Message boxes, and whether a user is there to answer them.
//
// A question is put to the user only in an interactive run with a display; otherwise the box is
// answered at once with the choice that continues, its default button (the first unless
// MB_DEFBUTTON2 or MB_DEFBUTTON3 says otherwise): OK, Yes, Abort or Retry. Every box is logged
// with its answer (platform/mfc/drive.h reads the log).
// Whether the run is interactive is platform/interaction.h's: every script entry point sets it
// from its script context.
#pragma once

#include "platform/interaction.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/wnd.h"

// Buttons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;

// Shows `text` with `caption` (the program's name when null) and the buttons of `type`; the
// button chosen (IDOK, IDCANCEL, IDYES, IDNO, ...). `owner` may be null.
int MessageBox_MFC(CWnd* owner, const wchar_t* text, const wchar_t* caption, UINT type);
inline int AfxMessageBox(const wchar_t* text, UINT type = MB_OK) {
    return MessageBox_MFC(nullptr, text, nullptr, type);
}
// The answer a box of `type` gets when nobody can answer it.
int ContinuingAnswer_MFC(UINT type);

// Data exchange between controls and the fields of a dialog.
#include "platform/mfc/mfc_qt.h"
#include "platform/mfc/msgbox.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Null when the exchange, its dialog or the control is absent. The exchange functions then return
// and leave the field as it was.
CWnd* item(CDataExchange* dx, int id) {
    return dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
}

void refuse(CDataExchange* dx, int id, const wchar_t* message) {
    // The message comes first: Fail moves the focus to the control, which is wanted once the box
    // is gone.
    dx->m_pDlgWnd->MessageBox(message, nullptr, MB_OK | MB_ICONWARNING);
    dx->Fail(id);
}

// The whole (blank-trimmed) text as an integer in [lo, hi].
bool parse_integer(const CString& text, long lo, long hi, long& out) {
    // Trims a copy, as Trim changes the string it is called on.
    const std::string t = CString(text).Trim().ToUtf8();
    if (t.empty()) return false;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // A character left at `end` means the text is not wholly a number, as in "12x". `out` is
    // written only on success.
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parse_double(const CString& text, double& out) {
    const std::string t = CString(text).Trim().ToUtf8();
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // "1e999" becomes infinity, and strtod also reads "inf" and "nan"; the finite check refuses
    // them.
    if (*end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

template <class T>
void exchange_integer(CDataExchange* dx, int id, T& value, long lo, long hi,
                      const wchar_t* message) {
    // With m_bSaveAndValidate set the control's text goes to the field, otherwise the field goes
    // to the control. On refused text the field keeps its old value.
    CWnd* c = item(dx, id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        CString t;
        t.Format(L"%ld", static_cast<long>(value));
        c->SetWindowText(t);
        return;
    }
    long v = 0;
    if (!parse_integer(c->GetWindowText(), lo, hi, v)) return refuse(dx, id, message);
    // [lo, hi] is the range of T in the overloads below, so the cast loses nothing: "40000" for an
    // int16_t has been refused already.
    value = static_cast<T>(v);
}

// The radio buttons of the group that starts at control `id`, in table order.
std::vector<CButton*> radio_group(CDialog* dialog, int id) {
    std::vector<CButton*> out;
    CWnd* first = dialog->GetDlgItem(id);
    mfc::ControlInfo* info = first ? mfc::info_of(mfc::widget_of(*first)) : nullptr;
    if (!info) return out;
    // Buttons are matched by group number among the dialog's direct children, and the order of the
    // children sets the index DDX_Radio stores. Changing that order changes the meaning of stored
    // values.
    for (QObject* o : mfc::widget_of(*dialog)->children()) {
        mfc::ControlInfo* i = mfc::info_of(qobject_cast<QWidget*>(o));
        if (i && i->kind == DLG_RADIO && i->radio_group == info->radio_group)
            out.push_back(dialog->GetControl<CButton>(i->id));
    }
    return out;
}

}  // namespace

void CDataExchange::Fail(int id) {
    // Set even when the control does not exist, so the exchange counts as failed with or without a
    // place for the focus.
    failed = true;
    if (CWnd* c = item(this, id)) c->SetFocus();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    CWnd* c = item(dx, id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = c->GetWindowText();
    else
        c->SetWindowText(value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    exchange_integer(dx, id, value, INT32_MIN, INT32_MAX, L"Please enter an integer.");
}

void DDX_Text(CDataExchange* dx, int id, int16_t& value) {
    exchange_integer(dx, id, value, INT16_MIN, INT16_MAX,
                     L"Please enter an integer between -32768 and 32767.");
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    CWnd* c = item(dx, id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        CString t;
        // 15 significant digits show 0.1 as "0.1", where 17 would show 0.10000000000000001. Digits
        // beyond the fifteenth do not survive a trip through the control.
        t.Format(L"%.15g", value);
        c->SetWindowText(t);
        return;
    }
    double v = 0;
    if (!parse_double(c->GetWindowText(), v)) return refuse(dx, id, L"Please enter a number.");
    value = v;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    auto* b = dx ? dx->m_pDlgWnd->GetControl<CButton>(id) : nullptr;
    if (!b) return;
    if (dx->m_bSaveAndValidate)
        value = b->GetCheck();
    else
        b->SetCheck(value);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    if (!dx) return;
    std::vector<CButton*> group = radio_group(dx->m_pDlgWnd, id);
    if (dx->m_bSaveAndValidate) {
        // -1 stands when no button of the group is checked, and also when the group is empty.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i]->GetCheck() == BST_CHECKED) value = static_cast<int>(i);
        return;
    }
    // Each button is set, not just the chosen one, so a value of -1 or one beyond the group clears
    // them all.
    for (size_t i = 0; i < group.size(); ++i)
        group[i]->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value) {
    auto* c = dx ? dx->m_pDlgWnd->GetControl<CComboBox>(id) : nullptr;
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = c->GetCurSel();
    else
        c->SetCurSel(value);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    auto* c = dx ? dx->m_pDlgWnd->GetControl<CComboBox>(id) : nullptr;
    if (!c) return;
    if (dx->m_bSaveAndValidate) {
        // Takes the text and not an index, so what was typed into an editable combo is kept
        // although no item matches it.
        value = c->GetWindowText();
        return;
    }
    // An empty value chooses nothing; another the first item beginning with it, or (an
    // editable combo) stands as typed text.
    const int found = value.IsEmpty() ? CB_ERR : c->FindString(-1, value);
    if (found != CB_ERR)
        c->SetCurSel(found);
    else if (value.IsEmpty())
        c->SetCurSel(-1);
    else
        c->SetWindowText(value);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& value) {
    auto* l = dx ? dx->m_pDlgWnd->GetControl<CListBox>(id) : nullptr;
    if (!l) return;
    if (dx->m_bSaveAndValidate)
        value = l->GetCurSel();
    else
        l->SetCurSel(value);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
    auto* l = dx ? dx->m_pDlgWnd->GetControl<CListBox>(id) : nullptr;
    if (!l) return;
    if (dx->m_bSaveAndValidate) {
        // Without a selection there is no item to read, so the field is emptied and does not keep
        // its earlier text.
        const int i = l->GetCurSel();
        if (i == LB_ERR)
            value.Empty();
        else
            l->GetText(i, value);
        return;
    }
    if (value.IsEmpty())
        l->SetCurSel(-1);
    else
        l->SelectString(-1, value);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    CWnd* c = item(dx, id);
    // Works the same in both directions and only once: a control object that already has its
    // window is left alone when the exchange runs again.
    if (!c || control.IsWindow()) return;
    control.impl()->widget = mfc::widget_of(*c);  // cleared by itself when the window goes
}

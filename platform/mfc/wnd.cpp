// Windows and controls over Qt widgets: text, state, geometry and the item lists of combo and
// list boxes, with the notifications a user's actions send.
#include "platform/mfc/mfc_qt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace mfc {

// Null text becomes an empty string, so callers may pass it on unchecked.
QString to_qt(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }
CString from_qt(const QString& text) { return CString(text.toStdWString()); }

// A cross-cast between two unrelated bases: the layer's control widgets derive from both a Qt
// widget and ControlInfo. It gives null for a widget without a record, such as a DialogWindow.
ControlInfo* info_of(QWidget* w) { return w ? dynamic_cast<ControlInfo*>(w) : nullptr; }

// The QPointer turns null by itself once the widget is deleted. The kDestroyed property covers the
// time before that, when a destroyed dialog's widgets still exist but must no longer be used.
QWidget* widget_of(const CWnd& wnd) {
    QWidget* w = wnd.impl() ? wnd.impl()->widget.data() : nullptr;
    return w && !w->property(kDestroyed).toBool() ? w : nullptr;
}

void ControlInfo::notify(UINT code) const {
    // The handler runs inside this call, before notify returns. Nothing is sent while the layer
    // holds the control quiet, or while the control has no dialog.
    if (quiet == 0 && dialog) dialog->OnCommand(id, code);
}

SpinBox::SpinBox(QWidget* parent, bool horizontal) : QWidget(parent) {
    up_button = new QToolButton(this);
    down_button = new QToolButton(this);
    up_button->setArrowType(horizontal ? Qt::RightArrow : Qt::UpArrow);
    down_button->setArrowType(horizontal ? Qt::LeftArrow : Qt::DownArrow);
    for (QToolButton* b : {up_button, down_button}) {
        // With auto-repeat Qt emits clicked again and again while the arrow is held, and each one
        // is a full press.
        b->setAutoRepeat(true);
        // The arrows take no focus, so clicking one does not make an edit lose it and send
        // EN_KILLFOCUS.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The first widget added is leftmost or topmost: a horizontal control shows down then up, a
    // vertical one up then down.
    layout->addWidget(horizontal ? down_button : up_button);
    layout->addWidget(horizontal ? up_button : down_button);
    QObject::connect(up_button, &QToolButton::clicked, this, [this] { press(true); });
    QObject::connect(down_button, &QToolButton::clicked, this, [this] { press(false); });
}

// "Up" means towards `upper`, which may be the smaller number. With the default range, lower 100
// and upper 0, pressing up at 50 proposes a delta of -1 and gives 49.
void SpinBox::press(bool up) {
    const int towards_upper = upper >= lower ? 1 : -1;
    const int delta = up ? towards_upper : -towards_upper;
    // The dialog is asked before pos changes and still sees the old value; a true result refuses
    // the step. It is asked at the end of the range too, where the clamp below then keeps pos in
    // place.
    if (dialog && dialog->OnDeltaPos(id, pos, delta)) return;
    pos = std::clamp(pos + delta, std::min(lower, upper), std::max(lower, upper));
}

}  // namespace mfc

using mfc::info_of;
using mfc::to_qt;

namespace {

// The layer's own change of a control: no notification goes out while it lasts.
struct Quiet {
    // A count rather than a flag, so that guards can nest. It sits in the widget's record and so
    // holds for every CWnd standing for the control. The widget must outlive the guard, which
    // keeps a plain pointer.
    mfc::ControlInfo* info;
    explicit Quiet(QWidget* w) : info(info_of(w)) {
        if (info) ++info->quiet;
    }
    ~Quiet() {
        if (info) --info->quiet;
    }
};

DLG_KIND kind_of(QWidget* w) {
    mfc::ControlInfo* i = info_of(w);
    return i ? i->kind : DLG_STATIC;
}

}  // namespace

// --- CWnd ---------------------------------------------------------------------------------------

CWnd::CWnd() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs Impl to be complete. Impl holds only a
// QPointer, which does not own, so the widget is not deleted with its CWnd.
CWnd::~CWnd() = default;

bool CWnd::IsWindow() const { return mfc::widget_of(*this) != nullptr; }

// The id comes from the widget's record; 0 means no widget or one without a record, as with a
// dialog itself.
int CWnd::GetDlgCtrlID() const {
    mfc::ControlInfo* i = info_of(mfc::widget_of(*this));
    return i ? i->id : 0;
}

void CWnd::SetWindowText(const wchar_t* text) {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return;
    const QString t = to_qt(text);
    // The dialog must be tested before the switch: it has no ControlInfo, so kind_of would report
    // DLG_STATIC and the cast to QLabel would be wrong.
    if (auto* d = dynamic_cast<mfc::DialogWindow*>(w)) return d->setWindowTitle(t);
    // The record's kind decides which static_cast is valid, so it must match the widget's real
    // class. No Quiet is held, unlike in the item functions, so notifications caused by the change
    // are not held back.
    switch (kind_of(w)) {
    case DLG_STATIC: return static_cast<QLabel*>(w)->setText(t);
    case DLG_GROUP: return static_cast<QGroupBox*>(w)->setTitle(t);
    case DLG_BUTTON:
    case DLG_DEFBUTTON:
    case DLG_CHECK:
    case DLG_RADIO: return static_cast<QAbstractButton*>(w)->setText(t);
    case DLG_EDIT:
        // DLG_EDIT stands for two classes, multi-line QPlainTextEdit and single-line QLineEdit, so
        // the class is tested before the cast.
        if (auto* m = dynamic_cast<QPlainTextEdit*>(w)) return m->setPlainText(t);
        return static_cast<QLineEdit*>(w)->setText(t);
    case DLG_COMBOEDIT: return static_cast<QComboBox*>(w)->setEditText(t);
    default: w->setAccessibleName(t); return;  // frames, spins, lists keep it unshown
    }
}

CString CWnd::GetWindowText() const {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return {};
    if (auto* d = dynamic_cast<mfc::DialogWindow*>(w)) return mfc::from_qt(d->windowTitle());
    // Combo boxes give the current item's or the typed text, and lists give nothing. Kinds left to
    // the default give back the accessible name that SetWindowText stored.
    switch (kind_of(w)) {
    case DLG_STATIC: return mfc::from_qt(static_cast<QLabel*>(w)->text());
    case DLG_GROUP: return mfc::from_qt(static_cast<QGroupBox*>(w)->title());
    case DLG_BUTTON:
    case DLG_DEFBUTTON:
    case DLG_CHECK:
    case DLG_RADIO: return mfc::from_qt(static_cast<QAbstractButton*>(w)->text());
    case DLG_EDIT:
        if (auto* m = dynamic_cast<QPlainTextEdit*>(w)) return mfc::from_qt(m->toPlainText());
        return mfc::from_qt(static_cast<QLineEdit*>(w)->text());
    case DLG_COMBO:
    case DLG_COMBOEDIT: return mfc::from_qt(static_cast<QComboBox*>(w)->currentText());
    case DLG_LIST: return {};
    default: return mfc::from_qt(w->accessibleName());
    }
}

BOOL CWnd::EnableWindow(BOOL enable) {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return FALSE;
    // The result is the earlier state, nonzero when the window was disabled, so it is read before
    // the change. isEnabled is also false while a parent is disabled.
    const BOOL was_disabled = !w->isEnabled();
    w->setEnabled(enable != 0);
    return was_disabled;
}

BOOL CWnd::IsWindowEnabled() const {
    QWidget* w = mfc::widget_of(*this);
    return w && w->isEnabled();
}

BOOL CWnd::ShowWindow(int command) {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return FALSE;
    // Reports the widget's own shown flag from before the change. Every command other than SW_HIDE
    // simply shows the widget.
    const BOOL was = !w->isHidden();
    w->setVisible(command != SW_HIDE);
    return was;
}

// Unlike the flag ShowWindow returns, isVisible also requires the parents to be visible: a shown
// control in a dialog not on the screen gives FALSE.
BOOL CWnd::IsWindowVisible() const {
    QWidget* w = mfc::widget_of(*this);
    return w && w->isVisible();
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return;
    if (w->isWindow()) {
        // The outer rectangle: the client area is what the window frame leaves of it.
        const QRect frame = w->frameGeometry(), inner = w->geometry();
        // With an outer frame of 416 by 439 around a client area of 400 by 400, a requested width
        // of 300 leaves 300 - 16 = 284 for the client. At least 1 pixel is kept.
        const int cx = std::max(1, width - (frame.width() - inner.width()));
        const int cy = std::max(1, height - (frame.height() - inner.height()));
        // A fixed size also keeps the user from resizing the window. move places the outer frame's
        // corner, matching the outer size asked for.
        w->setFixedSize(cx, cy);
        w->move(x, y);
    } else {
        // A child has no frame, and its position is relative to its parent. Negative sizes become
        // 0.
        w->setGeometry(x, y, std::max(0, width), std::max(0, height));
    }
    if (repaint) w->update();
}

void CWnd::GetWindowRect(CRect* r) const {
    QWidget* w = mfc::widget_of(*this);
    if (!r) return;
    if (!w) {
        *r = CRect();
        return;
    }
    // A child's own geometry is relative to its parent, so its corner is mapped to the screen.
    // Right and bottom are exclusive: left 10 and width 100 give 110, where QRect::right() would
    // say 109.
    const QRect g =
        w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    *r = CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

// The client area starts at (0, 0) and leaves out the window frame; without a widget the result is
// a default CRect.
void CWnd::GetClientRect(CRect* r) const {
    QWidget* w = mfc::widget_of(*this);
    if (r) *r = w ? CRect(0, 0, w->width(), w->height()) : CRect();
}

void CWnd::ScreenToClient(CPoint* p) const {
    QWidget* w = mfc::widget_of(*this);
    // Without a widget the point stays as it was, so the caller goes on with screen coordinates.
    if (!w || !p) return;
    const QPoint q = w->mapFromGlobal(QPoint(p->x, p->y));
    *p = CPoint(q.x(), q.y());
}

// Both corners go through the point version, which shifts them equally and so keeps the size.
void CWnd::ScreenToClient(CRect* r) const {
    if (!r) return;
    CPoint a = r->TopLeft(), b = r->BottomRight();
    ScreenToClient(&a);
    ScreenToClient(&b);
    *r = CRect(a.x, a.y, b.x, b.y);
}

void CWnd::ClientToScreen(CPoint* p) const {
    QWidget* w = mfc::widget_of(*this);
    if (!w || !p) return;
    const QPoint q = w->mapToGlobal(QPoint(p->x, p->y));
    *p = CPoint(q.x(), q.y());
}

void CWnd::ClientToScreen(CRect* r) const {
    if (!r) return;
    CPoint a = r->TopLeft(), b = r->BottomRight();
    ClientToScreen(&a);
    ClientToScreen(&b);
    *r = CRect(a.x, a.y, b.x, b.y);
}

// update only queues a paint, and Qt merges several requests into one. The BOOL is not used.
void CWnd::Invalidate(BOOL) {
    if (QWidget* w = mfc::widget_of(*this)) w->update();
}

void CWnd::InvalidateRect(const CRect* r, BOOL) {
    QWidget* w = mfc::widget_of(*this);
    if (!w) return;
    // A null rectangle means the whole widget.
    if (r)
        w->update(QRect(r->left, r->top, r->Width(), r->Height()));
    else
        w->update();
}

void CWnd::UpdateWindow() {
    // repaint paints before returning, where Invalidate waits for the event loop.
    if (QWidget* w = mfc::widget_of(*this)) w->repaint();
}

void CWnd::SetFocus() {
    // When the focus really moves, the controls' focus handlers run, so the set-focus and
    // kill-focus codes go out as they would for a user.
    if (QWidget* w = mfc::widget_of(*this)) w->setFocus(Qt::OtherFocusReason);
}

// --- Buttons, edits, spins
// ------------------------------------------------------------------------

int CButton::GetCheck() const {
    auto* b = dynamic_cast<QAbstractButton*>(mfc::widget_of(*this));
    if (!b) return BST_UNCHECKED;
    // The third state is tested first because Qt's isChecked is also true for a partially checked
    // box, which would then read as BST_CHECKED.
    if (auto* c = dynamic_cast<QCheckBox*>(b); c && c->checkState() == Qt::PartiallyChecked)
        return BST_INDETERMINATE;
    return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
    auto* b = dynamic_cast<QAbstractButton*>(mfc::widget_of(*this));
    // A plain push button is not checkable and is left alone.
    if (!b || !b->isCheckable()) return;
    Quiet q(b);
    if (auto* c = dynamic_cast<QCheckBox*>(b); c && check == BST_INDETERMINATE) {
        // The third state belongs to a tristate check box, so the box is made one before the state
        // is set.
        c->setTristate(true);
        c->setCheckState(Qt::PartiallyChecked);
        return;
    }
    b->setChecked(check == BST_CHECKED);
}

void CEdit::SetSel(int first, int last) {
    auto* e = dynamic_cast<QLineEdit*>(mfc::widget_of(*this));
    if (!e) return;
    // A negative start removes the selection and puts the cursor at the end of the text.
    if (first < 0) return e->deselect(), e->end(false);
    const int end = last < 0 ? int(e->text().size()) : last;
    // Qt takes a start and a length: SetSel(2, 5) selects 3 characters. A negative `last` reaches
    // to the end of the text, and one before `first` gives length 0.
    e->setSelection(first, std::max(0, end - first));
}

void CEdit::ReplaceSel(const wchar_t* text) {
    // insert replaces the selected text, or inserts at the cursor when nothing is selected.
    if (auto* e = dynamic_cast<QLineEdit*>(mfc::widget_of(*this))) e->insert(to_qt(text));
}

// Zero or less restores Qt's default maximum, 32767. Text already longer than the new limit is cut
// to it.
void CEdit::SetLimitText(int count) {
    if (auto* e = dynamic_cast<QLineEdit*>(mfc::widget_of(*this)))
        e->setMaxLength(count > 0 ? count : 32767);
}

void CEdit::SetReadOnly(BOOL read_only) {
    QWidget* w = mfc::widget_of(*this);
    if (auto* e = dynamic_cast<QLineEdit*>(w))
        e->setReadOnly(read_only != 0);
    else if (auto* m = dynamic_cast<QPlainTextEdit*>(w))
        m->setReadOnly(read_only != 0);
}

void CEdit::ScrollToEnd() {
    if (auto* e = dynamic_cast<QLineEdit*>(mfc::widget_of(*this))) e->end(false);
}

void CSpinButtonCtrl::SetRange(int lower, int upper) {
    if (auto* s = dynamic_cast<mfc::SpinBox*>(mfc::widget_of(*this))) {
        s->lower = lower;
        s->upper = upper;
        // std::clamp requires ordered bounds while the range may run backwards, hence min and max.
        // SetRange(100, 0) with pos at 120 gives 100.
        s->pos = std::clamp(s->pos, std::min(lower, upper), std::max(lower, upper));
    }
}

void CSpinButtonCtrl::GetRange(int& lower, int& upper) const {
    auto* s = dynamic_cast<mfc::SpinBox*>(mfc::widget_of(*this));
    lower = s ? s->lower : 0;
    upper = s ? s->upper : 0;
}

int CSpinButtonCtrl::SetPos(int pos) {
    auto* s = dynamic_cast<mfc::SpinBox*>(mfc::widget_of(*this));
    if (!s) return 0;
    const int old = s->pos;
    // The position is set without asking OnDeltaPos, which only press does. A value out of range
    // is clamped, and the earlier position is returned.
    s->pos = std::clamp(pos, std::min(s->lower, s->upper), std::max(s->lower, s->upper));
    return old;
}

int CSpinButtonCtrl::GetPos() const {
    auto* s = dynamic_cast<mfc::SpinBox*>(mfc::widget_of(*this));
    return s ? s->pos : 0;
}

// --- Item lists of combo and list boxes
// --------------------------------------------------------------

namespace {

// The item operations on either kind of list, through a small adapter.
struct Items {
    // At most one of the two pointers is set. The members that read or change items use `list`
    // whenever `combo` is null, so ok() or valid() must hold before they are called.
    QComboBox* combo = nullptr;
    QListWidget* list = nullptr;
    uint32_t style = 0;

    explicit Items(QWidget* w)
        : combo(dynamic_cast<QComboBox*>(w)), list(dynamic_cast<QListWidget*>(w)) {
        if (mfc::ControlInfo* i = info_of(w)) style = i->flags;
    }
    bool ok() const { return combo || list; }
    int count() const { return combo ? combo->count() : list ? list->count() : 0; }
    QString text(int i) const { return combo ? combo->itemText(i) : list->item(i)->text(); }
    void insert(int i, const QString& t) {
        if (combo)
            combo->insertItem(i, t);
        else
            list->insertItem(i, t);
    }
    // takeItem hands the item over to the caller, so it must be deleted here; removeItem frees its
    // own.
    void remove(int i) {
        if (combo)
            combo->removeItem(i);
        else
            delete list->takeItem(i);
    }
    int current() const { return combo ? combo->currentIndex() : list->currentRow(); }
    void set_current(int i) {
        if (combo) {
            combo->setCurrentIndex(i);
        } else {
            list->setCurrentRow(i);
            // In a list widget the current row and the selection are separate, so the highlight is
            // cleared as well.
            if (i < 0) list->clearSelection();
        }
    }
    // Both kinds keep the value under Qt::UserRole, the default role of a combo box's item data.
    // An item never given data reads back as 0.
    void set_data(int i, DWORD_PTR d) {
        const QVariant v = QVariant::fromValue<qulonglong>(d);
        if (combo)
            combo->setItemData(i, v);
        else
            list->item(i)->setData(Qt::UserRole, v);
    }
    DWORD_PTR data(int i) const {
        const QVariant v = combo ? combo->itemData(i) : list->item(i)->data(Qt::UserRole);
        return static_cast<DWORD_PTR>(v.toULongLong());
    }
    // Also false for every index when there is no list at all, as count() is then 0, so functions
    // that test it need no ok().
    bool valid(int i) const { return i >= 0 && i < count(); }
};

int add_string(QWidget* w, const wchar_t* text) {
    Items items(w);
    if (!items.ok()) return CB_ERR;
    // Qt can make the first item put into an empty combo box current; the guard keeps such a side
    // effect from reaching the dialog as a choice.
    Quiet q(w);
    const QString t = to_qt(text);
    int at = items.count();
    // A sorted list takes the text before the first greater item, ignoring case: "beta" added to
    // "Alpha", "Gamma" goes to index 1. Equal texts go after those present. It relies on the
    // existing items being in order.
    if (items.style & DLG_SORT)
        for (int i = 0; i < items.count(); ++i)
            if (QString::compare(t, items.text(i), Qt::CaseInsensitive) < 0) {
                at = i;
                break;
            }
    items.insert(at, t);
    return at;
}

// The index is taken as given, even in a list with DLG_SORT. A negative one appends, one equal to
// the count does too, and a greater one fails.
int insert_string(QWidget* w, int index, const wchar_t* text) {
    Items items(w);
    if (!items.ok() || index > items.count()) return CB_ERR;
    Quiet q(w);
    const int at = index < 0 ? items.count() : index;
    items.insert(at, to_qt(text));
    return at;
}

int delete_string(QWidget* w, int index) {
    Items items(w);
    if (!items.valid(index)) return CB_ERR;
    Quiet q(w);
    items.remove(index);
    // The result is the number of items left, not the index removed.
    return items.count();
}

void reset_content(QWidget* w) {
    Items items(w);
    if (!items.ok()) return;
    Quiet q(w);
    if (items.combo) {
        const bool editable = items.combo->isEditable();
        items.combo->clear();
        // The edit field is emptied along with the items, so typed text does not survive the
        // reset.
        if (editable) items.combo->setEditText(QString());
    } else {
        items.list->clear();
    }
}

int set_cur_sel(QWidget* w, int index) {
    Items items(w);
    if (!items.ok()) return CB_ERR;
    Quiet q(w);
    // An invalid index, -1 included, clears the selection and returns CB_ERR, so that result is
    // also what a deliberate clearing gives.
    if (!items.valid(index)) {
        items.set_current(-1);
        return CB_ERR;
    }
    items.set_current(index);
    return index;
}

// Returns the text's length; on CB_ERR `text` keeps its earlier value.
int item_text(QWidget* w, int index, CString& text) {
    Items items(w);
    if (!items.valid(index)) return CB_ERR;
    text = mfc::from_qt(items.text(index));
    return text.GetLength();
}

int find_string(QWidget* w, int start, const wchar_t* text, bool exact) {
    Items items(w);
    const int n = items.count();
    // The empty list must leave here, before the remainder by n below.
    if (!items.ok() || n == 0) return CB_ERR;
    const QString t = to_qt(text);
    // The search begins after `start` and wraps, trying `start` itself last: with 4 items and
    // start 2 the order is 3, 0, 1, 2. A start out of range, such as -1, begins at item 0.
    const int first = (start >= 0 && start < n) ? start + 1 : 0;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        const QString s = items.text(i);
        if (exact ? QString::compare(s, t, Qt::CaseInsensitive) == 0
                  : s.startsWith(t, Qt::CaseInsensitive))
            return i;
    }
    return CB_ERR;
}

int set_item_data(QWidget* w, int index, DWORD_PTR data) {
    Items items(w);
    if (!items.valid(index)) return CB_ERR;
    items.set_data(index, data);
    return 0;
}

DWORD_PTR item_data(QWidget* w, int index) {
    Items items(w);
    // A bad index gives CB_ERR converted to DWORD_PTR, so callers must compare with that value and
    // not test for a negative one.
    return items.valid(index) ? items.data(index) : DWORD_PTR(CB_ERR);
}

}  // namespace

// The widget is looked up anew on every call, so once it is gone these members report an error, or
// do nothing, through the helpers' checks.
int CListItems::AddString(const wchar_t* t) { return add_string(mfc::widget_of(*this), t); }
int CListItems::InsertString(int i, const wchar_t* t) {
    return insert_string(mfc::widget_of(*this), i, t);
}
int CListItems::DeleteString(int i) { return delete_string(mfc::widget_of(*this), i); }
void CListItems::ResetContent() { reset_content(mfc::widget_of(*this)); }
int CListItems::GetCount() const { return Items(mfc::widget_of(*this)).count(); }
int CListItems::SetCurSel(int i) { return set_cur_sel(mfc::widget_of(*this), i); }
int CListItems::ItemText(int i, CString& t) const { return item_text(mfc::widget_of(*this), i, t); }
int CListItems::SetItemData(int i, DWORD_PTR d) {
    return set_item_data(mfc::widget_of(*this), i, d);
}
DWORD_PTR CListItems::GetItemData(int i) const { return item_data(mfc::widget_of(*this), i); }

int CListItems::GetCurSel() const {
    Items items(mfc::widget_of(*this));
    // Qt's -1 for "no current item" is passed on as it is.
    return items.ok() ? items.current() : CB_ERR;
}

int CListItems::FindString(int s, const wchar_t* t) const {
    return find_string(mfc::widget_of(*this), s, t, false);
}

int CListItems::FindStringExact(int s, const wchar_t* t) const {
    return find_string(mfc::widget_of(*this), s, t, true);
}

// Matches by prefix, as FindString does. When nothing matches, the current selection stays,
// whereas SetCurSel with a bad index would clear it.
int CListItems::SelectString(int s, const wchar_t* t) {
    const int i = FindString(s, t);
    return i == CB_ERR ? CB_ERR : SetCurSel(i);
}

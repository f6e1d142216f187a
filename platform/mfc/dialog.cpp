// Dialogs over QDialog: controls made from the layout table, modal and modeless runs, the
// routing of control notifications and of paint, mouse, key and timer events to the handlers.
#include "platform/dc/dc_qt.h"
#include "platform/mfc/drive.h"
#include "platform/mfc/mfc_qt.h"
#include "platform/mfc/msgbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>

#include <cstdio>

namespace mfc {
namespace {

// Qt reports the buttons held after the event, so a press includes its own button and a release
// does not. Shift and a left press give MK_LBUTTON | MK_SHIFT; letting the button go with Shift
// still down gives MK_SHIFT alone.
UINT mouse_flags(const QMouseEvent* e) {
    UINT f = 0;
    if (e->buttons() & Qt::LeftButton) f |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) f |= MK_RBUTTON;
    if (e->buttons() & Qt::MiddleButton) f |= MK_MBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) f |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

CPoint point_of(const QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    return CPoint(p.x(), p.y());
}

// Labels, boxes and picture areas let the mouse through to the dialog, as the dialog's own
// client area; they are painted by the dialog.
void pass_mouse(QWidget* w) { w->setAttribute(Qt::WA_TransparentForMouseEvents); }

// Fills in the fields that tie a widget to its table row. The Qt parent owns the widget, so nobody
// deletes it singly. Kinds that never join a radio group pass -1 as `group`.
template <class W>
W* control(QWidget* parent, const DLG_ITEM& item, CDialog* dialog, int group) {
    auto* w = new W(parent);
    w->id = item.id;
    w->kind = item.kind;
    w->flags = item.style;
    w->radio_group = group;
    w->dialog = dialog;
    return w;
}

// A radio button clicked: it is checked and the others of its group are not.
void check_in_group(QWidget* parent, ControlInfo* clicked) {
    // Looks at direct children only, which is enough because every control is made with the
    // dialog's window as its parent.
    for (QObject* o : parent->children()) {
        auto* r = dynamic_cast<Control<QRadioButton>*>(o);
        if (r && r->radio_group == clicked->radio_group &&
            static_cast<ControlInfo*>(r) != clicked) {
            // `quiet` is a counter rather than a flag so that such sections can nest; each
            // increment needs its decrement.
            ++r->quiet;
            r->setChecked(false);
            --r->quiet;
        }
    }
}

QWidget* make_button(QWidget* parent, const DLG_ITEM& item, CDialog* dialog, int group) {
    QAbstractButton* b;
    if (item.kind == DLG_CHECK) {
        b = control<Control<QCheckBox>>(parent, item, dialog, group);
    } else if (item.kind == DLG_RADIO) {
        auto* r = control<Control<QRadioButton>>(parent, item, dialog, group);
        // Qt's own exclusivity covers all radio buttons under one parent, which would merge every
        // group of the dialog into one. check_in_group does the work per group instead.
        r->setAutoExclusive(false);
        b = r;
    } else {
        auto* p = control<Control<QPushButton>>(parent, item, dialog, group);
        // Push buttons in a QDialog are auto-default unless told otherwise, and the focused one
        // would then take over as default. keyPressEvent relies on isDefault() naming only the
        // button the table chose.
        p->setAutoDefault(false);
        p->setDefault(item.kind == DLG_DEFBUTTON);
        b = p;
    }
    b->setText(to_qt(item.text));
    ControlInfo* info = info_of(b);
    // clicked comes from the user or from click(), not from setChecked(), so checking a button
    // from code sends no BN_CLICKED.
    QObject::connect(b, &QAbstractButton::clicked, b, [b, info, parent] {
        if (info->kind == DLG_RADIO) {
            ++info->quiet;
            // Without auto-exclusivity, a click on a radio button that is already checked turns it
            // off; this turns it back on.
            b->setChecked(true);
            --info->quiet;
            check_in_group(parent, info);
        }
        // Comes last so that the handler finds the whole group settled.
        info->notify(BN_CLICKED);
    });
    return b;
}

QWidget* make_edit(QWidget* parent, const DLG_ITEM& item, CDialog* dialog) {
    if (item.style & DLG_MULTILINE) {
        auto* m = control<Control<QPlainTextEdit>>(parent, item, dialog, -1);
        m->setPlainText(to_qt(item.text));
        m->setReadOnly(item.style & DLG_READONLY);
        // Connected after the initial text is set, so filling in the table's text sends no
        // EN_CHANGE. Later changes made by code do emit textChanged, just as typing does.
        QObject::connect(m, &QPlainTextEdit::textChanged, m, [m] { m->notify(EN_CHANGE); });
        return m;
    }
    auto* e = control<Control<QLineEdit>>(parent, item, dialog, -1);
    e->setText(to_qt(item.text));
    e->setReadOnly(item.style & DLG_READONLY);
    // The pattern lets the user type digits or leave the field empty, but no sign or spaces. The
    // edit is the validator's parent and frees it.
    if (item.style & DLG_NUMBER)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    QObject::connect(e, &QLineEdit::textChanged, e, [e] { e->notify(EN_CHANGE); });
    return e;
}

QWidget* make_combo(QWidget* parent, const DLG_ITEM& item, CDialog* dialog) {
    auto* c = control<ComboBox>(parent, item, dialog, -1);
    c->setEditable(item.kind == DLG_COMBOEDIT);
    // Otherwise Enter in the text field would add the typed text to the list as a new item.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(12);
    // activated is emitted for a user's choice, even of the item already chosen, and not for
    // setCurrentIndex(). The second notify still uses `c` after a handler has run; this holds when
    // that handler calls DestroyWindow, which leaves the widgets to deleteLater().
    QObject::connect(c, &QComboBox::activated, c, [c] {
        c->notify(CBN_SELCHANGE);
        c->notify(CBN_SELENDOK);
    });
    if (c->lineEdit()) {
        // Typing leaves no item chosen until one is picked again.
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [c](const QString& text) {
            ++c->quiet;
            // Dropping the index also clears the text field, and putting the text back moves the
            // cursor to its end. Typing x in the middle of "abcd" gives "abxcd" with the cursor at
            // 3; without the saved position it would jump to 5.
            const int cursor = c->lineEdit()->cursorPosition();
            c->setCurrentIndex(-1);
            c->setEditText(text);
            c->lineEdit()->setCursorPosition(cursor);
            --c->quiet;
            c->notify(CBN_EDITUPDATE);
            c->notify(CBN_EDITCHANGE);
        });
    }
    return c;
}

QWidget* make_list(QWidget* parent, const DLG_ITEM& item, CDialog* dialog) {
    auto* l = control<Control<QListWidget>>(parent, item, dialog, -1);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(l, &QListWidget::currentRowChanged, l, [l] { l->notify(LBN_SELCHANGE); });
    QObject::connect(l, &QListWidget::itemDoubleClicked, l, [l] { l->notify(LBN_DBLCLK); });
    return l;
}

// Makes the widget for one table row, or returns null for a kind outside the list, in which case
// build() skips the row.
QWidget* make_item(QWidget* parent, const DLG_ITEM& item, CDialog* dialog, int group) {
    switch (item.kind) {
    case DLG_STATIC: {
        auto* l = control<Control<QLabel>>(parent, item, dialog, group);
        l->setText(to_qt(item.text));
        l->setWordWrap(true);
        // DLG_RIGHT wins when a row has both alignment flags.
        const Qt::Alignment h = (item.style & DLG_RIGHT)    ? Qt::AlignRight
                                : (item.style & DLG_CENTER) ? Qt::AlignHCenter
                                                            : Qt::AlignLeft;
        l->setAlignment(h | Qt::AlignTop);
        pass_mouse(l);
        return l;
    }
    case DLG_FRAME: {
        auto* f = control<Control<QFrame>>(parent, item, dialog, group);
        f->setFrameStyle((item.style & DLG_BORDER) ? (QFrame::StyledPanel | QFrame::Sunken)
                                                   : QFrame::NoFrame);
        // A frame shows no text of its own, so the row's text serves as its name for accessibility
        // tools.
        f->setAccessibleName(to_qt(item.text));
        pass_mouse(f);
        return f;
    }
    case DLG_GROUP: {
        auto* g = control<Control<QGroupBox>>(parent, item, dialog, group);
        g->setTitle(to_qt(item.text));
        pass_mouse(g);
        return g;
    }
    case DLG_BUTTON:
    case DLG_DEFBUTTON:
    case DLG_CHECK:
    case DLG_RADIO: return make_button(parent, item, dialog, group);
    case DLG_EDIT: return make_edit(parent, item, dialog);
    case DLG_COMBO:
    case DLG_COMBOEDIT: return make_combo(parent, item, dialog);
    case DLG_LIST: return make_list(parent, item, dialog);
    case DLG_SPIN: {
        // SpinBox takes its orientation in the constructor, so it can't go through control() and
        // its fields are set here by hand.
        auto* s = new SpinBox(parent, item.style & DLG_HORZ);
        s->id = item.id;
        s->kind = item.kind;
        s->flags = item.style;
        s->dialog = dialog;
        return s;
    }
    }
    return nullptr;
}

// The class chosen here decides which GetControl<T> casts succeed, so it has to stay in step with
// make_item. Labels, frames and group boxes fall to CStatic.
std::unique_ptr<CWnd> wrapper_for(DLG_KIND kind) {
    switch (kind) {
    case DLG_BUTTON:
    case DLG_DEFBUTTON:
    case DLG_CHECK:
    case DLG_RADIO: return std::make_unique<CButton>();
    case DLG_EDIT: return std::make_unique<CEdit>();
    case DLG_COMBO:
    case DLG_COMBOEDIT: return std::make_unique<CComboBox>();
    case DLG_LIST: return std::make_unique<CListBox>();
    case DLG_SPIN: return std::make_unique<CSpinButtonCtrl>();
    default: return std::make_unique<CStatic>();
    }
}

}  // namespace

// --- The dialog's window
// ----------------------------------------------------------------------------

DialogWindow::DialogWindow(CDialog* o, QWidget* parent) : QDialog(parent), owner(o) {
    // Without tracking, Qt sends move events only while a button is held, and OnMouseMove would
    // miss plain hovering.
    setMouseTracking(true);
    QFont font("DejaVu Sans");
    // Sized in pixels, like the layout tables, so text keeps its proportion to the control
    // rectangles whatever the screen's DPI. Child controls inherit the font.
    font.setPixelSize(12);
    setFont(font);
}

DialogWindow::~DialogWindow() {
    modeless = false;
    modeless_shown_changed();
}

// Replaces QDialog's immediate close: the request goes through OnCommand, so a bound IDCANCEL
// handler or OnCancel decides whether the dialog ends.
void DialogWindow::reject() {
    if (owner) owner->OnCommand(IDCANCEL, BN_CLICKED);
}

// `painter` is set only while OnPaint runs, and CPaintDC picks it up from there. The base class
// paints first so that the dialog's drawing lies on top.
void DialogWindow::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    if (!owner) return;
    QPainter p(this);
    painter = &p;
    owner->OnPaint();
    painter = nullptr;
}

void DialogWindow::mouseMoveEvent(QMouseEvent* e) {
    if (owner) owner->OnMouseMove(mouse_flags(e), point_of(e));
}

void DialogWindow::mousePressEvent(QMouseEvent* e) {
    if (!owner) return;
    if (e->button() == Qt::LeftButton)
        owner->OnLButtonDown(mouse_flags(e), point_of(e));
    else if (e->button() == Qt::RightButton)
        owner->OnRButtonDown(mouse_flags(e), point_of(e));
}

void DialogWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (!owner) return;
    if (e->button() == Qt::LeftButton)
        owner->OnLButtonUp(mouse_flags(e), point_of(e));
    else if (e->button() == Qt::RightButton)
        owner->OnRButtonUp(mouse_flags(e), point_of(e));
}

// Qt sends a double click in place of the second press, so the handlers see down, up, double
// click, up. A right double click calls no handler.
void DialogWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (owner && e->button() == Qt::LeftButton) owner->OnLButtonDblClk(mouse_flags(e), point_of(e));
}

// Keys arrive here when the focused control has not used them. Escape and Enter must not reach
// QDialog, which has its own actions for them.
void DialogWindow::keyPressEvent(QKeyEvent* e) {
    if (!owner) return;
    switch (e->key()) {
    case Qt::Key_F1: owner->OnHelpInfo(); return;
    case Qt::Key_Escape: owner->OnCommand(IDCANCEL, BN_CLICKED); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The default button, else IDOK, as a click.
        for (QPushButton* b : findChildren<QPushButton*>())
            if (b->isDefault()) {
                // A default button that is disabled or hidden still uses up the key: Enter does
                // nothing then and does not fall through to IDOK. click() takes the same path as a
                // mouse click.
                if (b->isEnabled() && b->isVisible()) b->click();
                return;
            }
        // A dialog with no IDOK control at all still gets the command; only an existing, disabled
        // one blocks it.
        if (CWnd* ok = owner->GetDlgItem(IDOK); !ok || ok->IsWindowEnabled())
            owner->OnCommand(IDOK, BN_CLICKED);
        return;
    }
    default: QDialog::keyPressEvent(e);
    }
}

void DialogWindow::closeEvent(QCloseEvent* e) {
    e->ignore();  // the dialog decides, as for Cancel
    if (owner) owner->OnCommand(IDCANCEL, BN_CLICKED);
}

void DialogWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    modeless_shown_changed();
}

void DialogWindow::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    modeless_shown_changed();
}

}  // namespace mfc

using mfc::DialogWindow;

// --- CDialog
// ------------------------------------------------------------------------------------------

CDialog::CDialog(const DLG_TEMPLATE& layout, CWnd* parent) : d_(std::make_unique<DialogImpl>()) {
    // Only the address is kept, so the template and the item table it spans must outlive the
    // dialog.
    d_->layout = &layout;
    d_->parent = parent;
}

// Calls neither OnDestroy nor PostNcDestroy, since overrides in derived classes are already out of
// reach here. After an earlier DestroyWindow or a finished DoModal there is no window left and
// this does nothing.
CDialog::~CDialog() { destroy_widgets(true); }

const DLG_TEMPLATE& CDialog::Template() const { return *d_->layout; }
bool CDialog::IsModal() const { return d_->modal; }
int CDialog::GetResult() const { return d_->result; }

// Makes the window and one control per table row, without showing it. A window that already exists
// is kept as it is and counts as success.
bool CDialog::build(CWnd* parent) {
    if (d_->window) return true;
    if (!mfc::ensure_application()) {
        std::fprintf(stderr,
                     "The dialog \"%ls\" cannot be shown: this program is not a window "
                     "application.\n",
                     d_->layout->title ? d_->layout->title : L"");
        return false;
    }
    QWidget* parent_widget = parent ? mfc::widget_of(*parent) : nullptr;
    auto* w = new DialogWindow(this, parent_widget ? parent_widget->window() : nullptr);
    w->setWindowTitle(mfc::to_qt(d_->layout->title));
    w->setFixedSize(d_->layout->cx, d_->layout->cy);
    d_->window = w;
    impl_->widget = w;
    int group = -1;
    std::vector<QWidget*> boxes;
    for (size_t row = 0; row < d_->layout->items.size(); ++row) {
        const DLG_ITEM& item = d_->layout->items[row];
        // The row index serves as the group number, unique per group. With DLG_GROUPSTART on rows
        // 1 and 4, radio buttons in rows 1 to 3 get group 1 and later ones group 4; those before
        // any start share -1.
        if (item.style & DLG_GROUPSTART) group = static_cast<int>(row);
        QWidget* c = mfc::make_item(w, item, this, group);
        if (!c) continue;
        c->setGeometry(item.x, item.y, item.cx, item.cy);
        c->setEnabled(!(item.style & DLG_DISABLED));
        c->setVisible(!(item.style & DLG_HIDDEN));
        if (item.kind == DLG_GROUP) boxes.push_back(c);
        auto wrapper = mfc::wrapper_for(item.kind);
        wrapper->impl()->widget = c;
        d_->controls.push_back(std::move(wrapper));
    }
    // Siblings made later lie on top, so a box listed after its controls would otherwise cover
    // them.
    for (QWidget* b : boxes) b->lower();  // boxes lie under the controls they frame
    return true;
}

// Clears the pointers first, so a nested call returns at once and GetDlgItem finds nothing while
// the widgets are being taken down. `now` may be true only when no handler of the window is still
// running.
void CDialog::destroy_widgets(bool now) {
    if (!d_->window) return;
    DialogWindow* w = d_->window;
    d_->window = nullptr;
    impl_->widget = nullptr;
    d_->controls.clear();
    // From now on nothing reaches this dialog: the window and its controls forget it, its timers
    // stop, and every CWnd still standing for them sees them gone.
    w->owner = nullptr;
    for (auto& [id, timer] : w->timers) timer->stop();
    w->setProperty(mfc::kDestroyed, true);
    for (QWidget* c : w->findChildren<QWidget*>()) {
        c->setProperty(mfc::kDestroyed, true);
        if (mfc::ControlInfo* i = mfc::info_of(c)) i->dialog = nullptr;
    }
    w->hide();
    // A handler of the window (a button's click, a timer) may be what destroys it: the widgets
    // then go once that handler has returned.
    if (now)
        delete w;
    else
        w->deleteLater();
}

INT_PTR CDialog::DoModal() {
    if (!build(d_->parent)) return -1;
    d_->modal = true;
    d_->result = 0;
    // Set before OnInitDialog so that EndDialog can be called from it. EndDialog(5) there stores 5
    // and clears `running`; DoModal then skips the event loop and returns 5.
    d_->running = true;
    DialogWindow* w = d_->window;
    OnInitDialog();
    std::function<void(CDialog&)> driver = mfc::dialog_driver();
    if (!driver) driver = mfc::window_picture_driver();
    INT_PTR result;
    if (!d_->running) {
        result = d_->result;  // ended by its own initialisation
    } else if (!driver && !bHaveDisplay_MFC()) {
        std::fprintf(stderr, "The dialog \"%ls\" cannot be shown: there is no display.\n",
                     d_->layout->title ? d_->layout->title : L"");
        result = -1;
    } else {
        if (driver) {
            // Queued before exec() because exec() blocks; the zero delay makes the driver run once
            // the loop has started. With `w` as context, the call is dropped if the window goes
            // first.
            QTimer::singleShot(0, w, [this, driver] {
                driver(*this);
                // A driver that returns without ending the dialog would leave exec() waiting for
                // good.
                if (d_->running) {
                    std::fprintf(stderr,
                                 "The driver left the dialog \"%ls\" open; it is ended "
                                 "with IDABORT.\n",
                                 d_->layout->title ? d_->layout->title : L"");
                    EndDialog(IDABORT);
                }
            });
        }
        result = w->exec();
    }
    // Still true here when there was no display. With it cleared, an EndDialog from OnDestroy
    // changes GetResult() but not the local `result` returned below.
    d_->running = false;
    OnDestroy();
    destroy_widgets(true);  // the modal loop has returned: no handler of the window runs
    d_->modal = false;
    // Runs last, once the window is gone; nothing after it touches a member.
    PostNcDestroy();
    return result;
}

BOOL CDialog::Create(CWnd* parent) {
    if (d_->window) return FALSE;
    if (!build(parent ? parent : d_->parent)) return FALSE;
    d_->modal = false;
    // Must be set before the window can be shown, because showEvent calls modeless_shown_changed.
    d_->window->modeless = true;
    d_->window->setModal(false);
    OnInitDialog();
    // OnInitDialog may have destroyed the dialog, so the window is checked again, and Create then
    // returns FALSE.
    if (d_->window && d_->layout->visible) d_->window->show();
    return d_->window ? TRUE : FALSE;
}

// OnDestroy runs while the controls still exist, so it can read them. The widgets are only
// scheduled for deletion because a button or timer handler of this same window may be the caller.
BOOL CDialog::DestroyWindow() {
    if (!d_->window) return FALSE;
    OnDestroy();
    destroy_widgets(false);
    PostNcDestroy();
    return TRUE;
}

// Destroys nothing: DoModal tears the window down after exec() returns. Only the first call ends a
// modal run, so EndDialog(IDOK) followed by EndDialog(IDCANCEL) makes DoModal return IDOK while
// GetResult() gives IDCANCEL.
void CDialog::EndDialog(int result) {
    d_->result = result;
    DialogWindow* w = d_->window;
    if (!w) return;
    if (d_->modal && d_->running) {
        d_->running = false;
        // A window not yet shown has no loop to leave; DoModal sees the cleared `running` instead.
        if (w->isVisible()) w->done(result);
    } else {
        w->hide();
    }
}

// The pointer belongs to the dialog and is valid only until its widgets are destroyed.
CWnd* CDialog::GetDlgItem(int id) const {
    for (const auto& c : d_->controls)
        if (c->GetDlgCtrlID() == id) return c.get();
    return nullptr;
}

void CDialog::SetDlgItemText(int id, const wchar_t* text) {
    if (CWnd* c = GetDlgItem(id)) c->SetWindowText(text);
}

CString CDialog::GetDlgItemText(int id) const {
    CWnd* c = GetDlgItem(id);
    return c ? c->GetWindowText() : CString();
}

void CDialog::SetDlgItemInt(int id, int value) {
    CString t;
    t.Format(L"%d", value);
    SetDlgItemText(id, t);
}

int CDialog::GetDlgItemInt(int id, BOOL* ok) const {
    const std::string t = GetDlgItemText(id).Trim().ToUtf8();
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // The whole trimmed text must be a number: " 42 " gives 42, while "12a" fails because parsing
    // stops at the a. The empty test is needed since strtol also ends at the terminator for "".
    // Failure returns 0, the same as a real 0, so callers who care must pass `ok`.
    const bool good = !t.empty() && end && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX;
    if (ok) *ok = good;
    return good ? static_cast<int>(v) : 0;
}

void CDialog::CheckDlgButton(int id, int check) {
    if (auto* b = GetControl<CButton>(id)) b->SetCheck(check);
}

int CDialog::IsDlgButtonChecked(int id) const {
    auto* b = GetControl<CButton>(id);
    return b ? b->GetCheck() : BST_UNCHECKED;
}

// Works by id range, both ends included, and not by the table's radio groups. An `id` outside the
// range leaves every button in it unchecked.
void CDialog::CheckRadioButton(int first, int last, int id) {
    for (const auto& c : d_->controls) {
        const int cid = c->GetDlgCtrlID();
        if (cid >= first && cid <= last)
            if (auto* b = dynamic_cast<CButton*>(c.get()))
                b->SetCheck(cid == id ? BST_CHECKED : BST_UNCHECKED);
    }
}

int CDialog::GetCheckedRadioButton(int first, int last) const {
    for (const auto& c : d_->controls) {
        const int cid = c->GetDlgCtrlID();
        auto* b = dynamic_cast<CButton*>(c.get());
        if (b && cid >= first && cid <= last && b->GetCheck() == BST_CHECKED) return cid;
    }
    return 0;
}

CRect CDialog::GetItemRect(int id) const {
    CWnd* c = GetDlgItem(id);
    QWidget* w = c ? mfc::widget_of(*c) : nullptr;
    if (!w) return {};
    const QRect g = w->geometry();
    // CRect's right and bottom lie one past the last pixel, whereas QRect::right() is the last
    // pixel itself, hence left plus width. An item at 10, 12 sized 120 by 20 gives (10, 12, 130,
    // 32).
    return CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
}

BOOL CDialog::UpdateData(BOOL save) {
    if (!d_->window) return FALSE;
    CDataExchange dx(this, save);
    DoDataExchange(&dx);
    return dx.failed ? FALSE : TRUE;
}

int CDialog::MessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
    return MessageBox_MFC(this, text, caption, type);
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapse) {
    DialogWindow* w = d_->window;
    // 0 is the failure result, so it can't be used as a timer id.
    if (!w || id == 0) return 0;
    // A reference into the map: the first use of an id creates a null entry that is filled below.
    // Setting the same id again restarts its existing timer with the new interval.
    QTimer*& t = w->timers[id];
    if (!t) {
        t = new QTimer(w);
        QObject::connect(t, &QTimer::timeout, w, [w, id] {
            if (w->owner) w->owner->OnTimer(id);
        });
    }
    t->start(static_cast<int>(std::max<UINT>(elapse, 1)));
    return id;
}

BOOL CDialog::KillTimer(UINT_PTR id) {
    DialogWindow* w = d_->window;
    if (!w) return FALSE;
    auto it = w->timers.find(id);
    if (it == w->timers.end()) return FALSE;
    it->second->stop();
    it->second->deleteLater();  // KillTimer may run inside this timer's own tick
    // With the entry gone, a later SetTimer of the same id makes a fresh timer, even while the old
    // one awaits deletion.
    w->timers.erase(it);
    return TRUE;
}

// A second Bind for the same id and code replaces the first. Handlers don't depend on the window,
// so they can be bound in a constructor and stay for later runs.
void CDialog::Bind(int id, UINT code, std::function<void()> handler) {
    d_->handlers[{id, code}] = std::move(handler);
}

void CDialog::BindDeltaPos(int id, std::function<LRESULT(int, int)> handler) {
    d_->spin_handlers[id] = std::move(handler);
}

BOOL CDialog::OnCommand(int id, UINT code) {
    auto it = d_->handlers.find({id, code});
    // A bound handler takes precedence over the defaults: once IDOK is bound, OnOK runs only if
    // that handler calls it.
    if (it != d_->handlers.end()) {
        auto handler = it->second;  // the handler may rebind itself
        handler();
        return TRUE;
    }
    if (code != BN_CLICKED) return FALSE;
    if (id == IDOK) return OnOK(), TRUE;
    if (id == IDCANCEL) return OnCancel(), TRUE;
    return FALSE;
}

BOOL CDialog::OnDeltaPos(int id, int pos, int delta) {
    auto it = d_->spin_handlers.find(id);
    // With no handler bound the step is accepted.
    if (it == d_->spin_handlers.end()) return FALSE;
    auto handler = it->second;
    return handler(pos, delta) != 0;
}

BOOL CDialog::OnInitDialog() {
    // Copies fields to controls, so an override should set its fields before calling this one.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::DoDataExchange(CDataExchange*) {}
void CDialog::OnPaint() {}
void CDialog::OnMouseMove(UINT, CPoint) {}
void CDialog::OnLButtonDown(UINT, CPoint) {}
void CDialog::OnLButtonUp(UINT, CPoint) {}
void CDialog::OnLButtonDblClk(UINT, CPoint) {}
void CDialog::OnRButtonDown(UINT, CPoint) {}
void CDialog::OnRButtonUp(UINT, CPoint) {}
void CDialog::OnTimer(UINT_PTR) {}
BOOL CDialog::OnHelpInfo() { return FALSE; }
void CDialog::OnDestroy() {}
void CDialog::PostNcDestroy() {}

CBitmap CDialog::Screenshot() {
    CBitmap b;
    if (d_->window) {
        // A window never shown has not had its style and font applied yet. grab() then paints it
        // through paintEvent, so OnPaint runs as it would on screen.
        d_->window->ensurePolished();
        SetImage(b, d_->window->grab().toImage());
    }
    return b;
}

// --- Painting
// ------------------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) {
    // Stays null for a window that is not a dialog, and `painter` is null outside paintEvent;
    // either way no painter is attached.
    auto* w = window ? dynamic_cast<DialogWindow*>(mfc::widget_of(*window)) : nullptr;
    AttachPainter(*this, w ? w->painter : nullptr);
}

// Only detaches: the QPainter is a local of paintEvent and ends there.
CPaintDC::~CPaintDC() { AttachPainter(*this, nullptr); }

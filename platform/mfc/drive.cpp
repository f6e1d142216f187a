// Driving dialogs in the user's place: actions through the controls' widgets, with the
// notifications they send.
#include "platform/mfc/drive.h"

#include "platform/mfc/mfc_qt.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

namespace drive {
namespace {

// The widget of control `id` when a user could act on it: it exists, is enabled and shown.
QWidget* usable(CDialog& dlg, int id) {
    // Null stands alike for no control, no live widget, and a disabled or hidden one. A
    // dynamic_cast of null gives null, so each caller's single check refuses them all.
    CWnd* c = dlg.GetDlgItem(id);
    QWidget* w = c ? mfc::widget_of(*c) : nullptr;
    return w && w->isEnabled() && !w->isHidden() ? w : nullptr;
}

mfc::DialogWindow* window_of(CDialog& dlg) {
    return dynamic_cast<mfc::DialogWindow*>(mfc::widget_of(dlg));
}

// QLineEdit::setText would take text its validator rejects, so the check is made beforehand. Only
// Acceptable passes: under an integer validator for 10 to 99, "5" is merely Intermediate and is
// refused.
bool accepts(QLineEdit* e, const QString& text) {
    if (e->isReadOnly()) return false;
    if (!e->validator()) return true;
    // validate may rewrite both arguments, so it gets a copy of the text.
    QString t = text;
    int pos = 0;
    return e->validator()->validate(t, pos) == QValidator::Acceptable;
}

void send_mouse(CDialog& dlg, QEvent::Type type, CPoint point, Qt::MouseButton button,
                Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    mfc::DialogWindow* w = window_of(dlg);
    if (!w) return;
    const QPoint p(point.x, point.y);
    // Over a control that takes the mouse, the control gets it; elsewhere the dialog.
    QWidget* target = w->childAt(p);
    if (!target) target = w;
    // A mouse event carries its position relative to the receiver: point (50, 30) over a direct
    // child placed at (40, 20) arrives there as (10, 10).
    const QPointF local = target->mapFrom(w, QPointF(p));
    QMouseEvent e(type, local, target->mapToGlobal(local), button, buttons, mods);
    QCoreApplication::sendEvent(target, &e);
}

// The key goes to the dialog window itself, not to the control with the focus, so no control can
// take it first.
void send_key(CDialog& dlg, int key) {
    if (mfc::DialogWindow* w = window_of(dlg)) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
}

}  // namespace

bool Click(CDialog& dlg, int id) {
    auto* b = dynamic_cast<QAbstractButton*>(usable(dlg, id));
    if (!b) return false;
    b->click();
    return true;
}

bool TypeText(CDialog& dlg, int id, const wchar_t* text) {
    QWidget* w = usable(dlg, id);
    const QString t = mfc::to_qt(text);
    if (auto* e = dynamic_cast<QLineEdit*>(w)) {
        if (!accepts(e, t)) return false;
        e->setText(t);
        // setText emits textChanged but not textEdited, which Qt keeps for the user's own edits;
        // it is emitted by hand so that handlers of typing run.
        emit e->textEdited(t);
        return true;
    }
    if (auto* m = dynamic_cast<QPlainTextEdit*>(w); m && !m->isReadOnly()) {
        m->setPlainText(t);
        return true;
    }
    if (auto* c = dynamic_cast<QComboBox*>(w); c && c->lineEdit()) {
        c->lineEdit()->setText(t);
        emit c->lineEdit()->textEdited(t);
        return true;
    }
    return false;
}

bool Select(CDialog& dlg, int id, int index) {
    QWidget* w = usable(dlg, id);
    if (auto* c = dynamic_cast<mfc::ComboBox*>(w); c && index >= 0 && index < c->count()) {
        // The index change itself is kept quiet, and activated follows once the count is back
        // down, since notify drops everything while quiet is above zero. setCurrentIndex does not
        // emit activated.
        ++c->quiet;
        c->setCurrentIndex(index);
        --c->quiet;
        emit c->activated(index);
        return true;
    }
    if (auto* l = dynamic_cast<QListWidget*>(w); l && index >= 0 && index < l->count()) {
        l->setCurrentRow(index);
        return true;
    }
    return false;
}

bool DropDown(CDialog& dlg, int id) {
    auto* c = dynamic_cast<mfc::ComboBox*>(usable(dlg, id));
    if (!c) return false;
    // Sends what showPopup sends first, without opening the list.
    c->notify(CBN_DROPDOWN);
    return true;
}

bool Leave(CDialog& dlg, int id) {
    // The focus itself does not move; the code that Control::focusOutEvent would send is sent
    // directly. Other kinds of control have no such code and still return true.
    mfc::ControlInfo* i = mfc::info_of(usable(dlg, id));
    if (!i) return false;
    if (i->kind == DLG_EDIT)
        i->notify(EN_KILLFOCUS);
    else if (i->kind == DLG_COMBO || i->kind == DLG_COMBOEDIT)
        i->notify(CBN_KILLFOCUS);
    return true;
}

bool Spin(CDialog& dlg, int id, bool up) {
    auto* s = dynamic_cast<mfc::SpinBox*>(usable(dlg, id));
    if (!s) return false;
    // The arrow buttons' clicks end in the same press, so the dialog can refuse the step here too;
    // the result is true even then.
    s->press(up);
    return true;
}

void MouseMove(CDialog& dlg, CPoint point, UINT flags) {
    Qt::MouseButtons buttons;
    if (flags & MK_LBUTTON) buttons |= Qt::LeftButton;
    if (flags & MK_RBUTTON) buttons |= Qt::RightButton;
    Qt::KeyboardModifiers mods;
    if (flags & MK_SHIFT) mods |= Qt::ShiftModifier;
    if (flags & MK_CONTROL) mods |= Qt::ControlModifier;
    // A move has no button of its own, hence NoButton; the buttons held down during it travel in
    // `buttons`.
    send_mouse(dlg, QEvent::MouseMove, point, Qt::NoButton, buttons, mods);
}

void MouseDown(CDialog& dlg, CPoint point, bool left) {
    const Qt::MouseButton b = left ? Qt::LeftButton : Qt::RightButton;
    send_mouse(dlg, QEvent::MouseButtonPress, point, b, b, Qt::NoModifier);
}

void MouseUp(CDialog& dlg, CPoint point, bool left) {
    const Qt::MouseButton b = left ? Qt::LeftButton : Qt::RightButton;
    // Qt's button state is the one after the event: a press includes its button, a release no
    // longer does.
    send_mouse(dlg, QEvent::MouseButtonRelease, point, b, Qt::NoButton, Qt::NoModifier);
}

void PressEnter(CDialog& dlg) { send_key(dlg, Qt::Key_Return); }
void PressEscape(CDialog& dlg) { send_key(dlg, Qt::Key_Escape); }
void PressF1(CDialog& dlg) { send_key(dlg, Qt::Key_F1); }

bool FireTimer(CDialog& dlg, UINT_PTR id) {
    mfc::DialogWindow* w = window_of(dlg);
    if (!w || !w->timers.count(id)) return false;
    // OnTimer is called directly and the QTimer is left alone, so its own schedule goes on
    // unchanged.
    dlg.OnTimer(id);
    return true;
}

bool IsShown(CDialog& dlg, int id) {
    CWnd* c = dlg.GetDlgItem(id);
    QWidget* w = c ? mfc::widget_of(*c) : nullptr;
    return w && !w->isHidden();
}

void ProcessEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace drive

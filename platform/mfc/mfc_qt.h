// The Qt side of the dialog layer, for the layer's own sources: the widgets behind the controls
// and dialogs, and what the layer keeps about them.
#pragma once

#include "platform/mfc/dialog.h"
#include "platform/mfc/wnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <vector>

namespace mfc {

class DialogWindow;

// Property of the widgets of a destroyed dialog that are waiting to be deleted.
constexpr const char* kDestroyed = "odx_destroyed";

// What the layer knows of a control, kept in the control's widget so that every CWnd standing
// for it sees the same state.
struct ControlInfo {
    int id = 0;
    DLG_KIND kind = DLG_STATIC;
    uint32_t flags = 0;    // DLG_* style flags of the table row
    int radio_group = -1;  // the table row that started the control's group
    CDialog* dialog = nullptr;
    int quiet = 0;  // > 0 while the layer itself changes the control
    virtual ~ControlInfo() = default;
    void notify(UINT code) const;
};

// A control's widget: the Qt widget with the layer's record.
template <class W>
class Control : public W, public ControlInfo {
public:
    using W::W;

protected:
    void focusOutEvent(QFocusEvent* e) override {
        W::focusOutEvent(e);
        if (kind == DLG_EDIT)
            notify(EN_KILLFOCUS);
        else if (kind == DLG_COMBO || kind == DLG_COMBOEDIT)
            notify(CBN_KILLFOCUS);
    }
    void focusInEvent(QFocusEvent* e) override {
        W::focusInEvent(e);
        if (kind == DLG_EDIT)
            notify(EN_SETFOCUS);
        else if (kind == DLG_COMBO || kind == DLG_COMBOEDIT)
            notify(CBN_SETFOCUS);
    }
};

class ComboBox : public Control<QComboBox> {
public:
    using Control<QComboBox>::Control;
    void showPopup() override {
        notify(CBN_DROPDOWN);
        Control<QComboBox>::showPopup();
    }
    void hidePopup() override {
        Control<QComboBox>::hidePopup();
        notify(CBN_CLOSEUP);
    }
};

// The spin control: two arrow buttons and a position in a range.
class SpinBox : public QWidget, public ControlInfo {
public:
    SpinBox(QWidget* parent, bool horizontal);
    int lower = 100, upper = 0, pos = 0;
    // An arrow pressed by the user: the step is proposed to the dialog, then taken.
    void press(bool up);
    QToolButton *up_button, *down_button;
};

ControlInfo* info_of(QWidget* w);
// The widget of a CWnd, null when it has none (any more).
QWidget* widget_of(const CWnd& wnd);
QString to_qt(const wchar_t* text);
CString from_qt(const QString& text);

// Makes sure a QApplication exists (creating one, offscreen when there is no display). False
// when the program runs a Qt application of another kind.
bool ensure_application();
// The driver of modal runs, copied (null when there is none).
std::function<void(CDialog&)> dialog_driver();
// The driver that photographs the first window shown when the host asks for its picture
// (host/gui.h, SetWindowPicture_GUI); null when it does not.
std::function<void(CDialog&)> window_picture_driver();
// Counts shown modeless dialogs for RunModeless_MFC.
void modeless_shown_changed();

// The top-level widget of a CDialog.
class DialogWindow : public QDialog {
public:
    DialogWindow(CDialog* owner, QWidget* parent);
    ~DialogWindow() override;
    CDialog* owner;
    QPainter* painter = nullptr;  // while OnPaint runs
    std::map<UINT_PTR, QTimer*> timers;
    bool modeless = false;

    void reject() override;  // Escape: IDCANCEL

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
};

}  // namespace mfc

struct CWnd::Impl {
    QPointer<QWidget> widget;
};

struct CDialog::DialogImpl {
    const DLG_TEMPLATE* layout = nullptr;
    CWnd* parent = nullptr;
    QPointer<mfc::DialogWindow> window;
    std::vector<std::unique_ptr<CWnd>> controls;  // in table order
    std::map<std::pair<int, UINT>, std::function<void()>> handlers;
    std::map<int, std::function<LRESULT(int, int)>> spin_handlers;
    bool modal = false;
    bool running = false;  // in a modal loop
    int result = 0;
};

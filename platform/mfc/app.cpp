// The program's side of the dialog layer: the Qt application, whether a user can see windows,
// the interaction of the run, message boxes and their log, the driver of modal runs, and the
// event loop of modeless dialogs.
#include "platform/dc/dc_qt.h"
#include "platform/mfc/drive.h"
#include "platform/mfc/mfc_qt.h"
#include "platform/mfc/msgbox.h"

#include "host/gui.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace mfc {
namespace {

// The mutex guards the driver, the answerer and the log. modeless_loop is used without it and
// points to a loop only while RunModeless_MFC is running.
struct State {
    std::mutex mutex;
    std::function<void(CDialog&)> driver;
    std::function<int(const MESSAGE_BOX_RECORD&)> answerer;
    std::deque<MESSAGE_BOX_RECORD> log;
    QEventLoop* modeless_loop = nullptr;
};
State& state() {
    static State* s = new State;  // lives as long as the windows it serves
    return *s;
}

// Goes through the application's top-level windows, so the application must exist; RunModeless_MFC
// makes sure of it first.
int shown_modeless() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<DialogWindow*>(w); d && d->modeless && d->isVisible()) ++n;
    return n;
}

}  // namespace

bool ensure_application() { return EnsureApplication(); }

// Hands out a copy, so the caller runs the driver with the mutex free. A driver that raises a
// message box takes the same mutex again, which would block if it were still held.
std::function<void(CDialog&)> dialog_driver() {
    std::lock_guard lock(state().mutex);
    return state().driver;
}

std::function<void(CDialog&)> window_picture_driver() {
    // No picture file named means no driver (null), and dialogs run as usual.
    const std::string file = szWindowPicture_GUI();
    if (file.empty()) return nullptr;
    // The first window of a desktop command run for its picture: saved, reported, closed.
    return [file](CDialog& dlg) {
        // The picture and the title are taken while the dialog is still up; EndDialog comes last.
        // A null picture or a failed save is reported as 1, and the dialog closes all the same.
        const CBitmap picture = dlg.Screenshot();
        const bool saved = !picture.IsNull() && picture.Save(file.c_str());
        WindowPictureTaken_GUI(saved ? 0 : 1, picture.GetWidth(), picture.GetHeight(),
                               dlg.GetWindowText().ToUtf8().c_str());
        dlg.EndDialog(IDCANCEL);
    };
}

// Ends RunModeless_MFC once no modeless dialog is visible; without a running loop it does nothing.
void modeless_shown_changed() {
    QEventLoop* loop = state().modeless_loop;
    if (loop && shown_modeless() == 0) loop->quit();
}

}  // namespace mfc

bool bCanMakeWindows_MFC() { return mfc::ensure_application(); }

bool bHaveDisplay_MFC() {
    if (!mfc::ensure_application()) return false;
    // These two Qt platforms let windows be made and drawn where no user can see them, so windows
    // are possible but questions cannot be answered.
    const QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}

void RunModeless_MFC() {
    // With no dialog shown the loop must not start: it ends when the last visible one goes, and
    // nothing would bring that about.
    if (!mfc::ensure_application() || mfc::shown_modeless() == 0) return;
    QEventLoop loop;
    // The loop lives on this stack frame, so its address is set just before exec and cleared
    // straight after.
    mfc::state().modeless_loop = &loop;
    loop.exec();
    mfc::state().modeless_loop = nullptr;
}

void GetDesktopRect_MFC(CRect* r) {
    if (!r) return;
    *r = CRect(0, 0, 1024, 768);  // the offscreen platform's screen when there is no other
    if (!mfc::ensure_application()) return;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        // QRect's right and bottom are the last pixel inside, CRect's the first one outside, hence
        // the + 1: a screen 1920 wide at 0 has right() 1919 and gives 1920.
        const QRect g = s->availableGeometry();
        *r = CRect(g.left(), g.top(), g.right() + 1, g.bottom() + 1);
    }
}

void SetDialogDriver_MFC(std::function<void(CDialog&)> driver) {
    std::lock_guard lock(mfc::state().mutex);
    mfc::state().driver = std::move(driver);
}

void SetMessageBoxAnswerer_MFC(std::function<int(const MESSAGE_BOX_RECORD&)> answer) {
    std::lock_guard lock(mfc::state().mutex);
    mfc::state().answerer = std::move(answer);
}

std::vector<MESSAGE_BOX_RECORD> TakeMessageBoxes_MFC() {
    std::lock_guard lock(mfc::state().mutex);
    // Copied and cleared under one lock, so a box logged meanwhile by another thread is neither
    // lost nor returned twice.
    std::vector<MESSAGE_BOX_RECORD> out(mfc::state().log.begin(), mfc::state().log.end());
    mfc::state().log.clear();
    return out;
}

// --- Message boxes
// --------------------------------------------------------------------------------

namespace {

struct BoxButtons {
    int ids[3];
    int count;
};

// The order of the ids matters: ContinuingAnswer_MFC uses the default-button bits as an index into
// them. A type not listed counts as a plain OK box.
BoxButtons buttons_of(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, IDCANCEL, 0}, 2};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, IDRETRY, IDIGNORE}, 3};
    case MB_YESNOCANCEL: return {{IDYES, IDNO, IDCANCEL}, 3};
    case MB_YESNO: return {{IDYES, IDNO, 0}, 2};
    case MB_RETRYCANCEL: return {{IDRETRY, IDCANCEL, 0}, 2};
    default: return {{IDOK, 0, 0}, 1};
    }
}

QMessageBox::StandardButton qt_button(int id) {
    switch (id) {
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

int ask_user(CWnd* owner, const MESSAGE_BOX_RECORD& box) {
    const BoxButtons b = buttons_of(box.type);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (box.type & MB_ICONMASK) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    QMessageBox m(icon, mfc::to_qt(box.caption), mfc::to_qt(box.text), QMessageBox::NoButton,
                  owner ? mfc::widget_of(*owner) : nullptr);
    for (int i = 0; i < b.count; ++i) m.addButton(qt_button(b.ids[i]));
    // Pressing Enter thus gives the same answer that a run without a user would take.
    m.setDefaultButton(qt_button(ContinuingAnswer_MFC(box.type)));
    const int chosen = m.exec();
    // Qt's button is turned back into the id by going through the buttons this box offered.
    for (int i = 0; i < b.count; ++i)
        if (chosen == qt_button(b.ids[i])) return b.ids[i];
    // Closed without a button: Cancel where there is one, else the continuing answer.
    for (int i = 0; i < b.count; ++i)
        if (b.ids[i] == IDCANCEL) return IDCANCEL;
    return ContinuingAnswer_MFC(box.type);
}

}  // namespace

int ContinuingAnswer_MFC(UINT type) {
    const BoxButtons b = buttons_of(type);
    // The default-button bits hold the index times 256. MB_YESNO with MB_DEFBUTTON2 gives 1 and so
    // IDNO; MB_OK with MB_DEFBUTTON2 also gives 1, beyond its single button, and falls back to
    // IDOK.
    const int def = static_cast<int>((type & MB_DEFMASK) >> 8);
    return b.ids[def < b.count ? def : 0];
}

int MessageBox_MFC(CWnd* owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    // The record starts with the continuing answer, which stands unless the run is interactive and
    // there is an answerer or a display. An answerer goes before the real box.
    MESSAGE_BOX_RECORD box{CString(text), CString(caption ? caption : L"vexo"), type,
                           ContinuingAnswer_MFC(type)};
    std::function<int(const MESSAGE_BOX_RECORD&)> answerer;
    {
        // Only the copy is made under the lock. Answering may take as long as the user does, and
        // may raise further boxes that need the mutex.
        std::lock_guard lock(mfc::state().mutex);
        answerer = mfc::state().answerer;
    }
    if (bInteractive_MFC()) {
        if (answerer)
            box.answer = answerer(box);
        else if (bHaveDisplay_MFC())
            box.answer = ask_user(owner, box);
    }
    std::lock_guard lock(mfc::state().mutex);
    auto& log = mfc::state().log;
    // Logged after the answer is known, so the record holds what the caller gets. Beyond 1000
    // boxes the oldest is dropped.
    log.push_back(box);
    if (log.size() > 1000) log.pop_front();
    return box.answer;
}

/*
 * Handles the windows a command or its script opens: waits for the user to close them, closes them
 * itself, or has the first one taken as a picture. The project's count of legacy objects decides
 * whether there is anything to wait for or close. run_open_windows comes first and returns at once
 * without a display; close_open_windows then clears what is left. A DesktopRun has to be built
 * before the Qt application, since it may choose the platform, and its finish_picture is called
 * after the run.
 */
#include "vexo/app/desktop.h"

#include "host/gui.h"
#include "host/link.h"
#include "host/obj.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vexo::app {
namespace {

// The shown top-level dialogs, oldest first.
std::vector<QWidget*> shown_windows() {
    std::vector<QWidget*> out;
    // The cast also fails when there is no application at all or one without widgets; the list is
    // empty then.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible()) out.push_back(w);
    return out;
}

// Puts a script's question to the user and blocks until it is answered. Each kind other than
// GUI_ASK_OK_CANCEL gets Yes, No and Cancel.
int32_t ask(void*, const char* title, const char* text, int32_t kind) {
    const auto buttons = kind == GUI_ASK_OK_CANCEL
                             ? QMessageBox::Ok | QMessageBox::Cancel
                             : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    switch (QMessageBox::question(nullptr, QString::fromUtf8(title), QString::fromUtf8(text),
                                  buttons)) {
    case QMessageBox::Yes: return GUI_ANSWER_YES;
    case QMessageBox::No: return GUI_ANSWER_NO;
    case QMessageBox::Ok: return GUI_ANSWER_OK;
    // Escape and the box's close button arrive here as Cancel.
    default: return GUI_ANSWER_CANCEL;
    }
}

// Lives on the stack of run_open_windows and is handed to the listener by address, so the listener
// must be removed before that function returns.
struct Loop {
    QEventLoop loop;
    h_proj project;
};

// Runs on changes of the list and ends the loop only at zero: with two windows open, closing one
// keeps it going.
void list_changed(void* user) {
    auto* l = static_cast<Loop*>(user);
    if (lNumLegacy_OBJ(l->project) == 0) l->loop.quit();
}

}  // namespace

// Asks the running application for its platform, unlike DesktopRun::ready, which looks at the
// environment before there is one.
bool have_display() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}

void run_open_windows(h_proj project) {
    // Both tests guard against a loop that cannot end: with an empty list no change would come to
    // quit it, and without a display nobody could close the windows.
    if (lNumLegacy_OBJ(project) == 0 || !have_display()) return;
    Loop l;
    l.project = project;
    SetLegacyListener_OBJ(&l, list_changed);
    SetAskHandler_GUI(ask, nullptr);
    // Linked views in the user's other vexo programs follow the windows' cursor, and back.
    h_lsrv server = hGetGlobal_LSRV(nullptr);
    std::unique_ptr<QSocketNotifier> peers;
    // If joining fails, the windows still run, only without the linked views.
    if (sJoinPrograms_LSRV(server) == 0) {
        // The notifier wakes Qt's own loop when the descriptor is readable, so messages are
        // handled on this thread between window events.
        peers = std::make_unique<QSocketNotifier>(iProgramsFd_LSRV(server), QSocketNotifier::Read);
        QObject::connect(peers.get(), &QSocketNotifier::activated,
                         [server] { lPollPrograms_LSRV(server); });
    }
    l.loop.exec();
    // Taken down before l goes out of scope, so that no poll, question or list change calls back
    // into a finished run.
    peers.reset();
    SetAskHandler_GUI(nullptr, nullptr);
    SetLegacyListener_OBJ(&l, nullptr);
}

int close_open_windows(h_proj project) {
    // Counted first, because closing a window may already take its object off the list.
    const int n = lNumLegacy_OBJ(project);
    if (n == 0) return 0;
    for (QWidget* w : shown_windows()) w->close();
    DestrAllLegacy_OBJ(project);
    return n;
}

bool picture_of_first_window(const std::string& file, int* width, int* height, std::string* title) {
    const auto windows = shown_windows();
    if (windows.empty()) return false;
    QWidget* w = windows.front();
    const QPixmap picture = w->grab();
    // Each output may be null. They are set before saving, so they are filled even if the file
    // cannot be written, but stay untouched when no window is shown.
    if (width) *width = picture.width();
    if (height) *height = picture.height();
    if (title) *title = w->windowTitle().toStdString();
    return !picture.isNull() && picture.save(QString::fromStdString(file), "PNG");
}

DesktopRun::DesktopRun(std::string command, std::string png)
    : command_(std::move(command)), png_(std::move(png)) {
    // A desktop run leaves the environment alone. For a picture the variable is overwritten even
    // if the user set it, and Qt reads it when the application is created.
    if (png_.empty()) return;
    // The windows are made off screen, whatever display there is.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetWindowPicture_GUI(png_.c_str());
}

bool DesktopRun::ready() const {
    if (picture()) return true;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return true;
    std::fprintf(stderr,
                 "%s: no display for its windows (DISPLAY is not set); --png FILE writes the "
                 "first window as an image\n",
                 command_.c_str());
    return false;
}

int DesktopRun::finish_picture() const {
    int32_t w = 0, h = 0;
    char title[256] = "";
    // Read before the next call clears the picture request.
    const int16_t state = sWindowPictureState_GUI(&w, &h, title, sizeof title);
    SetWindowPicture_GUI("");
    if (state == 0) {
        // The quoted title is a temporary that lives until printf returns, so its c_str() stays
        // valid for the call.
        std::printf("%s: %d x %d picture of %s\n", png_.c_str(), w, h,
                    title[0] ? ("\"" + std::string(title) + "\"").c_str() : "an untitled window");
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", command_.c_str(),
                 state == 1 ? ("the picture could not be written to " + png_).c_str()
                            : "the command ended before it showed a window");
    return 1;
}

}  // namespace vexo::app

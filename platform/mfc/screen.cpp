/*
 * Reads the primary screen's size and stacks wait cursors through Qt, after making sure an
 * application exists; without one, sizes are 0 and no cursor is shown.
 */
#include "platform/mfc/screen.h"

#include "platform/mfc/mfc_qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

int GetSystemMetrics(int index) {
    if (!mfc::ensure_application()) return 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    const QRect r = screen->geometry();
    switch (index) {
    case SM_CXSCREEN: return r.width();
    case SM_CYSCREEN: return r.height();
    default: return 0;
    }
}

CWaitCursor::CWaitCursor() {
    if (!mfc::ensure_application()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    shown_ = true;
}

CWaitCursor::~CWaitCursor() { Restore(); }

void CWaitCursor::Restore() {
    // Qt keeps override cursors on a stack, so each object must pop exactly once, though the
    // destructor also calls Restore.
    if (!shown_) return;
    QApplication::restoreOverrideCursor();
    shown_ = false;
}

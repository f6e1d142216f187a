// The open-file dialog over Qt's file dialog.
#include "platform/mfc/filedlg.h"

#include "platform/mfc/mfc_qt.h"
#include "platform/mfc/msgbox.h"

#include <QFileDialog>
#include <QFileInfo>

BOOL GetOpenFileName_MFC(CWnd* owner, const OPEN_FILE_MFC& request, CString& path) {
    if (!bInteractive_MFC() || !bHaveDisplay_MFC()) return FALSE;
    QStringList filters;
    // Qt reads the pattern from the parentheses, so any already in the name are cut off first:
    // "Base (all)" with "*.vdb" becomes "Base (*.vdb)". Entries with a null name or pattern are
    // skipped, and the count is capped at the arrays' four.
    for (int i = 0; i < request.nFilters && i < 4; ++i)
        if (request.filterName[i] && request.filterPattern[i])
            filters << mfc::to_qt(request.filterName[i]).section('(', 0, 0).trimmed() + " (" +
                           mfc::to_qt(request.filterPattern[i]) + ")";
    QFileDialog d(owner ? mfc::widget_of(*owner) : nullptr, mfc::to_qt(request.title),
                  mfc::to_qt(request.initialDir ? request.initialDir : L"."));
    d.setFileMode(QFileDialog::ExistingFile);
    d.setNameFilters(filters);
    if (request.defaultExt) {
        QString ext = mfc::to_qt(request.defaultExt);
        // ".vdb" and "vdb" both give the suffix "vdb".
        if (ext.startsWith('.')) ext.remove(0, 1);
        d.setDefaultSuffix(ext);
    }
    // `path` is written only after this check, so a cancelled dialog leaves the caller's value
    // alone.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return FALSE;
    path = mfc::from_qt(QFileInfo(d.selectedFiles().first()).absoluteFilePath());
    return TRUE;
}

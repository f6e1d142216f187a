// What the module's dialogs install when the module starts: the line-break dialog that batch
// fitting asks with, and the open-file dialog behind BrowseSite.
#pragma once

void ODXAttachDialogs();

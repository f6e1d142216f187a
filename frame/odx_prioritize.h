// The work of the prioritisation entry point iPrioritize_GUI_ODX, inside the common frame.
#pragma once

#include "frame/odx_entry.h"

#include <cstdint>

namespace odx {

// Reads the four sort slots of the current instance ("SORTCHAN" + k, "ASCEND" + k), lets the
// analyst change them in the "Prioritization" dialog (interactive runs; a run that is not
// interactive takes the stored slots as the dialog's answer), stores them back and sorts the
// lines of the low 16 bits of `*lineMode` of the target database `database` (the plain
// "CURRLINE" names the line of modes 0 and 3). 0, also after Cancel; 1 after ending the call.
int32_t RunPrioritize(EntryFrame& f, const char* database, const int32_t* lineMode);

}  // namespace odx

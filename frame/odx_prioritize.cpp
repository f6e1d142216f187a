/*
 * Lets the user choose sort channels and sorts a target database by them. The slots stored in the
 * workspace seed the dialog, its choices are laid over those slots and written back, and the
 * choices themselves, not the merged slots, become the sort keys. A script that runs without a
 * user skips the dialog but follows the same path. The workspace is written before the database is
 * opened, so a failed opening or sort still leaves the new choices stored.
 */
#include "frame/odx_prioritize.h"

#include "dialogs/odxprioritize.h"
#include "frame/vexocsordilex.h"
#include "host/db.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtargetsort.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>
#include <memory>
#include <new>

namespace odx {
namespace {

// The four slots as the workspace keeps them.
struct Slots {
    char name[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE] = {};
    int16_t code[ODX_PRIORITY_SLOTS] = {0, 0, 0, 0};
};

// "SORTCHAN" + k and "ASCEND" + k in current-instance form: the slot before the instance.
void slot_key(h_vxx vxx, const char* key, int k, char (&name)[ODX_KEY_SIZE]) {
    // The slot number joins the key before the instance is added: slot 2 of SORTCHAN passes
    // "SORTCHAN2" to sSetParamNameODX. Reading and writing both build their keys here, so they
    // cannot drift apart.
    char base[32];
    std::snprintf(base, sizeof base, "%s%d", key, k);
    sSetParamNameODX(vxx, name, sizeof name, base);
}

Slots read_slots(h_vxx vxx) {
    Slots s;
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        char key[ODX_KEY_SIZE];
        slot_key(vxx, "SORTCHAN", k, key);
        sGetStringINI_VXX(vxx, ODX_GROUP, key, s.name[k], ODX_SORTCHAN_SIZE);
        ODXTrimText(s.name[k]);
        // Reset for each slot, so that a missing key cannot inherit the code of the slot before.
        int32_t code = 0;
        slot_key(vxx, "ASCEND", k, key);
        sGetLongINI_VXX(vxx, ODX_GROUP, key, &code);
        // Only exactly 1 counts as set; 2 or -1 is stored as 0.
        s.code[k] = code == 1 ? 1 : 0;
    }
    return s;
}

void write_slots(h_vxx vxx, const Slots& s) {
    for (int k = 0; k < ODX_PRIORITY_SLOTS; ++k) {
        char key[ODX_KEY_SIZE];
        slot_key(vxx, "SORTCHAN", k, key);
        sSetStringINI_VXX(vxx, ODX_GROUP, key, s.name[k]);
        slot_key(vxx, "ASCEND", k, key);
        sSetLongINI_VXX(vxx, ODX_GROUP, key, s.code[k]);
    }
}

// The choices (n of them, compacted) over the first n slots; the slots after them keep theirs.
void take_choices(Slots& s, const char (&names)[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE],
                  const int16_t* codes, int32_t n) {
    // With slots A, B, C, D and the two choices X, Y the result is X, Y, C, D. With n = 0 nothing
    // changes.
    for (int32_t k = 0; k < n; ++k) {
        ODXCopyText(s.name[k], ODX_SORTCHAN_SIZE, names[k]);
        s.code[k] = codes[k];
    }
}

}  // namespace

int32_t RunPrioritize(EntryFrame& f, const char* database, const int32_t* lineMode) {
    h_vxx vxx = f.vxx();
    if (!f.Present(database, "Target database name") || !f.Present(lineMode, "Line mode"))
        return f.Rejected();
    // Read once and used twice, to decide on the dialog and to tell the sort whether a user is
    // present.
    const bool interactive = sInteractive_VXX(vxx) != 0;
    ODXLoadSettingsINI(hGetINI_VXX(vxx));
    std::unique_ptr<CODXPrioritize> dlg(new (std::nothrow) CODXPrioritize());
    if (!dlg) {
        f.Generic("Prioritization", "unable to allocated class memory");
        return f.Fail();
    }
    Slots slots = read_slots(vxx);
    // These point into slots, which therefore has to stay in place and unchanged while the dialog
    // may read them.
    const char* names[ODX_PRIORITY_SLOTS] = {slots.name[0], slots.name[1], slots.name[2],
                                             slots.name[3]};
    dlg->Init(f.ap(), database, names, slots.code);
    // A run nobody answers takes the stored slots, as OK without a change would.
    if (interactive) {
        const INT_PTR r = dlg->DoModal();
        // DoModal returns -1 when the dialog could not be created, which is an error. Leaving it
        // by anything but OK counts as success, with neither the workspace nor the database
        // touched.
        if (r == -1) {
            f.Generic("Prioritization", "the dialog could not be shown (no display)");
            return f.Fail();
        }
        if (r != IDOK) return 0;
    }
    char chosen[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE] = {};
    int16_t codes[ODX_PRIORITY_SLOTS] = {0, 0, 0, 0};
    const int32_t n = dlg->GetChoices(chosen, codes);
    take_choices(slots, chosen, codes, n);
    write_slots(vxx, slots);
    // Tested after the write-back, which in this case has only stored the slots as they were read.
    if (n == 0) {
        f.Generic("Prioritization",
                  "no sort channel is chosen (the workspace keys SORTCHAN0.. "
                  "of the analysis are empty)");
        return f.Fail();
    }

    // Only the low 16 bits count, so 65539 means mode 3.
    const int16_t mode = static_cast<int16_t>(static_cast<uint16_t>(*lineMode & 0xFFFF));
    // Opened only once there is something to sort by; the scoped handle spares the returns below a
    // close of their own.
    ScopedDB db(hOpen_DB(f.ap(), database, szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE));
    if (!db.get()) return f.Fail();
    char line[ODX_SORTCHAN_SIZE] = "";
    const bool named = mode == ODX_SORT_NAMED_LINE || mode == 3;
    // The line is read in every mode, but its absence is an error only for the modes that sort a
    // named line; the others go on with the text as it is.
    if (sGetStringINI_VXX(vxx, ODX_GROUP, "CURRLINE", line, sizeof line) != 0 && named) {
        f.Generic("Prioritization", "the workspace key CURRLINE (the line to sort) is not set");
        return f.Fail();
    }
    // All four pointers are passed, and n tells the sort how many of them count.
    const char* keys[ODX_PRIORITY_SLOTS] = {chosen[0], chosen[1], chosen[2], chosen[3]};
    if (sPrioritizeTargets_DB(f.ap(), db.get(), mode, line, static_cast<int16_t>(n), keys, codes,
                              interactive ? 1 : 0) != 0)
        return f.Fail();
    return 0;
}

}  // namespace odx

// The databases a script context holds for the user, released for another writer.
#include "host/db.h"
#include "host/vxx.h"
#include "vexo/core/context.h"

// Returns 1 for a dead handle or when any commit failed.
int16_t sReleaseDatabases_VXX(h_vxx vxx, int32_t* count) {
    if (count) *count = 0;
    vexo::ScriptContext* c = vexo::context_of(vxx);
    if (!c) return 1;
    int16_t status = 0;
    for (int32_t handle : c->handles()) {
        const vexo::ScriptContext::Resource* r = c->resource(handle);
        if (!r || r->kind != VXX_RES_DB || !r->record) continue;
        auto db = static_cast<h_db>(static_cast<VXX_RESOURCE_HEAD*>(r->record)->object);
        if (!db) continue;
        // A failed commit does not stop the loop: this database is still unlocked and counted, and
        // the rest follow, so `count` can include databases whose commit failed.
        if (sCommit_DB(db) != 0) status = 1;
        sUnLockAllSymb_DB(db);
        if (count) ++*count;
    }
    return status;
}

// Extension objects of databases: the slot of each open handle, kept in the database's blob
// "EXTENSION" (the saved form of host/extmgr.h).
#include "host/ap.h"
#include "host/db.h"
#include "vexo/core/database.h"
#include "vexo/core/extension_manager.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vexo::ext {
namespace {

constexpr const char* kBlobName = "EXTENSION";

struct DatabaseSlots {
    std::mutex mutex;
    std::unordered_map<h_db, std::unique_ptr<Slot>> slots;
};
DatabaseSlots& database_slots() {
    static DatabaseSlots* s = new DatabaseSlots;  // see the registry of extension_manager.cpp
    return *s;
}

Slot* slot_of(h_db db) {
    DatabaseSlots& s = database_slots();
    std::lock_guard lock(s.mutex);
    auto it = s.slots.find(db);
    return it == s.slots.end() ? nullptr : it->second.get();
}

std::string what(h_db db) { return "database \"" + std::string(szGetName_DB(db, 0)) + "\""; }

}  // namespace

void database_opened(h_db db) {
    h_ap ap = hGetAP_DB(db);
    if (!ap) return;  // an object could neither be rebuilt nor report without an application
    auto slot = std::make_unique<Slot>();
    Slot* s = slot.get();
    {
        DatabaseSlots& all = database_slots();
        std::lock_guard lock(all.mutex);
        all.slots[db] = std::move(slot);
    }
    bind(db, Binding{s, ap, db::database_of(db)->writable(), what(db)});
    const int32_t n = lReadBlob_DB(db, kBlobName, nullptr, 0);
    if (n <= 0) return;
    std::vector<uint8_t> saved(static_cast<size_t>(n));
    if (lReadBlob_DB(db, kBlobName, saved.data(), n) == n)
        restore_reported(ap, *s, saved, what(db), "hOpen_DB");
}

void database_committing(h_db db) {
    Slot* s = slot_of(db);
    if (!s || !s->attached() || !s->dirty()) return;
    std::vector<uint8_t> saved;
    if (!save_reported(hGetAP_DB(db), *s, saved, what(db), "sCommit_DB")) return;
    if (sWriteBlob_DB(db, kBlobName, saved.data(), static_cast<int32_t>(saved.size())) == 0)
        s->mark_saved();
}

void database_closing(h_db db) {
    Slot* s = slot_of(db);
    if (!s) return;
    if (s->attached() && s->dirty() && db::database_of(db)->writable()) {
        sDiscard_DB(db);
        database_committing(db);
        sCommit_DB(db);
    }
    unbind(db);
    std::unique_ptr<Slot> owned;
    {
        DatabaseSlots& all = database_slots();
        std::lock_guard lock(all.mutex);
        auto it = all.slots.find(db);
        owned = std::move(it->second);
        all.slots.erase(it);
    }
    // `owned` destroys the object here, after the handle is no longer bound.
}

}  // namespace vexo::ext

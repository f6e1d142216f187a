// Saved extension objects come from database and map files as the user left them: the host's
// saved form and the module's blocks must refuse damage without crashing, and an object they
// accept must save and rebuild to the same bytes.
#include "class/ext/odxdbext.h"
#include "class/ext/odxmapext.h"
#include "host/ap.h"
#include "host/bf.h"
#include "vexo/core/extension_manager.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool registered = [] {
    vexo::ext::register_rebuilder(szLocator_ODXDBEXT(), hExtCreatS_ODXDBEXT);
    vexo::ext::register_rebuilder(szLocator_ODXMAPEXT(), hExtCreatS_ODXMAPEXT);
    return true;
}();

// What the host does with a saved form it reads: rebuild, and when that works, the object's
// save and a second rebuild give back exactly what was saved.
void host_round_trip(h_ap ap, const Bytes& saved) {
    vexo::ext::Slot slot;
    std::string why;
    if (!slot.restore(ap, saved, why)) return;
    Bytes once, twice;
    if (!slot.save(ap, once, why)) std::abort();
    vexo::ext::Slot again;
    if (!again.restore(ap, once, why) || !again.save(ap, twice, why) || once != twice) std::abort();
}

// The module's rebuilding functions on the raw bytes.
void module_restore(h_ap ap, const uint8_t* data, size_t size) {
    for (EXT_REBUILD_FUNC rebuild : {hExtCreatS_ODXDBEXT, hExtCreatS_ODXMAPEXT}) {
        IBF* bf = pCreatMemory_BF(ap, data, static_cast<int64_t>(size));
        EXT_FUNCS hooks;
        EXT_SERIAL_FUNCS serial;
        EXT_DESTROY_FUNC destroy = nullptr;
        void* object = rebuild(bf, ap, &hooks, &serial, &destroy);
        if (!object && bf->lGetPos() != 0) std::abort();  // a refusal leaves the stream alone
        if (object) destroy(object);
        Destr_BF(bf);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    h_ap ap = hCreat_AP("fuzz", "1");
    host_round_trip(ap, Bytes(data, data + size));
    module_restore(ap, data, size);
    DestrEx_AP(ap);
    return 0;
}

/*
 * Puts an object on a target database that reports cursor moves to linked windows.
 * sCreate_ODXDBEXT makes the object and hands it to the application's extension manager with its
 * hook and serialisation tables. From then on the hook turns line and fiducial into a message,
 * while saving and restoring go through the shared odxext routines. Those are steered by the kKind
 * table, so the functions here mostly check arguments and delegate.
 */
#include "class/ext/odxdbext.h"

#include "host/ap.h"
#include "host/stack.h"
#include "host/sys.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kModule = "odxdbext";

// The cast holds only while head stays the first member of ODXDBEXT. A null from a failed creation
// passes through.
ODXEXT_HEAD* make(h_ap ap) { return reinterpret_cast<ODXEXT_HEAD*>(hCreat_ODXDBEXT(ap)); }

// Initialisers are positional and must follow the field order of ODXEXT_KIND. The hook is cast to
// the table's generic type, so the compiler does not check that its parameters fit the slot.
const ODXEXT_KIND kKind = {
    "ODXDBEXT",
    ODXDBEXT_TAG,
    "hCreatS_ODXDBEXT",
    "ODXDBEXT Object",
    make,
    Destr_ODXDBEXT,
    nullptr,  // the database name is not saved
    nullptr,
    EXT_HOOK_DB_LINEFID,
    reinterpret_cast<EXT_HOOK_FUNC>(sDC_Data_RefreshMapLinksLineFid_EXT_ODXDBEXT),
    {szLocator_ODXDBEXT, hCreatS_ODXDBEXT, sSerial_ODXDBEXT},
};

// A longer name is cut to 1039 bytes plus the NUL; a null name becomes an empty text.
void copy_name(char* out, const char* name) {
    std::snprintf(out, ODXEXT_NAME_SIZE, "%s", name ? name : "");
}

}  // namespace

const char* szLocator_ODXDBEXT() { return ODX_MODULE_FILE ":hExtCreatS_ODXDBEXT"; }

h_ODXDBEXT hCreat_ODXDBEXT(h_ap ap) {
    STACK_FRAME("hCreat_ODXDBEXT", kModule);
    ASSERT_SYS(ap != nullptr);
    return reinterpret_cast<h_ODXDBEXT>(
        pAllocODXExt(ap, kKind, sizeof(ODXDBEXT), "hCreat_ODXDBEXT"));
}

void Destr_ODXDBEXT(void* object) {
    STACK_FRAME("Destr_ODXDBEXT", kModule);
    if (ODXEXT_HEAD* head = pCheckedODXExt(object, kKind)) FreeODXExt(head);
}

int16_t sCreate_ODXDBEXT(h_ap ap, h_db db) {
    STACK_FRAME("sCreate_ODXDBEXT", kModule);
    if (!ap || !db) {
        ASSERT_SYS(ap && db);
        return 1;
    }
    h_ext manager = hGethEXT_AP(ap);
    const bool attached = bExist_EXT(manager, db) != 0;
    h_ODXDBEXT ext = nullptr;
    if (attached) {
        void* object = nullptr;
        // Another module's object on the database is not ours to write into.
        if (GethEXT_EXT(manager, db, &object) != 0 || !object ||
            static_cast<ODXEXT_HEAD*>(object)->tag != ODXDBEXT_TAG)
            return 1;
        ext = static_cast<h_ODXDBEXT>(object);
    } else if (!(ext = hCreat_ODXDBEXT(ap))) {
        return 1;
    }
    copy_name(ext->database, szGetName_DB(db, 0));
    // Leaving here keeps an attached object from being added to the manager a second time.
    if (attached) return 0;
    EXT_FUNCS hooks;
    EXT_SERIAL_FUNCS serial;
    FillTablesODXExt(kKind, &hooks, &serial);
    // Until the add succeeds the object still belongs to this function, so on -1 it is destroyed
    // here.
    if (lAdd_EXT(manager, db, ext, &hooks, &serial, nullptr, Destr_ODXDBEXT) == -1) {
        Destr_ODXDBEXT(ext);
        return 1;
    }
    return 0;
}

int16_t sSerial_ODXDBEXT(void* object, IBF* bf) {
    STACK_FRAME("sSerial_ODXDBEXT", kModule);
    ODXEXT_HEAD* head = pCheckedODXExt(object, kKind);
    if (!head || !bf) {
        // pCheckedODXExt has already asserted on a bad object, so just the stream is left to
        // assert.
        ASSERT_SYS(bf != nullptr);
        return 1;
    }
    return sSerialODXExt(head, bf, kKind);
}

void* hCreatS_ODXDBEXT(IBF* bf) {
    STACK_FRAME("hCreatS_ODXDBEXT", kModule);
    if (!bf) {
        ASSERT_SYS(bf != nullptr);
        return nullptr;
    }
    return pRestoreODXExt(bf, kKind);
}

void* hExtCreatS_ODXDBEXT(IBF* bf, void* host, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial,
                          EXT_DESTROY_FUNC* destroy) {
    STACK_FRAME("hExtCreatS_ODXDBEXT", kModule);
    return pRebuildODXExt(bf, host, hooks, serial, destroy, kKind);
}

int16_t sDC_Data_RefreshMapLinksLineFid_EXT_ODXDBEXT(void* object, void* host_object, int32_t line,
                                                     double fid) {
    STACK_FRAME("sDC_Data_RefreshMapLinksLineFid_EXT_ODXDBEXT", kModule);
    ODXEXT_HEAD* head = pCheckedODXExt(object, kKind);
    if (!head || !host_object) {
        ASSERT_SYS(host_object != nullptr);
        return 1;
    }
    // The link lives for this one call. Without it the message is still made and freed, and the
    // result is 0.
    h_link link = hCreat_LINK(hGetGlobal_LSRV(head->ap), "GENERAL", "GLOBAL");
    char text[ODXEXT_NAME_SIZE];
    std::snprintf(text, sizeof text, "%d,%.1f", static_cast<int>(line), fid);
    const int16_t result = sSendGeneralInfoODX(head->ap, link, "ODX_DB_INFO", text);
    if (link) Destr_LINK(link);
    return result;
}

/*
 * Keeps an object on a map view that turns mouse movement into position messages for linked
 * windows. Creating it, directly or through a restore, also opens a link that the object owns
 * until it is destroyed, and its map name follows the header in the saved data. The mouse hook
 * hands the position to ODXMoveMAP, which broadcasts over a separate, short-lived link. Tag
 * checks, saving and table filling are delegated to odxext through kKind.
 */
#include "class/ext/odxmapext.h"

#include "host/ap.h"
#include "host/stack.h"
#include "host/sys.h"

#include <cstdio>

namespace {

constexpr const char* kModule = "odxmapext";

ODXEXT_HEAD* make(h_ap ap) { return reinterpret_cast<ODXEXT_HEAD*>(hCreat_ODXMAPEXT(ap)); }

// The map name is saved with the byte stream's text write, capacity 1040.
int16_t write_map(ODXEXT_HEAD* head, IBF* bf) {
    char name[ODXEXT_NAME_SIZE];
    // At most 1039 bytes and the NUL are kept. read_map passes the same capacity, and the two must
    // stay equal.
    std::snprintf(name, sizeof name, "%s", reinterpret_cast<ODXMAPEXT*>(head)->map);
    return bf->sWriteText(name, ODXEXT_NAME_SIZE);
}

int16_t read_map(ODXEXT_HEAD* head, IBF* bf) {
    char name[ODXEXT_NAME_SIZE];
    // The object's name is written only after a successful read; on failure pRestoreODXExt
    // destroys the object.
    if (bf->sReadText(name, ODXEXT_NAME_SIZE) != 0) return 1;
    std::snprintf(reinterpret_cast<ODXMAPEXT*>(head)->map, ODXEXT_NAME_SIZE, "%s", name);
    return 0;
}

// write_map and read_map run at the same point of a save and a restore, right after the header, so
// a change to one needs the matching change in the other.
const ODXEXT_KIND kKind = {
    "ODXMAPEXT",
    ODXMAPEXT_TAG,
    "hCreatS_ODXMAPEXT",
    "ODXMAPEXT Object",
    make,
    Destr_ODXMAPEXT,
    write_map,
    read_map,
    EXT_HOOK_MAP_MOUSEMOVE,
    reinterpret_cast<EXT_HOOK_FUNC>(sVU_MAP_OnMouseMove_EXT_ODXMAPEXT),
    {szLocator_ODXMAPEXT, hCreatS_ODXMAPEXT, sSerial_ODXMAPEXT},
};

}  // namespace

const char* szLocator_ODXMAPEXT() { return ODX_MODULE_FILE ":hExtCreatS_ODXMAPEXT"; }

h_odxmapext hCreat_ODXMAPEXT(h_ap ap) {
    STACK_FRAME("hCreat_ODXMAPEXT", kModule);
    ASSERT_SYS(ap != nullptr);
    auto* ext = reinterpret_cast<h_odxmapext>(
        pAllocODXExt(ap, kKind, sizeof(ODXMAPEXT), "hCreat_ODXMAPEXT"));
    if (!ext) return nullptr;
    // The link is not part of the saved data: a restore comes through here by way of make and gets
    // a fresh one.
    ext->link = hCreat_LINK(hGetGlobal_LSRV(ap), "MAPLINK", "GLOBAL");
    if (!ext->link) {
        Destr_ODXMAPEXT(ext);
        return nullptr;
    }
    return ext;
}

void Destr_ODXMAPEXT(void* object) {
    STACK_FRAME("Destr_ODXMAPEXT", kModule);
    ODXEXT_HEAD* head = pCheckedODXExt(object, kKind);
    if (!head) return;
    auto* ext = reinterpret_cast<h_odxmapext>(head);
    // The stream is released and cleared first, so FreeODXExt finds none and frees just the block.
    // The link must go before that call because its handle lives in the block.
    if (ext->head.sr) Destr_SR(ext->head.sr);
    ext->head.sr = nullptr;
    if (ext->link) Destr_LINK(ext->link);
    ext->link = nullptr;
    FreeODXExt(head);
}

int16_t sCreate_ODXMAPEXT(h_ap ap, h_mview view, const char* map) {
    STACK_FRAME("sCreate_ODXMAPEXT", kModule);
    if (!ap || !view || !map) {
        ASSERT_SYS(ap && view && map);
        return 1;
    }
    h_ext manager = hGethEXT_AP(ap);
    // Success is reported without creating anything, and the name in map is not taken over.
    if (bExist_EXT(manager, view)) return 0;  // the view keeps the object it has
    h_odxmapext ext = hCreat_ODXMAPEXT(ap);
    if (!ext) return 1;
    std::snprintf(ext->map, sizeof ext->map, "%s", map);
    EXT_FUNCS hooks;
    EXT_SERIAL_FUNCS serial;
    FillTablesODXExt(kKind, &hooks, &serial);
    if (lAdd_EXT(manager, view, ext, &hooks, &serial, nullptr, Destr_ODXMAPEXT) == -1) {
        // A failed add leaves the object with this function; destroying it also releases its link.
        Destr_ODXMAPEXT(ext);
        return 1;
    }
    return 0;
}

int16_t sSerial_ODXMAPEXT(void* object, IBF* bf) {
    STACK_FRAME("sSerial_ODXMAPEXT", kModule);
    ODXEXT_HEAD* head = pCheckedODXExt(object, kKind);
    if (!head || !bf) {
        ASSERT_SYS(bf != nullptr);
        return 1;
    }
    return sSerialODXExt(head, bf, kKind);
}

void* hCreatS_ODXMAPEXT(IBF* bf) {
    STACK_FRAME("hCreatS_ODXMAPEXT", kModule);
    if (!bf) {
        ASSERT_SYS(bf != nullptr);
        return nullptr;
    }
    return pRestoreODXExt(bf, kKind);
}

void* hExtCreatS_ODXMAPEXT(IBF* bf, void* host, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial,
                           EXT_DESTROY_FUNC* destroy) {
    STACK_FRAME("hExtCreatS_ODXMAPEXT", kModule);
    return pRebuildODXExt(bf, host, hooks, serial, destroy, kKind);
}

int32_t sVU_MAP_OnMouseMove_EXT_ODXMAPEXT(void* object, void* view, double x, double y, void*,
                                          int32_t) {
    STACK_FRAME("sVU_MAP_OnMouseMove_EXT_ODXMAPEXT", kModule);
    ODXEXT_HEAD* head = pCheckedODXExt(object, kKind);
    if (!head || !view) {
        ASSERT_SYS(view != nullptr);
        return 1;
    }
    ODXMoveMAP(head->ap, reinterpret_cast<h_odxmapext>(head)->map, &x, &y);
    return 1;
}

int16_t sResetFilter_ODXMAPEXT(void* object, void* host_object) {
    STACK_FRAME("sResetFilter_ODXMAPEXT", kModule);
    ASSERT_SYS(host_object != nullptr);
    // Called for its assertion alone; the result is 0 whether or not the tag matches.
    pCheckedODXExt(object, kKind);
    return 0;
}

void ODXMoveMAP(h_ap ap, const char* map, double* x, double* y) {
    STACK_FRAME("ODXMoveMAP", kModule);
    if (!ap || !map || !x || !y) {
        ASSERT_SYS(ap && map && x && y);
        return;
    }
    h_link link = hCreat_LINK(hGetGlobal_LSRV(ap), "GENERAL", "GLOBAL");
    // Without a link nothing is sent, and the caller is not told.
    if (!link) return;
    char text[ODXEXT_NAME_SIZE];
    // Positions 0.126 and 10 give "0.13;10.00". Even the largest doubles need no more than 627
    // characters, so the buffer holds them.
    std::snprintf(text, sizeof text, "%.2f;%.2f", *x, *y);
    sSendGeneralInfoODX(ap, link, "ODX_LOCATION", text);
    Destr_LINK(link);
}

void ODXSendDataLMSG(void* target, void* message) {
    STACK_FRAME("ODXSendDataLMSG", kModule);
    ASSERT_SYS(target && message);
}

// What the module's two extension objects share: the saved header and its XDR routine, the
// fields both objects begin with, and the save, restore and rebuild steps, driven by a table of
// what differs between the database extension (odxdbext) and the map extension (odxmapext).
#pragma once

#include "host/bf.h"
#include "host/extmgr.h"
#include "host/host_base.h"
#include "host/link.h"
#include "host/sr.h"
#include "host/xdr.h"

#include <cstdint>

// Saved header, three 32-bit signed integers in XDR form.
constexpr int32_t ODXEXT_SIGNATURE = static_cast<int32_t>(0xFFCC1A00);  // -3401216
constexpr int32_t ODXEXT_VERSION = 0;
constexpr uint32_t ODXDBEXT_TAG = 0x4F445859;   // "ODXY" read as a big-endian number
constexpr uint32_t ODXMAPEXT_TAG = 0x4F445858;  // "ODXX"
// Capacity of the names the objects keep (bytes, NUL included).
constexpr int32_t ODXEXT_NAME_SIZE = 1040;

struct ODXDBEXT_Header {
    int32_t signature;
    int32_t tag;
    int32_t version;
};
typedef ODXDBEXT_Header ODXMAPEXT_Header;

// Codes the three header fields in the XDR stream's direction with the host's 32-bit integer
// routine, stopping at the first failure. 1 on success, 0 on failure. One routine serves both
// objects: xdr_ODXMAPEXT_Header is the same function.
extern "C" ODX_EXPORT int32_t xdr_ODXDBEXT_Header(XDR* xdrs, ODXDBEXT_Header* header);
extern "C" ODX_EXPORT int32_t xdr_ODXMAPEXT_Header(XDR* xdrs, ODXMAPEXT_Header* header);

// The fields both objects begin with, in this order.
struct ODXEXT_HEAD {
    uint32_t tag;  // the kind tag; every operation checks it first
    h_ap ap;       // the application the object was made for
    h_mp mp;       // its memory manager; the object's block comes from it
    h_sr sr;       // the stream of the first save, or of the restore; none before
};

// What differs between the two kinds.
struct ODXEXT_KIND {
    const char* stream;  // serialisation stream name: "ODXDBEXT", "ODXMAPEXT"
    uint32_t tag;
    const char* restorer;           // function name of the 26000 error: "hCreatS_ODXDBEXT", ...
    const char* label;              // "%1" of the 26000 error: "ODXDBEXT Object", ...
    ODXEXT_HEAD* (*make)(h_ap ap);  // a new object of the kind, or none
    EXT_DESTROY_FUNC destroy;
    int16_t (*write_more)(ODXEXT_HEAD*, IBF*);  // after the header (null: nothing), 0 / 1
    int16_t (*read_more)(ODXEXT_HEAD*, IBF*);   // after the header (null: nothing), 0 / 1
    int32_t hook_index;                         // EXT_HOOK_* slot of the kind's hook
    EXT_HOOK_FUNC hook;
    EXT_SERIAL_FUNCS serial;  // locator, restore, save
};

// The object behind `object` when it is of `kind`; otherwise an assertion and none.
ODXEXT_HEAD* pCheckedODXExt(void* object, const ODXEXT_KIND& kind);
// A new object of `kind` for `ap`: a zeroed block of `size` bytes from the application's memory
// manager with the tag, application and memory handle set. None when there is no memory.
ODXEXT_HEAD* pAllocODXExt(h_ap ap, const ODXEXT_KIND& kind, int64_t size, const char* tag);
// Releases the stream if any, then the object's block.
void FreeODXExt(ODXEXT_HEAD* head);
// The hook table (every entry empty but the kind's hook) and the serialisation table.
void FillTablesODXExt(const ODXEXT_KIND& kind, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial);

// Save (the header, then the kind's own part) into `bf`: 0, or 1 with `bf` back where it was.
int16_t sSerialODXExt(ODXEXT_HEAD* head, IBF* bf, const ODXEXT_KIND& kind);
// Restore from `bf`: the object, or none with `bf` back where it was. A header that cannot be
// read or is not this kind's registers host error 26000.
ODXEXT_HEAD* pRestoreODXExt(IBF* bf, const ODXEXT_KIND& kind);
// Restore for the host: on success the tables and the destroy slot are filled.
void* pRebuildODXExt(IBF* bf, void* host, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial,
                     EXT_DESTROY_FUNC* destroy, const ODXEXT_KIND& kind);

// Sends the general information message `name` with `text` to `link` (when there is one) and its
// peers. 1 when the message could not be made, else 0.
int16_t sSendGeneralInfoODX(h_ap ap, h_link link, const char* name, const char* text);

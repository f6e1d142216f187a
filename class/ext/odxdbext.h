// The database extension object: attached to a target database, saved and rebuilt with it by the
// host, it broadcasts the database's current line and fiducial to linked windows as the general
// information message "ODX_DB_INFO" ("line,fiducial", e.g. "12,105.0").
#pragma once

#include "class/ext/odxext.h"
#include "host/bf.h"
#include "host/db.h"
#include "host/extmgr.h"

struct ODXDBEXT {
    ODXEXT_HEAD head;                 // tag "ODXY", application, memory, stream
    char database[ODXEXT_NAME_SIZE];  // name of the database attached to; empty when restored
};
typedef ODXDBEXT* h_ODXDBEXT;

extern "C" {
// An empty object for `ap` (tag set, name empty, no stream); none without memory.
ODX_EXPORT h_ODXDBEXT hCreat_ODXDBEXT(h_ap ap);
// Releases the object's stream if any, then the object.
ODX_EXPORT void Destr_ODXDBEXT(void* object);
// Attaches the extension to `db`, or refreshes the database name of the object it carries.
// 0 on success, 1 on failure (nothing attached).
ODX_EXPORT int16_t sCreate_ODXDBEXT(h_ap ap, h_db db);
// The host's rebuilding function: restores the object from `bf` and fills the tables.
ODX_EXPORT void* hExtCreatS_ODXDBEXT(IBF* bf, void* host, EXT_FUNCS* hooks,
                                     EXT_SERIAL_FUNCS* serial, EXT_DESTROY_FUNC* destroy);
}

// Restore and save (the host reaches them through the serialisation table).
void* hCreatS_ODXDBEXT(IBF* bf);
int16_t sSerial_ODXDBEXT(void* object, IBF* bf);
// The database-cursor hook: broadcasts "ODX_DB_INFO" with the line and fiducial. 0, or 1 when
// the message could not be made.
int16_t sDC_Data_RefreshMapLinksLineFid_EXT_ODXDBEXT(void* object, void* host_object, int32_t line,
                                                     double fid);
// The locator text: the module's file name, ":" and "hExtCreatS_ODXDBEXT".
const char* szLocator_ODXDBEXT();

// The map extension object: attached to the "Data" view of a map, saved and rebuilt with the map
// by the host, it broadcasts the map position under the mouse to linked windows as the general
// information message "ODX_LOCATION" ("x;y" with two decimals, e.g. "1234.50;-7.00").
//
// Also here: ODXMoveMAP, the broadcast itself, and ODXSendDataLMSG, the link-notification
// callback of the Add/Review window.
#pragma once

#include "class/ext/odxext.h"
#include "host/bf.h"
#include "host/extmgr.h"
#include "host/link.h"
#include "host/map.h"

struct ODXMAPEXT {
    ODXEXT_HEAD head;            // tag "ODXX", application, memory, stream
    h_link link;                 // "MAPLINK" of the global link server, made with the object
    char map[ODXEXT_NAME_SIZE];  // name of the map whose view carries the object
};
typedef ODXMAPEXT* h_odxmapext;

extern "C" {
// Attaches the extension to `view` (nothing when the view carries one already). 0 / 1.
ODX_EXPORT int16_t sCreate_ODXMAPEXT(h_ap ap, h_mview view, const char* map);
ODX_EXPORT void* hExtCreatS_ODXMAPEXT(IBF* bf, void* host, EXT_FUNCS* hooks,
                                      EXT_SERIAL_FUNCS* serial, EXT_DESTROY_FUNC* destroy);
// Checks its arguments and the tag; changes nothing. 0.
ODX_EXPORT int16_t sResetFilter_ODXMAPEXT(void* object, void* host_object);
// Broadcasts "ODX_LOCATION" with *x and *y (map units) over a "GENERAL" link to its peers.
ODX_EXPORT void ODXMoveMAP(h_ap ap, const char* map, double* x, double* y);
}

// A new object with its map link; none without memory or link.
h_odxmapext hCreat_ODXMAPEXT(h_ap ap);
// Releases the stream if any, the map link if any, then the object.
void Destr_ODXMAPEXT(void* object);
void* hCreatS_ODXMAPEXT(IBF* bf);
int16_t sSerial_ODXMAPEXT(void* object, IBF* bf);
// The mouse-move hook: ODXMoveMAP with the object's map name. Always true (1).
int32_t sVU_MAP_OnMouseMove_EXT_ODXMAPEXT(void* object, void* view, double x, double y,
                                          void* window, int32_t keys);
const char* szLocator_ODXMAPEXT();
// The Add/Review window's link-notification callback: both pointers must be non-null.
void ODXSendDataLMSG(void* target, void* message);

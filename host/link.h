// The link service: windows and objects that follow one another (a cursor, a line and fiducial)
// exchange messages over named links.
//
// The global link server is one per process. A link has a name ("GENERAL", "MAPLINK", ...) and
// a scope ("GLOBAL", ...); the links of one server with the same name and scope (compared without
// regard to case) are peers. Message_LINK delivers a message to the receivers registered on the
// link itself, MessagePeers_LINK to the receivers of every peer. Delivery is immediate, on the
// caller's thread; a receiver sees the message only during its callback.
#pragma once

#include "host/host_base.h"

typedef struct vexo_lsrv_* h_lsrv;  // a link server
typedef struct vexo_link_* h_link;  // a link
typedef struct vexo_lmsg_* h_lmsg;  // a link message

// The process's global link server (`ap` may be null). Never 0.
VEXO_API h_lsrv hGetGlobal_LSRV(h_ap ap);
// A new link of `name` and `scope` on `server`; 0 for a null server or an empty name or scope.
VEXO_API h_link hCreat_LINK(h_lsrv server, const char* name, const char* scope);
// Destroys a link; its receivers are dropped (null does nothing).
VEXO_API void Destr_LINK(h_link link);

// Message kinds.
constexpr int32_t LMSG_GENERAL_INFO = 1;  // a named text
// A general information message: its name (e.g. "ODX_LOCATION") and text. 0 for an empty name.
VEXO_API h_lmsg hGeneralInfo_LMSG(h_ap ap, const char* name, const char* text);
VEXO_API void Destr_LMSG(h_lmsg message);
// A message's kind, name and text ("" for a null message).
VEXO_API int32_t lType_LMSG(h_lmsg message);
VEXO_API const char* szName_LMSG(h_lmsg message);
VEXO_API const char* szText_LMSG(h_lmsg message);

// Sends `message` to the receivers of `link`, and to those of its peers.
VEXO_API void Message_LINK(h_link link, h_lmsg message);
VEXO_API void MessagePeers_LINK(h_link link, h_lmsg message);

// A receiver: called with the target it was registered with and the message.
typedef void (*LINK_NOTIFY_FUNC)(void* target, void* message);
// Notification modes.
constexpr int32_t LINK_NOTIFY_OFF = 0;  // drop the receiver of `target`
constexpr int32_t LINK_NOTIFY_ON = 1;   // call `callback` for every message
// Registers (mode LINK_NOTIFY_ON) or drops (LINK_NOTIFY_OFF) receiver `target` on `link`; a
// target registered again gets the new callback. 0 on success, 1 for bad arguments.
VEXO_API int16_t SetNotify_LINK(h_link link, void* target, int32_t mode, LINK_NOTIFY_FUNC callback);

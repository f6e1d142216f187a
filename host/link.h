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
#include "host/ipj.h"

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
constexpr int32_t LMSG_CURSOR = 2;        // a cursor position
// A general information message: its name (e.g. "ODX_LOCATION") and text. 0 for an empty name.
VEXO_API h_lmsg hGeneralInfo_LMSG(h_ap ap, const char* name, const char* text);
// A cursor message: the cursor is at (x, y) and height z (the dummy when there is none) in the
// coordinates of `ipj` (an empty projection: the data's own coordinates). Its name is
// "CURSOR" and its text "x;y" with two decimals. 0 for a null projection or a dummy x or y.
VEXO_API h_lmsg hMoveCursor_LMSG(h_ap ap, double x, double y, double z, h_ipj ipj);
// The position of a cursor message and the coordinate reference system of its projection ("" for
// the data's own coordinates; `crs` of `size` bytes, may be null). 1 for another kind of message.
VEXO_API int16_t sGetCursor_LMSG(h_lmsg message, double* x, double* y, double* z, char* crs,
                                 int32_t size);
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

// --- Link objects ---------------------------------------------------------------------------------
// A link object announces on a server that a window offers links of `name` and scope `object`
// (the Add/Review window: "ORDILEX" and its sensor's name, "GLOBALE"); links of that name and
// scope reach it. It lives until destroyed.
typedef struct vexo_lobj_* h_lobj;
// 0 for a null server or an empty name or object name.
VEXO_API h_lobj hCreat_LOBJ(h_lsrv server, const char* name, const char* object);
VEXO_API void Destr_LOBJ(h_lobj lobj);
// Number of link objects of `name` and `object` on the server (names without regard to case).
VEXO_API int32_t lNumObjects_LSRV(h_lsrv server, const char* name, const char* object);

// --- Links between programs -----------------------------------------------------------------------
// A desktop program may join the links of the user's other vexo programs: once joined, messages
// sent to the peers of a link of scope "GLOBAL" also go to every joined program of the same user
// on this machine, which delivers them to its own links of that name and scope when it polls.
// The programs meet in a folder only the user can enter (XDG_RUNTIME_DIR, else the system's
// temporary folder, "vexo-links" or "vexo-links-<uid>", mode 0700); a folder with other rights,
// or a message of another user, is refused.
// Joins; 0, or 1 when the folder or the program's socket cannot be made (the links then stay
// within the program). Joining again does nothing.
VEXO_API int16_t sJoinPrograms_LSRV(h_lsrv server);
// Leaves (also done when the program ends).
VEXO_API void LeavePrograms_LSRV(h_lsrv server);
// The descriptor that becomes readable when a message of another program waits (-1 when not
// joined), for the program's event loop.
VEXO_API int32_t iProgramsFd_LSRV(h_lsrv server);
// Delivers the messages of other programs that wait; the number delivered.
VEXO_API int32_t lPollPrograms_LSRV(h_lsrv server);

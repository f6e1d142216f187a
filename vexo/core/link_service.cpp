// The link service (host/link.h): one process-wide server, links grouped by name and scope,
// immediate delivery of messages to the receivers of a link or of its peers, link objects, and
// the peers in the user's other programs (link_programs.h).
#include "host/link.h"

#include "host/host_base.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/link_programs.h"

#include <cstdio>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// A message belongs to whoever created it, until Destr_LMSG. The position stays dummy unless it is
// a cursor message.
struct vexo_lmsg_ {
    int32_t type = LMSG_GENERAL_INFO;
    std::string name, text;
    double x = GS_R8DM, y = GS_R8DM, z = GS_R8DM;  // a cursor's position
    std::string crs;                               // of the cursor's projection
};

// An object carries no data: it exists to be counted, and several may share one group.
struct vexo_lobj_ {
    std::string group;  // upper-case "NAME\nOBJECT"
};

namespace {

// The target identifies a receiver within its link; the callback is what it is reached by.
struct Receiver {
    void* target;
    LINK_NOTIFY_FUNC callback;
};

struct LinkState {
    std::string name, scope;
    std::string group;  // upper-case "NAME\nSCOPE": the peers share it
    std::vector<Receiver> receivers;
};

// Case is ignored, and the line break keeps the two parts apart: "A" with "BC" and "AB" with "C"
// would otherwise give one group.
std::string group_of(const std::string& name, const std::string& scope) {
    return vexo::upper_ascii(name) + '\n' + vexo::upper_ascii(scope);
}

// The server: the live links. Delivery takes a snapshot of the receivers and calls them without
// the lock, so a receiver may make, destroy or notify links itself; a receiver dropped during a
// delivery is not called afterwards.
class Server {
public:
    // The handle is the address of the LinkState. Each one is allocated on its own, so the address
    // holds when links_ grows or other links are erased.
    h_link create(const std::string& name, const std::string& scope) {
        auto link = std::make_unique<LinkState>();
        link->name = name;
        link->scope = scope;
        link->group = group_of(name, scope);
        std::lock_guard lock(mutex_);
        links_.push_back(std::move(link));
        return reinterpret_cast<h_link>(links_.back().get());
    }
    // The receivers go with the link. A handle that is not in the list is ignored, without being
    // dereferenced.
    void destroy(h_link link) {
        std::lock_guard lock(mutex_);
        std::erase_if(links_, [&](const auto& l) { return l.get() == state(link); });
    }
    bool set_notify(h_link link, void* target, int32_t mode, LINK_NOTIFY_FUNC callback) {
        std::lock_guard lock(mutex_);
        LinkState* l = live(link);
        if (!l) return false;
        // A target has at most one entry per link, so switching on again replaces its callback
        // instead of calling it twice. Switching off a target that was not registered still
        // succeeds.
        std::erase_if(l->receivers, [&](const Receiver& r) { return r.target == target; });
        if (mode == LINK_NOTIFY_ON) l->receivers.push_back({target, callback});
        return true;
    }
    // With peers false the message goes to the link's own receivers; with peers true, to those of
    // the other links in its group and, for a global link, to other programs.
    void deliver(h_link link, h_lmsg message, bool peers) {
        std::vector<std::pair<LinkState*, Receiver>> calls;
        vexo::links::Packet packet;
        bool other_programs = false;
        {
            std::lock_guard lock(mutex_);
            LinkState* from = live(link);
            if (!from) return;
            for (const auto& l : links_) {
                // Skips the sender when peers are addressed and every link but the sender when
                // they are not; the group test then matters for peers only.
                if ((l.get() == from) == peers || l->group != from->group) continue;
                for (const Receiver& r : l->receivers) calls.emplace_back(l.get(), r);
            }
            // joined() takes the lock of link_programs while mutex_ is held. That code must
            // therefore never call back into the server under its own lock, or the two could
            // deadlock.
            other_programs =
                peers && vexo::upper_ascii(from->scope) == "GLOBAL" && vexo::links::joined();
            // Copied under the lock, because a receiver called below may destroy the sending link.
            if (other_programs) packet = packet_of(*from, *message);
        }
        // Each receiver is checked again just before its call, since an earlier one may have
        // removed it.
        for (const auto& [l, r] : calls)
            if (still_registered(l, r)) r.callback(r.target, message);
        if (other_programs) vexo::links::send(packet);
    }
    // A message of another program: to the receivers of every link of its name and scope.
    void deliver_from_program(const vexo::links::Packet& p, vexo_lmsg_& message) {
        // There is no sending link in this process to leave out, so each link of the group is
        // served. Nothing is sent on to other programs, which keeps messages from circulating.
        std::vector<std::pair<LinkState*, Receiver>> calls;
        {
            std::lock_guard lock(mutex_);
            const std::string group = group_of(p.link, p.scope);
            for (const auto& l : links_)
                if (l->group == group)
                    for (const Receiver& r : l->receivers) calls.emplace_back(l.get(), r);
        }
        for (const auto& [l, r] : calls)
            if (still_registered(l, r)) r.callback(r.target, &message);
    }
    h_lobj create_object(const std::string& name, const std::string& object) {
        auto o = std::make_unique<vexo_lobj_>();
        o->group = group_of(name, object);
        std::lock_guard lock(mutex_);
        objects_.push_back(std::move(o));
        return objects_.back().get();
    }
    void destroy_object(h_lobj o) {
        std::lock_guard lock(mutex_);
        std::erase_if(objects_, [&](const auto& x) { return x.get() == o; });
    }
    int32_t count_objects(const std::string& name, const std::string& object) {
        const std::string group = group_of(name, object);
        std::lock_guard lock(mutex_);
        return static_cast<int32_t>(std::count_if(objects_.begin(), objects_.end(),
                                                  [&](const auto& o) { return o->group == group; }));
    }

private:
    static LinkState* state(h_link link) { return reinterpret_cast<LinkState*>(link); }
    // Callers must hold mutex_. The handle is only compared with the live links, so a stale one
    // gives null rather than a read of freed memory.
    LinkState* live(h_link link) {
        for (const auto& l : links_)
            if (l.get() == state(link)) return l.get();
        return nullptr;
    }
    // Takes the lock itself, so it must be called without it: the mutex is not recursive. The lock
    // is released again before the callback runs.
    bool still_registered(LinkState* l, const Receiver& r) {
        std::lock_guard lock(mutex_);
        if (!live(reinterpret_cast<h_link>(l))) return false;
        // The callback is compared too, so a target that has switched to another function is not
        // called through the old one.
        return std::any_of(l->receivers.begin(), l->receivers.end(), [&](const Receiver& x) {
            return x.target == r.target && x.callback == r.callback;
        });
    }

    // The name and scope travel as written; the receiving program folds their case in group_of.
    static vexo::links::Packet packet_of(const LinkState& from, const vexo_lmsg_& m) {
        vexo::links::Packet p;
        p.link = from.name;
        p.scope = from.scope;
        p.type = m.type;
        p.name = m.name;
        p.text = m.text;
        p.crs = m.crs;
        p.x = m.x;
        p.y = m.y;
        p.z = m.z;
        return p;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<LinkState>> links_;
    std::vector<std::unique_ptr<vexo_lobj_>> objects_;
};

Server& server() {
    static Server s;
    return s;
}

}  // namespace

// Every caller gets the same server, whatever its ap.
h_lsrv hGetGlobal_LSRV(h_ap) { return reinterpret_cast<h_lsrv>(&server()); }

h_link hCreat_LINK(h_lsrv srv, const char* name, const char* scope) {
    if (!srv || !name || !*name || !scope || !*scope) return nullptr;
    // Running out of memory becomes a null handle, so that this exception does not cross the
    // host's interface.
    try {
        return reinterpret_cast<Server*>(srv)->create(name, scope);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Destr_LINK(h_link link) {
    if (link) server().destroy(link);
}

// A missing text becomes an empty one, but a name is required.
h_lmsg hGeneralInfo_LMSG(h_ap, const char* name, const char* text) {
    if (!name || !*name) return nullptr;
    auto* m = new (std::nothrow) vexo_lmsg_;
    if (!m) return nullptr;
    m->name = name;
    m->text = text ? text : "";
    return m;
}

h_lmsg hMoveCursor_LMSG(h_ap, double x, double y, double z, h_ipj ipj) {
    // A cursor needs x, y and a projection; z may be dummy.
    if (!ipj || x == GS_R8DM || y == GS_R8DM) return nullptr;
    auto* m = new (std::nothrow) vexo_lmsg_;
    if (!m) return nullptr;
    m->type = LMSG_CURSOR;
    m->name = "CURSOR";
    char text[128];
    // The text is for display, rounded to two decimals: 1234.567 and 8.1 give "1234.57;8.10". The
    // full values are kept in x and y.
    std::snprintf(text, sizeof text, "%.2f;%.2f", x, y);
    m->text = text;
    m->x = x;
    m->y = y;
    m->z = z;
    m->crs = szGetCRS_IPJ(ipj);
    return m;
}

// Each output is optional. When the message is null or not a cursor, none of them is written.
int16_t sGetCursor_LMSG(h_lmsg message, double* x, double* y, double* z, char* crs,
                        int32_t size) {
    if (!message || message->type != LMSG_CURSOR) return 1;
    if (x) *x = message->x;
    if (y) *y = message->y;
    if (z) *z = message->z;
    if (crs && size > 0) vexo::copy_bounded(message->crs, crs, size);
    return 0;
}

void Destr_LMSG(h_lmsg message) { delete message; }
int32_t lType_LMSG(h_lmsg message) { return message ? message->type : 0; }
// The returned text lives inside the message and ends with it.
const char* szName_LMSG(h_lmsg message) { return message ? message->name.c_str() : ""; }
const char* szText_LMSG(h_lmsg message) { return message ? message->text.c_str() : ""; }

void Message_LINK(h_link link, h_lmsg message) {
    if (link && message) server().deliver(link, message, false);
}

void MessagePeers_LINK(h_link link, h_lmsg message) {
    if (link && message) server().deliver(link, message, true);
}

int16_t SetNotify_LINK(h_link link, void* target, int32_t mode, LINK_NOTIFY_FUNC callback) {
    // A callback is needed only for switching on; switching off goes by the target alone.
    if (!link || !target || (mode == LINK_NOTIFY_ON && !callback)) return 1;
    if (mode != LINK_NOTIFY_ON && mode != LINK_NOTIFY_OFF) return 1;
    return server().set_notify(link, target, mode, callback) ? 0 : 1;
}

h_lobj hCreat_LOBJ(h_lsrv srv, const char* name, const char* object) {
    if (!srv || !name || !*name || !object || !*object) return nullptr;
    try {
        return reinterpret_cast<Server*>(srv)->create_object(name, object);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Destr_LOBJ(h_lobj lobj) {
    if (lobj) server().destroy_object(lobj);
}

int32_t lNumObjects_LSRV(h_lsrv srv, const char* name, const char* object) {
    if (!srv || !name || !object) return 0;
    return reinterpret_cast<Server*>(srv)->count_objects(name, object);
}

int16_t sJoinPrograms_LSRV(h_lsrv srv) { return srv && vexo::links::join() ? 0 : 1; }
void LeavePrograms_LSRV(h_lsrv) { vexo::links::leave(); }
// A descriptor the host can wait on before it calls lPollPrograms_LSRV; -1 when this process has
// not joined.
int32_t iProgramsFd_LSRV(h_lsrv srv) { return srv ? vexo::links::descriptor() : -1; }

int32_t lPollPrograms_LSRV(h_lsrv srv) {
    if (!srv) return 0;
    int32_t n = 0;
    // receive() has released its lock before the first delivery, so a receiver may itself send to
    // other programs.
    for (const vexo::links::Packet& p : vexo::links::receive()) {
        if (p.type != LMSG_GENERAL_INFO && p.type != LMSG_CURSOR) continue;
        // The message lives only for this turn of the loop, so receivers must copy what they want
        // to keep.
        vexo_lmsg_ m;
        m.type = p.type;
        m.name = p.name;
        m.text = p.text;
        m.crs = p.crs;
        m.x = p.x;
        m.y = p.y;
        m.z = p.z;
        reinterpret_cast<Server*>(srv)->deliver_from_program(p, m);
        // Counts packets of a known type, even when no link here belongs to their group.
        ++n;
    }
    return n;
}

// The link service (host/link.h): one process-wide server, links grouped by name and scope, and
// immediate delivery of messages to the receivers of a link or of its peers.
#include "host/link.h"

#include "vexo/core/bounded_text.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct vexo_lmsg_ {
    int32_t type = LMSG_GENERAL_INFO;
    std::string name, text;
};

namespace {

struct Receiver {
    void* target;
    LINK_NOTIFY_FUNC callback;
};

struct LinkState {
    std::string group;  // upper-case "NAME\nSCOPE": the peers share it
    std::vector<Receiver> receivers;
};

// The server: the live links. Delivery takes a snapshot of the receivers and calls them without
// the lock, so a receiver may make, destroy or notify links itself; a receiver dropped during a
// delivery is not called afterwards.
class Server {
public:
    h_link create(const std::string& name, const std::string& scope) {
        auto link = std::make_unique<LinkState>();
        link->group = vexo::upper_ascii(name) + '\n' + vexo::upper_ascii(scope);
        std::lock_guard lock(mutex_);
        links_.push_back(std::move(link));
        return reinterpret_cast<h_link>(links_.back().get());
    }
    void destroy(h_link link) {
        std::lock_guard lock(mutex_);
        std::erase_if(links_, [&](const auto& l) { return l.get() == state(link); });
    }
    bool set_notify(h_link link, void* target, int32_t mode, LINK_NOTIFY_FUNC callback) {
        std::lock_guard lock(mutex_);
        LinkState* l = live(link);
        if (!l) return false;
        std::erase_if(l->receivers, [&](const Receiver& r) { return r.target == target; });
        if (mode == LINK_NOTIFY_ON) l->receivers.push_back({target, callback});
        return true;
    }
    void deliver(h_link link, h_lmsg message, bool peers) {
        std::vector<std::pair<LinkState*, Receiver>> calls;
        {
            std::lock_guard lock(mutex_);
            LinkState* from = live(link);
            if (!from) return;
            for (const auto& l : links_) {
                if ((l.get() == from) == peers || l->group != from->group) continue;
                for (const Receiver& r : l->receivers) calls.emplace_back(l.get(), r);
            }
        }
        for (const auto& [l, r] : calls)
            if (still_registered(l, r)) r.callback(r.target, message);
    }

private:
    static LinkState* state(h_link link) { return reinterpret_cast<LinkState*>(link); }
    LinkState* live(h_link link) {
        for (const auto& l : links_)
            if (l.get() == state(link)) return l.get();
        return nullptr;
    }
    bool still_registered(LinkState* l, const Receiver& r) {
        std::lock_guard lock(mutex_);
        if (!live(reinterpret_cast<h_link>(l))) return false;
        return std::any_of(l->receivers.begin(), l->receivers.end(), [&](const Receiver& x) {
            return x.target == r.target && x.callback == r.callback;
        });
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<LinkState>> links_;
};

Server& server() {
    static Server s;
    return s;
}

}  // namespace

h_lsrv hGetGlobal_LSRV(h_ap) { return reinterpret_cast<h_lsrv>(&server()); }

h_link hCreat_LINK(h_lsrv srv, const char* name, const char* scope) {
    if (!srv || !name || !*name || !scope || !*scope) return nullptr;
    try {
        return reinterpret_cast<Server*>(srv)->create(name, scope);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Destr_LINK(h_link link) {
    if (link) server().destroy(link);
}

h_lmsg hGeneralInfo_LMSG(h_ap, const char* name, const char* text) {
    if (!name || !*name) return nullptr;
    auto* m = new (std::nothrow) vexo_lmsg_;
    if (!m) return nullptr;
    m->name = name;
    m->text = text ? text : "";
    return m;
}

void Destr_LMSG(h_lmsg message) { delete message; }
int32_t lType_LMSG(h_lmsg message) { return message ? message->type : 0; }
const char* szName_LMSG(h_lmsg message) { return message ? message->name.c_str() : ""; }
const char* szText_LMSG(h_lmsg message) { return message ? message->text.c_str() : ""; }

void Message_LINK(h_link link, h_lmsg message) {
    if (link && message) server().deliver(link, message, false);
}

void MessagePeers_LINK(h_link link, h_lmsg message) {
    if (link && message) server().deliver(link, message, true);
}

int16_t SetNotify_LINK(h_link link, void* target, int32_t mode, LINK_NOTIFY_FUNC callback) {
    if (!link || !target || (mode == LINK_NOTIFY_ON && !callback)) return 1;
    if (mode != LINK_NOTIFY_ON && mode != LINK_NOTIFY_OFF) return 1;
    return server().set_notify(link, target, mode, callback) ? 0 : 1;
}

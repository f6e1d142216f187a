// The host's list of legacy objects (host/obj.h): windows of a module that live across script
// calls, kept per project until the host destroys them.
#include "host/obj.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

struct vexo_legacy_ {
    h_ap ap;
    h_proj project;
    std::string title;
    IOBJ* object;
    IOBJ::DESTROY_FUNC destroy;
};

namespace {

struct Listener {
    void* user;
    LEGACY_LISTENER listener;
};

// The list lives on the host's user-interface thread, like the windows it holds.
struct List {
    std::vector<std::unique_ptr<vexo_legacy_>> entries;
    std::vector<Listener> listeners;
};
List& list() {
    static List* l = new List;  // outlives the windows that may be destroyed at exit
    return *l;
}

void changed() {
    const std::vector<Listener> copy = list().listeners;
    for (const Listener& l : copy) l.listener(l.user);
}

bool of_project(const vexo_legacy_& e, h_proj project) { return !project || e.project == project; }

// A project's script context closing takes its windows with it.
void close_project(h_vxx vxx) {
    if (auto* project = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ")))
        DestrAllLegacy_OBJ(project);
}
const bool g_hooked = (AddClosingHook_VXX(close_project), true);

}  // namespace

h_legacy IOBJ::hCreatLegacy_OBJ(h_ap ap, h_proj project, const char* title, IOBJ* object,
                                DESTROY_FUNC destroy) {
    if (!project || !object || !title || !*title) return nullptr;
    list().entries.push_back(
        std::make_unique<vexo_legacy_>(vexo_legacy_{ap, project, title, object, destroy}));
    h_legacy e = list().entries.back().get();
    changed();
    return e;
}

void IOBJ::DestrLegacy_OBJ(h_legacy entry) {
    auto& v = list().entries;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.get() == entry; });
    if (!entry || it == v.end()) return;
    // Out of the list before the callback runs: the callback may destroy other entries, or come
    // back here for this one.
    std::unique_ptr<vexo_legacy_> gone = std::move(*it);
    v.erase(it);
    if (gone->destroy) gone->destroy(gone->object);
    changed();
}

int32_t lNumLegacy_OBJ(h_proj project) {
    return static_cast<int32_t>(
        std::count_if(list().entries.begin(), list().entries.end(),
                      [&](const auto& e) { return of_project(*e, project); }));
}

h_legacy hGetLegacy_OBJ(h_proj project, int32_t index) {
    for (const auto& e : list().entries)
        if (of_project(*e, project) && index-- == 0) return e.get();
    return nullptr;
}

const char* szLegacyTitle_OBJ(h_legacy entry) {
    for (const auto& e : list().entries)
        if (e.get() == entry) return e->title.c_str();
    return "";
}

IOBJ* pLegacyObject_OBJ(h_legacy entry) {
    for (const auto& e : list().entries)
        if (e.get() == entry) return e->object;
    return nullptr;
}

void DestrAllLegacy_OBJ(h_proj project) {
    for (;;) {
        const auto& v = list().entries;
        auto it = std::find_if(v.rbegin(), v.rend(),
                               [&](const auto& e) { return of_project(*e, project); });
        if (it == v.rend()) return;
        IOBJ::DestrLegacy_OBJ(it->get());
    }
}

void SetLegacyListener_OBJ(void* user, LEGACY_LISTENER listener) {
    auto& l = list().listeners;
    std::erase_if(l, [&](const Listener& x) { return x.user == user; });
    if (listener) l.push_back({user, listener});
}

// Host objects of a project: the interface a module's long-lived window gives the host (IOBJ),
// its notification list (CObjNotify) and the host's list of legacy objects, which keeps such
// windows while they outlive the script call that opened them.
//
// A legacy object is registered with its project (the script context's "ProjectOBJ"), a title
// ("Add/Review Targets"), its object interface and a destroy callback. The host destroys it with
// DestrLegacy_OBJ: the entry leaves the list, then the callback runs with the object interface
// (it may delete the window that registered it). When a project's script context closes, every
// object of that project still in the list is destroyed that way first, so that no window
// outlives the host objects it uses. Everything runs on the host's user-interface thread.
#pragma once

#include "host/bf.h"
#include "host/host_base.h"
#include "host/vxx.h"

typedef struct vexo_legacy_* h_legacy;  // an entry of the list of legacy objects

// Notifications a host object receives (CObjNotify::Notify).
constexpr int32_t OBJ_NOTIFY_DESTROY = 1;
constexpr int32_t OBJ_NOTIFY_COMMAND = 2;
constexpr int32_t OBJ_NOTIFY_STATUS = 3;
constexpr int32_t OBJ_NOTIFY_DOC_STATUS = 4;
constexpr int32_t OBJ_NOTIFY_STATUS_BAR = 5;
constexpr int32_t OBJ_NOTIFY_CONNECTION_ADDED = 6;
constexpr int32_t OBJ_NOTIFY_CONNECTION_REMOVED = 7;
constexpr int32_t OBJ_NOTIFY_NAME_CHANGED = 8;

// A notification list: listeners called with each notification, and a reference count.
class CObjNotify {
public:
    typedef void (*LISTENER)(void* user, int32_t event, const void* data);
    // Adds (or, with null, removes) the listener of `user`. Returns 0.
    int16_t sSetListener(void* user, LISTENER listener) {
        for (int32_t i = 0; i < m_lListeners; ++i)
            if (m_Listeners[i].user == user) {
                if (listener) {
                    m_Listeners[i].listener = listener;
                } else {
                    m_Listeners[i] = m_Listeners[--m_lListeners];
                }
                return 0;
            }
        if (listener && m_lListeners < kMaxListeners)
            m_Listeners[m_lListeners++] = {user, listener};
        return 0;
    }
    // Calls every listener with `event` and `data`; the number called.
    int32_t lNotify(int32_t event, const void* data) {
        const int32_t n = m_lListeners;
        Entry copy[kMaxListeners];
        for (int32_t i = 0; i < n; ++i) copy[i] = m_Listeners[i];
        for (int32_t i = 0; i < n; ++i) copy[i].listener(copy[i].user, event, data);
        return n;
    }
    int32_t lAddRef() { return ++m_lRefs; }
    int32_t lRelease() { return m_lRefs > 0 ? --m_lRefs : 0; }
    int32_t lRefs() const { return m_lRefs; }

private:
    static constexpr int32_t kMaxListeners = 8;
    struct Entry {
        void* user;
        LISTENER listener;
    };
    Entry m_Listeners[kMaxListeners] = {};
    int32_t m_lListeners = 0;
    int32_t m_lRefs = 0;
};

// The interface of a host object, as the host asks it.
class IOBJ {
public:
    // Who made the object ("library:kind").
    virtual const char* szCreator() = 0;
    virtual h_ap hGetAP() = 0;
    virtual const char* szName() = 0;
    // The object that stands for this one (a window is its own main object).
    virtual void* pMainObject() = 0;
    // Saves the object into `bf`: 0 saved, 1 when the object has no saved form.
    virtual int16_t sSerial(IBF* bf) = 0;
    virtual int32_t lAddRef() = 0;
    virtual int32_t lRelease() = 0;
    // Receives notification `event` (OBJ_NOTIFY_*).
    virtual void Notify(int32_t event, const void* data) = 0;

    // --- The host's list of legacy objects ------------------------------------------------------
    // Called with the object interface when the entry is destroyed.
    typedef void (*DESTROY_FUNC)(void* object);
    // Registers `object` of project `project` under `title`. 0 for a null project, object or
    // title; otherwise the entry.
    VEXO_API static h_legacy hCreatLegacy_OBJ(h_ap ap, h_proj project, const char* title,
                                              IOBJ* object, DESTROY_FUNC destroy);
    // Removes the entry and runs its destroy callback (once; an entry not in the list, or null,
    // does nothing).
    VEXO_API static void DestrLegacy_OBJ(h_legacy entry);

protected:
    ~IOBJ() = default;
};

// Number of legacy objects of `project` (null: of every project).
VEXO_API int32_t lNumLegacy_OBJ(h_proj project);
// Entry `index` (0 first, in the order registered) of `project` (null: of all); 0 past the end.
VEXO_API h_legacy hGetLegacy_OBJ(h_proj project, int32_t index);
// The title and the object interface of an entry ("" and null for an entry not in the list).
VEXO_API const char* szLegacyTitle_OBJ(h_legacy entry);
VEXO_API IOBJ* pLegacyObject_OBJ(h_legacy entry);
// Destroys every legacy object of `project` (null: of every project), newest first.
VEXO_API void DestrAllLegacy_OBJ(h_proj project);
// Called after every change of the list (an entry added or destroyed), with `user`; null removes
// the listener of `user`.
typedef void (*LEGACY_LISTENER)(void* user);
VEXO_API void SetLegacyListener_OBJ(void* user, LEGACY_LISTENER listener);

// The host's list of legacy objects: windows kept per project until destroyed, each destroy
// callback run once with the object, the listeners told of every change, and a closing script
// context taking its project's windows with it.
#include "host/ap.h"
#include "host/ini.h"
#include "host/obj.h"
#include "host/vxx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A host object that counts what the host asks of it.
class Window : public IOBJ, public CObjNotify {
public:
    // The log is borrowed, not owned, and must outlive the window.
    explicit Window(std::vector<std::string>* log, std::string name)
        : log_(log), name_(std::move(name)) {}
    const char* szCreator() override { return "test:Window"; }
    h_ap hGetAP() override { return nullptr; }
    const char* szName() override { return name_.c_str(); }
    void* pMainObject() override { return this; }
    int16_t sSerial(IBF*) override { return 1; }
    // Forwards to the count kept by CObjNotify, so a call made through IOBJ reaches the same
    // count.
    int32_t lAddRef() override { return CObjNotify::lAddRef(); }
    int32_t lRelease() override { return CObjNotify::lRelease(); }
    void Notify(int32_t event, const void* data) override { lNotify(event, data); }
    // The host passes a bare pointer. It is read as an IOBJ and only then cast down to Window,
    // because with two bases the address may differ between them.
    static void Destroy(void* object) {
        auto* w = static_cast<Window*>(static_cast<IOBJ*>(object));
        w->log_->push_back("destroyed " + w->name_);
        // A window's destruction may end its own entry again: nothing happens twice.
        IOBJ::DestrLegacy_OBJ(w->entry);
    }
    // Filled in by the test from the handle it gets back. Destroy uses it, so it must be set
    // before anything ends the window.
    h_legacy entry = nullptr;

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Members are made in the order they are declared, and the script context needs the two above it.
// The destructor takes them down in reverse.
struct Context {
    h_ap ap = hCreat_AP("test", "1.0");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    h_proj project() const { return static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ")); }
    ~Context() {
        // Null when the test has already closed the context itself.
        if (vxx) Destr_VXX(vxx);
        Destr_INI(ini);
        DestrEx_AP(ap);
    }
};

void count_change(void* n) { ++*static_cast<int*>(n); }

}  // namespace

TEST(LegacyObjects, DestroyedOnceEachAndWithTheirScriptContext) {
    std::vector<std::string> log;
    // The contexts are declared before the windows and so outlive them. The list must be empty
    // before the test ends, or closing a context would call Destroy on a window that is gone.
    Context first, second;
    Window a(&log, "a"), b(&log, "b"), c(&log, "c");
    int changes = 0;
    SetLegacyListener_OBJ(&changes, count_change);
    a.entry = IOBJ::hCreatLegacy_OBJ(first.ap, first.project(), "Add/Review Targets", &a,
                                     Window::Destroy);
    b.entry = IOBJ::hCreatLegacy_OBJ(first.ap, first.project(), "Other", &b, Window::Destroy);
    c.entry = IOBJ::hCreatLegacy_OBJ(second.ap, second.project(), "Add/Review Targets", &c,
                                     Window::Destroy);
    // An entry without a project is refused. It must not be listed or reported as a change.
    EXPECT_EQ(IOBJ::hCreatLegacy_OBJ(first.ap, nullptr, "x", &a, Window::Destroy), nullptr);
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 3);
    EXPECT_EQ(lNumLegacy_OBJ(first.project()), 2);
    // Entries keep the order they were added in, counted within their own project.
    EXPECT_STREQ(szLegacyTitle_OBJ(hGetLegacy_OBJ(first.project(), 1)), "Other");
    EXPECT_EQ(pLegacyObject_OBJ(hGetLegacy_OBJ(second.project(), 0)), &c);
    EXPECT_EQ(hGetLegacy_OBJ(second.project(), 1), nullptr);

    IOBJ::DestrLegacy_OBJ(a.entry);
    // The second call finds the entry already ended and does nothing. The old handle can still be
    // asked for its title, which is then empty.
    IOBJ::DestrLegacy_OBJ(a.entry);
    EXPECT_EQ(log, std::vector<std::string>{"destroyed a"});
    EXPECT_STREQ(szLegacyTitle_OBJ(a.entry), "");
    // The first context closes: its project's window goes, the other project's stays.
    Destr_VXX(first.vxx);
    // Keeps the destructor of Context from closing the same context twice.
    first.vxx = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"destroyed a", "destroyed b"}));
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 1);
    // A null project means the windows of every project.
    DestrAllLegacy_OBJ(nullptr);
    EXPECT_EQ(log.back(), "destroyed c");
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 0);
    // Three additions and three removals. The refused entry and the repeated destroys add nothing.
    EXPECT_EQ(changes, 6);
    // The listener points at a local variable, so it is taken off before that goes out of scope.
    SetLegacyListener_OBJ(&changes, nullptr);
}

TEST(LegacyObjects, NotificationsAndReferencesGoToTheObjectsList) {
    std::vector<std::string> log;
    Window w(&log, "w");
    int told = 0;
    w.sSetListener(
        &told, [](void* user, int32_t event, const void*) { *static_cast<int*>(user) += event; });
    // Calls go through the base, as the host makes them, to show that they reach the listener and
    // count of CObjNotify.
    IOBJ& object = w;
    object.Notify(OBJ_NOTIFY_COMMAND, nullptr);
    object.Notify(OBJ_NOTIFY_NAME_CHANGED, nullptr);
    // The listener adds up event codes, so the sum is right when both events arrive once.
    EXPECT_EQ(told, OBJ_NOTIFY_COMMAND + OBJ_NOTIFY_NAME_CHANGED);
    // The count starts at zero, so the first reference returns 1.
    EXPECT_EQ(object.lAddRef(), 1);
    EXPECT_EQ(object.lAddRef(), 2);
    EXPECT_EQ(object.lRelease(), 1);
    w.sSetListener(&told, nullptr);
    object.Notify(OBJ_NOTIFY_COMMAND, nullptr);
    // Unchanged, because a null callback removed the listener before the last event.
    EXPECT_EQ(told, OBJ_NOTIFY_COMMAND + OBJ_NOTIFY_NAME_CHANGED);
}

// The script context: resources by kind, named objects, termination, assertions, workspace
// through the context, and scripts found by name only.
#include "host/ap.h"
#include "host/ini.h"
#include "host/vxx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the script context from outside: a test builds an application, an in-memory workspace and
// a context over both, then compares what the context returns with what went in. The context is
// created last and destroyed first, since it is built from the other two. The resource test also
// hands records to the context; their callback reports through a global pointer to a vector of the
// test, so that vector must outlive the context.
struct Fixture {
    h_ap ap = hCreat_AP("t", "1");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    ~Fixture() {
        Destr_VXX(vxx);
        Destr_INI(ini);
        DestrEx_AP(ap);
    }
};

// Has to point at a live vector before a record is released, because destroy_rec uses it without a
// null check.
std::vector<int>* g_destroyed = nullptr;
struct Rec {
    // Must stay the first member: the context knows the record only as void*, yet a lookup of
    // Rec{&object_a, 1} returns &object_a, the pointer at its start.
    void* object;
    int id;
};
// Ownership of the record passes to the context when it is added, so the callback frees it; the id
// is read before the delete.
void destroy_rec(void* r) {
    g_destroyed->push_back(static_cast<Rec*>(r)->id);
    delete static_cast<Rec*>(r);
}

TEST(Context, ResourcesResolveByKindAndAreReleasedNewestFirst) {
    std::vector<int> destroyed;
    g_destroyed = &destroyed;
    int object_a = 0, object_b = 0;
    {
        // The inner block destroys the context before the order of release is compared below.
        Fixture f;
        int32_t a = AddResource_VXX(f.vxx, new Rec{&object_a, 1}, VXX_RES_VV, destroy_rec, 0);
        int32_t b = AddResource_VXX(f.vxx, new Rec{&object_b, 2}, VXX_RES_VA, destroy_rec, 0);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, a);
        EXPECT_EQ(GetResource_VXX(f.vxx, a), &object_a);
        EXPECT_EQ(GetResourceOfKind_VXX(f.vxx, a, VXX_RES_VV), &object_a);
        EXPECT_EQ(GetResourceOfKind_VXX(f.vxx, a, VXX_RES_DB), nullptr);
        EXPECT_EQ(GetResource_VXX(f.vxx, 0), nullptr);
        EXPECT_EQ(GetResource_VXX(f.vxx, b + 100), nullptr);
        int32_t c = AddResource_VXX(f.vxx, new Rec{&object_a, 3}, VXX_RES_OBJ, destroy_rec, 0);
        EXPECT_EQ(sReleaseResource_VXX(f.vxx, a), 0);
        // Releasing the same handle twice reports 1 and does not run the callback again; the list
        // still holds a single 1.
        EXPECT_EQ(sReleaseResource_VXX(f.vxx, a), 1);
        EXPECT_EQ(GetResource_VXX(f.vxx, a), nullptr);
        EXPECT_EQ(destroyed, std::vector<int>{1});
        (void)c;
    }
    // Record 1 went by hand; at destruction 3 was added after 2 and therefore goes first.
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3, 2}));
    g_destroyed = nullptr;
}

TEST(Context, AssertionsAndTerminationEndTheCallWithTheDescription) {
    Fixture f;
    EXPECT_TRUE(fValid_VXX(f.vxx));
    EXPECT_FALSE(fValid_VXX(reinterpret_cast<h_vxx>(&f)));
    EXPECT_EQ(hGethAP_VXX(f.vxx), f.ap);
    // Object names match without case: this spelling and the upper-case one below both resolve,
    // and the object is the context itself.
    EXPECT_EQ(GetObj_VXX(f.vxx, "ProjectOBJ"), static_cast<void*>(f.vxx));
    EXPECT_EQ(hGetINI_PROJ(static_cast<h_proj>(GetObj_VXX(f.vxx, "PROJECTOBJ"))), f.ini);
    EXPECT_EQ(sInteractive_VXX(f.vxx), 0);
    SetInteractive_VXX(f.vxx, 1);
    EXPECT_EQ(sInteractive_VXX(f.vxx), 1);

    EXPECT_EQ(iTerminated_VXX(f.vxx, nullptr, 0), 0);
    Assert_VXX(f.vxx, "iLaunchAddReviewBatch_DB_ODX", "VV: target list Mask");
    char by[64] = "";
    // The first argument of the assertion comes back as the name of who ended the call.
    EXPECT_EQ(iTerminated_VXX(f.vxx, by, sizeof by), 1);
    EXPECT_STREQ(by, "iLaunchAddReviewBatch_DB_ODX");
    char text[512];
    ASSERT_EQ(sGetErrorText_AP(f.ap, 0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("VV: target list Mask"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("iLaunchAddReviewBatch_DB_ODX"), std::string::npos) << text;
}

TEST(Context, WorkspaceThroughTheContextIsTheStore) {
    Fixture f;
    int32_t v = -5;
    // A missing value reports failure and leaves the caller's variable alone, so a default set
    // beforehand survives.
    EXPECT_NE(sGetLongINI_VXX(f.vxx, "ORDILEX", "STATUS1", &v), 0);
    EXPECT_EQ(v, -5);
    sSetLongINI_VXX(f.vxx, "ORDILEX", "STATUS1", 2);
    ASSERT_EQ(sGetLong_INI(hGetINI_VXX(f.vxx), "ORDILEX", "STATUS1", &v), 0);
    EXPECT_EQ(v, 2);
    // A dead context reads nothing and changes nothing.
    h_vxx dead = hCreat_VXX(f.ap, f.ini, 0);
    Destr_VXX(dead);
    EXPECT_NE(sSetLongINI_VXX(dead, "ORDILEX", "STATUS1", 9), 0);
    ASSERT_EQ(sGetLongINI_VXX(f.vxx, "ORDILEX", "STATUS1", &v), 0);
    EXPECT_EQ(v, 2);
}

TEST(Context, ScriptsAreFoundByNameOnly) {
    Fixture f;
    int32_t result = 0;
    struct Case { const char* name; int32_t error; };
    for (const Case& c : {Case{"../etc/passwd", 21021}, Case{"/tmp/x.vx", 21021},
                          Case{"no_such_script.vx", 21020}}) {
        // Clears the error of the previous case, so that index 0 is the one raised by this name.
        sClearErrTo_AP(f.ap, 0);
        EXPECT_NE(sRunVX_VXX(f.vxx, c.name, &result), 0) << c.name;
        EXPECT_EQ(lGetErrorNumber_AP(f.ap, 0, nullptr), c.error) << c.name;
    }
}

}  // namespace

// The entry points that attach the extensions: their handle checks, and end to end, a host
// script attaching through them in the vexo program, after which this process opens the saved
// database and map and finds the objects rebuilt.
#include "ext_fixture.h"

#include "frame/vxx_ordilex.h"
#include "host/ini.h"
#include "host/vxx.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

TEST_F(ExtTest, ObjectsAttachedByAScriptAreRebuiltWhenTheFilesOpenAgain) {
    std::ofstream(dir / "attach.vx") << R"(
assert(sCreat_DB("targets.vdb") == 0)
local db = hOpen_DB("targets.vdb")
assert(iAddDbExtension_ODX(db) == 0)
Destr_DB(db)
assert(iAddMapExtension_ODX("site.map") == 0)
print("attached")
)";
    // The script names its files relatively, so the program runs inside the test directory, where
    // the opens below look for them; stderr joins stdout so that the failure message carries both.
    const std::string cmd =
        "cd '" + dir.string() + "' && '" VEXO_BIN "' run ./attach.vx -w ws.txt 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // Reading to end of file first keeps the child from blocking on a full pipe; pclose then waits
    // for it and returns a wait status, which the two macros below unpack.
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    // The process that attached the extensions has exited by now, so what is found on the handles
    // below has come from the files.
    h_db db = open_db("targets.vdb");
    ASSERT_TRUE(db);
    auto* db_ext = static_cast<h_ODXDBEXT>(attached(db));
    ASSERT_TRUE(db_ext) << out;
    EXPECT_EQ(db_ext->head.tag, ODXDBEXT_TAG);
    Destr_DB(db);
    h_map m = hCreat_MAP(ap, path("site.map").c_str(), MAP_READ);
    ASSERT_TRUE(m);
    h_mview view = hCreat_MVIEW(m, "Data", MVIEW_READ);
    auto* map_ext = static_cast<h_odxmapext>(attached(view));
    ASSERT_TRUE(map_ext);
    EXPECT_STREQ(map_ext->map, "site.map");
    Destr_MVIEW(view);
    Destr_MAP(m);
    EXPECT_EQ(sNumErrors_AP(ap), 0) << error_text(0);
}

TEST_F(ExtTest, TheDatabaseEntryPointChecksItsHandleAndAttaches) {
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    h_db db = new_db("t.vdb");
    VXX_RESOURCE_HEAD record{db};
    const int32_t handle = AddResource_VXX(vxx, &record, VXX_RES_DB, nullptr, 0);
    int32_t zero = 0, wrong = handle + 99;

    EXPECT_EQ(iAddDbExtension_ODX(vxx, nullptr), 1);
    EXPECT_NE(error_text(0).find("DB: Target database handle"), std::string::npos) << error_text(0);
    EXPECT_EQ(iAddDbExtension_ODX(vxx, &wrong), 1);
    EXPECT_EQ(sNumErrors_AP(ap), 2);
    // The error count stays at 2 here: the null and the wrong handle registered one each, the zero
    // handle none.
    EXPECT_EQ(iAddDbExtension_ODX(vxx, &zero), 1);
    EXPECT_EQ(sNumErrors_AP(ap), 2) << "a zero handle terminates without a description";
    EXPECT_NE(iTerminated_VXX(vxx, nullptr, 0), 0);
    EXPECT_EQ(bExist_EXT(ext, db), 0);

    // The refused calls left vxx terminated, so the accepted call gets a context of its own, with
    // the same record registered again under a handle of that context.
    h_vxx fresh = hCreat_VXX(ap, ini, 0);
    const int32_t again = AddResource_VXX(fresh, &record, VXX_RES_DB, nullptr, 0);
    int32_t arg = again;
    EXPECT_EQ(iAddDbExtension_ODX(fresh, &arg), 0);
    EXPECT_EQ(bExist_EXT(ext, db), 1);
    Destr_VXX(fresh);
    Destr_VXX(vxx);
    Destr_INI(ini);
    Destr_DB(db);
}

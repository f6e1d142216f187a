// End to end: a host script attaches the extensions through the module's entry points in the
// vexo program; this process then opens the saved database and map and finds them rebuilt.
#include "ext_fixture.h"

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
    const std::string cmd =
        "cd '" + dir.string() + "' && '" VEXO_BIN "' run ./attach.vx -w ws.txt 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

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

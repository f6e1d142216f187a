// Host functions seen by scripts for reading databases and running a batch fit: symbols, locks,
// series, the current X/Y/Z channels, files, and the batch-fit calls of the host's general library
// (host/du.h).
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "vexo/core/survey_text.h"
#include "vexo/script/lua_support.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vexo::script {
namespace {

const char* opt_text(lua_State* L, int a) { return luaL_optstring(L, a, ""); }
h_ini workspace(lua_State* L) { return hGetINI_VXX(context(L).handle()); }

// hFindSymb_DB(db, name, type): the symbol handle, or NULLSYMB (-1).
int l_hFindSymb_DB(lua_State* L) {
    lua_pushinteger(L, hFindSymb_DB(db_arg(L, 1), luaL_checkstring(L, 2),
                                    static_cast<int16_t>(luaL_optinteger(L, 3, 0))));
    return 1;
}
// sLockSymb_DB(db, symb, mode [, wait]) -> status
int l_sLockSymb_DB(lua_State* L) {
    lua_pushinteger(L, sLockSymb_DB(db_arg(L, 1), int32_arg(L, 2), int16_arg(L, 3),
                                    static_cast<int16_t>(luaL_optinteger(L, 4, DB_WAIT_INFINITY))));
    return 1;
}
int l_sUnLockSymb_DB(lua_State* L) {
    lua_pushinteger(L, sUnLockSymb_DB(db_arg(L, 1), int32_arg(L, 2)));
    return 1;
}
// sReadData_DB(db, line, chan, vv) -> status, start, increment
int l_sReadData_DB(lua_State* L) {
    double start = GS_R8DM, incr = GS_R8DM;
    lua_pushinteger(L, sReadData_DB(db_arg(L, 1), int32_arg(L, 2), int32_arg(L, 3), vv_arg(L, 4),
                                    &start, &incr));
    lua_pushnumber(L, start);
    lua_pushnumber(L, incr);
    return 3;
}
int l_lGetLength_DB(lua_State* L) {
    lua_pushinteger(L, lGetLength_DB(db_arg(L, 1), int32_arg(L, 2), int32_arg(L, 3)));
    return 1;
}
// sGetXYZChan_DB(db, which) -> the current X (0), Y (1) or Z (2) channel's name ("" when none)
int l_sGetXYZChan_DB(lua_State* L) {
    char name[64] = "";
    sGetXYZChan_DB(db_arg(L, 1), int16_arg(L, 2), name, sizeof name);
    lua_pushstring(L, name);
    return 1;
}
int l_sFileExist_SYS(lua_State* L) {
    lua_pushinteger(L, sFileExist_SYS(luaL_checkstring(L, 1)));
    return 1;
}

// sApplyFitConfig_DU(file [, instance]) -> status
int l_sApplyFitConfig_DU(lua_State* L) {
    lua_pushinteger(L, sApplyFitConfig_DU(context(L).ap, workspace(L), luaL_checkstring(L, 1),
                                          static_cast<int32_t>(luaL_optinteger(L, 2, 1))));
    return 1;
}
// sImportTargets_DU(picks, site db, target file, group, id, mask, sensor type) -> status, count
int l_sImportTargets_DU(lua_State* L) {
    int32_t count = 0;
    lua_pushinteger(L, sImportTargets_DU(context(L).ap, workspace(L), luaL_checkstring(L, 1),
                                         db_arg(L, 2), luaL_checkstring(L, 3), opt_text(L, 4),
                                         opt_text(L, 5), opt_text(L, 6), int32_arg(L, 7), &count));
    lua_pushinteger(L, count);
    return 2;
}
// sWriteDigList_DU(target file, group, id, mask, csv) -> status, rows
int l_sWriteDigList_DU(lua_State* L) {
    int32_t rows = 0;
    lua_pushinteger(
        L, sWriteDigList_DU(context(L).ap, workspace(L), luaL_checkstring(L, 1), opt_text(L, 2),
                            opt_text(L, 3), opt_text(L, 4), luaL_checkstring(L, 5), &rows));
    lua_pushinteger(L, rows);
    return 2;
}
// sImportSurvey_DU(survey file, site file [, line column]) -> status: the survey file (CSV or
// XYZ, as `vexo import` reads it) into the new site database, with the module's database access
// user (workspace key ORDILEX.DBUSER) and password (VEXO_DB_PASSWORD). A failure registers host
// error 10000 with the reason (file, line, column) and gives 1.
int l_sImportSurvey_DU(lua_State* L) {
    const std::string survey = luaL_checkstring(L, 1), site = luaL_checkstring(L, 2);
    vexo::survey::ReadOptions read;
    read.line_column = opt_text(L, 3);
    vexo::survey::ImportOptions options;
    char user[64] = "";
    if (sGetString_INI(workspace(L), "ORDILEX", "DBUSER", user, sizeof user) == 0 && user[0])
        options.user = user;
    const char* password = std::getenv("VEXO_DB_PASSWORD");
    options.password = password ? password : "";
    h_ap ap = context(L).ap;
    try {
        std::ifstream in(survey, std::ios::binary);
        if (!in) throw std::runtime_error(survey + ": the file cannot be opened");
        vexo::survey::import_survey(ap, vexo::survey::read_survey(in, survey, read), site, survey,
                                    options);
        lua_pushinteger(L, 0);
    } catch (const std::exception& e) {
        SetParmS_AP(ap, "%1", ("Importing the survey " + survey).c_str());
        SetParmS_AP(ap, "%2", e.what());
        RegistErr_AP(ap, 10000, "sImportSurvey_DU");
        lua_pushinteger(L, 1);
    }
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"hFindSymb_DB", l_hFindSymb_DB},           {"sLockSymb_DB", l_sLockSymb_DB},
    {"sUnLockSymb_DB", l_sUnLockSymb_DB},       {"sReadData_DB", l_sReadData_DB},
    {"lGetLength_DB", l_lGetLength_DB},         {"sGetXYZChan_DB", l_sGetXYZChan_DB},
    {"sFileExist_SYS", l_sFileExist_SYS},       {"sApplyFitConfig_DU", l_sApplyFitConfig_DU},
    {"sImportTargets_DU", l_sImportTargets_DU}, {"sWriteDigList_DU", l_sWriteDigList_DU},
    {"sImportSurvey_DU", l_sImportSurvey_DU},
};

}  // namespace

void open_fit_functions(lua_State* L) {
    for (const auto& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    struct {
        const char* name;
        lua_Integer v;
    } ints[] = {
        {"DB_SYMB_LINE", DB_SYMB_LINE},
        {"DB_SYMB_CHAN", DB_SYMB_CHAN},
        {"NULLSYMB", NULLSYMB},
        {"DB_LOCK_READONLY", DB_LOCK_READONLY},
        {"DB_LOCK_READWRITE", DB_LOCK_READWRITE},
    };
    for (auto& i : ints) {
        lua_pushinteger(L, i.v);
        lua_setglobal(L, i.name);
    }
}

}  // namespace vexo::script

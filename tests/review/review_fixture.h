// Fixture of the Add/Review window tests: a simulated site, the kind's example configuration as
// analysis instance 1 of a memory workspace, the analysis made ready for the window by its host
// script (odxreviewsetup.vx: bins, window grid, site grid and map), the window opened through its
// entry point and driven offscreen through the dialog layer, the reports of the error tool and
// the message boxes collected, and the target database's rows read back.
#pragma once

#include "dialogs/ordilexwindow.h"
#include "frame/odx_addreview.h"
#include "host/gui.h"
#include "host/obj.h"
#include "host/sys.h"
#include "platform/mfc/drive.h"
#include "tests/binning/site_fixture.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/lib/fit_config.h"

#include <cmath>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ReviewTest : public SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        site = path("site.vdb");
        target = path("targets.vdb");
        std::filesystem::create_directories(path("work"));
        SetErrorHandler_GUI(&ReviewTest::Report, this);
        TakeMessageBoxes_MFC();
    }
    void TearDown() override {
        DestrAllLegacy_OBJ(nullptr);
        siteDb.reset();
        SetErrorHandler_GUI(nullptr, nullptr);
        SetMessageBoxAnswerer_MFC(nullptr);
        SiteTest::TearDown();
        records.clear();
    }

    // A fresh folder, application and workspace, for the next case of a test.
    void Restart() {
        TearDown();
        SetUp();
        window = nullptr;
        reports.clear();
    }

    // data/fit/KIND.ini with the overrides ("KEY=VALUE") as instance 1 (each key also plain),
    // with the site and target databases and the work folder of the maps and polygons.
    void Configure(const std::string& kind, const std::vector<std::string>& overrides = {}) {
        char data[1040] = "";
        sGetDir_SYS(SYS_DIR_DATA, data, sizeof data);
        vexo::fit::AnalysisConfig c =
            vexo::fit::read_config_file(std::string(data) + "fit/" + kind + ".ini");
        for (const std::string& o : overrides) vexo::fit::apply_override(c, o);
        for (const auto& s : c.settings()) {
            sSetString_INI(ini, s.group.c_str(), s.key.c_str(), s.text.c_str());
            if (s.info && s.info->form != vexo::fit::KeyForm::Plain)
                sSetString_INI(ini, s.group.c_str(), InstanceName(s.key, *s.info).c_str(),
                               s.text.c_str());
        }
        Set("VDB1", site);
        Set("TARGETVDB1", target);
        Set("DIRECTORY", path("work"));
        sSetLong_INI(ini, "ORDILEX", "NUMORDILEXINSTANCES", 1);
        sSetLong_INI(ini, "ORDILEX", "CURRINSTANCE", 1);
        sSetLong_INI(ini, "ORDILEX", "INSTANCE1", 1);
    }
    // The key of instance 1: the instance after the name, before a family member's index.
    static std::string InstanceName(const std::string& key, const vexo::fit::KeyInfo& info) {
        const std::string family = info.name;
        if (!family.empty() && family.back() == '#') {
            const std::string base = family.substr(0, family.size() - 1);
            return base + "1" + key.substr(base.size());
        }
        return key + "1";
    }

    void Simulate(const vexo::sim::Config& c, std::vector<vexo::sim::Target> targets = {}) {
        vexo::sim::Site s = vexo::sim::Simulate(c, std::move(targets));
        truth = s.targets;
        std::string error;
        ASSERT_EQ(vexo::sim::WriteSiteDatabase(s, site, error), 0) << error;
    }

    // The analysis made ready by its host script, then the window opened through the entry point
    // as odxaddreview.vx opens it. The entry point's result.
    int32_t Open() {
        vexo::ScriptContext* ctx = vexo::context_of(vxx);
        const std::string setup =
            vexo::find_file("odxreviewsetup.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs());
        int32_t result = -1;
        EXPECT_EQ(vexo::script::run_file(*ctx, setup, &result), 0) << errors() << reports;
        EXPECT_EQ(result, 0);
        siteDb.reset(Open(site, DB_OPEN_READWRITE));
        int32_t handle = Resource(siteDb.get(), VXX_RES_DB);
        const std::string map = Text("MAP1");
        const int32_t rc = iLaunchAddReview_GUI_ODX(vxx, &handle, map.c_str(), map.c_str());
        window = pODXCurrentWindow();
        return rc;
    }
    using SiteTest::Open;

    COrdilexwindow& W() { return *window; }
    // A click of the map where ground position (x, y) is drawn.
    void ClickAt(double x, double y) {
        const CPoint p = W().MapPixel(x, y);
        drive::MouseDown(W(), p);
        drive::MouseUp(W(), p);
    }
    void GoTo(double x, double y) {
        wchar_t text[64];
        std::swprintf(text, 64, L"%.17g", x);
        drive::TypeText(W(), IDC_ODX_XPOS, text);
        std::swprintf(text, 64, L"%.17g", y);
        drive::TypeText(W(), IDC_ODX_YPOS, text);
        drive::Click(W(), IDC_ODX_GOTO);
    }
    // The texts of the message boxes put since the last call.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : TakeMessageBoxes_MFC()) out.push_back(b.text.ToUtf8());
        return out;
    }

    // A channel of the target database's group line: numbers, or texts for a text channel.
    std::vector<double> Column(const std::string& name) {
        std::vector<double> out;
        h_db db = Open(target, DB_OPEN_READONLY);
        if (!db) return out;
        const DB_SYMB line = hFindSymb_DB(db, "Targets", DB_SYMB_LINE);
        const DB_SYMB chan = hFindSymb_DB(db, name.c_str(), DB_SYMB_CHAN);
        if (line != NULLSYMB && chan != NULLSYMB) out = Series(db, line, chan).v;
        Destr_DB(db);
        return out;
    }
    std::vector<std::string> Ids() {
        std::vector<std::string> out;
        h_db db = Open(target, DB_OPEN_READONLY);
        if (!db) return out;
        const DB_SYMB line = hFindSymb_DB(db, "Targets", DB_SYMB_LINE);
        const DB_SYMB chan = hFindSymb_DB(db, "Target_ID", DB_SYMB_CHAN);
        h_vv vv = hCreat_VV(-64, 0);
        sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_NONE);
        if (line != NULLSYMB) sReadData_DB(db, line, chan, vv, nullptr, nullptr);
        sUnLockSymb_DB(db, chan);
        char buf[64];
        for (int32_t i = 0; i < Len_VV(vv); ++i) {
            GetE_VV(vv, i, buf);
            out.emplace_back(buf);
        }
        Destr_VV(vv);
        Destr_DB(db);
        return out;
    }

    std::string Text(const char* key) {
        char v[1040] = "";
        sGetString_INI(ini, "ORDILEX", key, v, sizeof v);
        return v;
    }
    long Long(const char* key, long missing = -99) {
        int32_t v = 0;
        return sGetLong_INI(ini, "ORDILEX", key, &v) == 0 ? v : missing;
    }
    void Set(const char* key, const std::string& value) {
        sSetString_INI(ini, "ORDILEX", key, value.c_str());
    }
    int32_t Resource(void* object, int32_t kind) {
        records.push_back(std::make_unique<VXX_RESOURCE_HEAD>(VXX_RESOURCE_HEAD{object}));
        return AddResource_VXX(vxx, records.back().get(), kind, nullptr, 0);
    }

    static void Report(void* self, const char* report, const void*) {
        static_cast<ReviewTest*>(self)->reports += report;
    }

    struct DbCloser {
        void operator()(vexo_db_* d) const { Destr_DB(d); }
    };
    std::string site, target;
    std::vector<vexo::sim::Target> truth;
    std::unique_ptr<vexo_db_, DbCloser> siteDb;
    std::vector<std::unique_ptr<VXX_RESOURCE_HEAD>> records;
    COrdilexwindow* window = nullptr;
    std::string reports;  // what the error tool showed
};

// Fixture of the fitted-results tests: small target databases written column by column, a script
// context whose interaction the test chooses, and the answers of the dialogs' questions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dialogs/fittedresults.h"
#include "dialogs/odxmultitarget.h"
#include "host/gui.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtext.h"
#include "platform/interaction.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/drive.h"
#include "tests/batch/batch_fixture.h"

// Surrounds each test with clean dialog state and supplies helpers to fill databases, read them
// back and launch the dialogs. SetUp installs handlers that outlive a single call, and TearDown
// takes them away again before the base fixture goes. MakeTable writes what Texts and Numbers
// read, each opening and closing the database itself. ClusterSetup and ResultsSetup copy the
// settings that an analysis of instance 1 left in the INI, so they belong after such a run.
class FittedTest : public BatchTest {
protected:
    void SetUp() override {
        BatchTest::SetUp();
        // A failure here ends SetUp and skips the test body, while TearDown still runs.
        ASSERT_TRUE(bCanMakeWindows_MFC());
        SetMessageBoxAnswerer_MFC(nullptr);
        // Message boxes left from before are taken out here, so a test sees just its own.
        TakeMessageBoxes_MFC();
        // The handler keeps a pointer to this fixture, so TearDown must remove it before the
        // object is destroyed.
        SetAskHandler_GUI(&FittedTest::Answer, this);
    }
    void TearDown() override {
        SetAskHandler_GUI(nullptr, nullptr);
        // Tests install drivers that capture their local variables by reference; one left in place
        // would refer to variables that are gone.
        SetDialogDriver_MFC(nullptr);
        SetMessageBoxAnswerer_MFC(nullptr);
        SetInteractive_MFC(false);
        BatchTest::TearDown();
    }
    // A context of the chosen interaction in place of the fixture's.
    void Interactive(bool on) {
        // The old context is destroyed, so a copy of its handle taken earlier must not be used
        // afterwards. The new one shares the same INI, and settings made before the call stay.
        Destr_VXX(vxx);
        vxx = hCreat_VXX(ap, ini, on ? 1 : 0);
    }

    // The questions asked through the host (iAskUser_GUI), answered with `answer`.
    static int32_t Answer(void* self, const char*, const char* text, int32_t) {
        auto* t = static_cast<FittedTest*>(self);
        // The question is recorded before it is answered, so a test can check both its wording and
        // how often it was asked.
        t->questions.push_back(text);
        return t->answer;
    }
    std::vector<std::string> questions;
    int32_t answer = GUI_ANSWER_YES;

    // A database `file` with line `line` holding the numeric channels `numbers` (doubles) and
    // the text channels `texts` (64 bytes), committed.
    void MakeTable(const std::string& file, const std::string& line,
                   const std::map<std::string, std::vector<double>>& numbers,
                   const std::map<std::string, std::vector<std::string>>& texts = {}) {
        // An existing file is extended, so several calls can build up lines and channels in one
        // database. A failed ASSERT in this helper returns from the helper only; the calling test
        // goes on.
        if (!std::filesystem::exists(file)) {
            ASSERT_EQ(sCreat_DB(ap, file.c_str(), 10, 40, 80, 2, 0, "SUPER", "", 0, 0), 0);
        }
        h_db db = Open(file);
        ASSERT_NE(db, nullptr) << errors();
        DB_SYMB l = hNewSymb_DB(db, line.c_str(), DB_SYMB_LINE, DB_NEW_EXISTING, 200);
        for (const auto& [name, v] : numbers) {
            DB_SYMB c = hNewSymb_DB(db, name.c_str(), DB_SYMB_CHAN, DB_NEW_EXISTING, GS_DOUBLE);
            Write(db, l, c, v);
        }
        for (const auto& [name, v] : texts) {
            DB_SYMB c = hNewSymb_DB(db, name.c_str(), DB_SYMB_CHAN, DB_NEW_EXISTING, -64);
            // A negative type means text of that many bytes, here 64, terminator included.
            h_vv vv = Temp(-64, static_cast<int32_t>(v.size()));
            for (size_t i = 0; i < v.size(); ++i) {
                char buf[64] = "";
                // Longer texts are cut without a failure: 63 bytes and the terminator fit.
                std::snprintf(buf, sizeof buf, "%s", v[i].c_str());
                SetE_VV(vv, static_cast<int32_t>(i), buf);
            }
            // Writing needs the channel locked; the lock is released before the next channel is
            // handled.
            ASSERT_EQ(sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_NONE), 0);
            ASSERT_EQ(sWriteData_DB(db, l, c, vv, 0, 1), 0);
            sUnLockSymb_DB(db, c);
        }
        // The commit comes before the handle is destroyed so that a later Open finds the new rows.
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
    }
    // The texts of a text channel on a line.
    std::vector<std::string> Texts(const std::string& file, const std::string& line,
                                   const std::string& chan) {
        h_db db = Open(file, DB_OPEN_READONLY);
        DB_SYMB l = hFindSymb_DB(db, line.c_str(), DB_SYMB_LINE);
        DB_SYMB c = hFindSymb_DB(db, chan.c_str(), DB_SYMB_CHAN);
        // The vector takes the channel's own type, so texts arrive at their full width.
        h_vv vv = Temp(sChanType_DB(db, c));
        sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_NONE);
        sReadData_DB(db, l, c, vv, nullptr, nullptr);
        // The vector is separate from the database and keeps its values after the close.
        Destr_DB(db);
        std::vector<std::string> out;
        // The channel must be a text channel: its type is minus its width, so -64 gives a buffer
        // of 64 + 1 = 65 bytes. A numeric type would give a meaningless size.
        std::vector<char> buf(static_cast<size_t>(-lGetType_VV(vv)) + 1, '\0');
        for (int32_t i = 0; i < Len_VV(vv); ++i) {
            GetE_VV(vv, i, buf.data());
            out.emplace_back(buf.data());
        }
        return out;
    }
    std::vector<double> Numbers(const std::string& file, const std::string& line,
                                const std::string& chan) {
        h_db db = Open(file, DB_OPEN_READONLY);
        DB_SYMB l = hFindSymb_DB(db, line.c_str(), DB_SYMB_LINE);
        std::vector<double> v = Series(db, l, hFindSymb_DB(db, chan.c_str(), DB_SYMB_CHAN)).v;
        Destr_DB(db);
        return v;
    }
    // The set-up the fitted-results dialog hands the multiple-targets dialog for target `id`
    // (row `row`) of the batch-fitted analysis of instance 1.
    ODX_MULTITARGET_SETUP ClusterSetup(const std::string& id, int32_t row) {
        ODX_MULTITARGET_SETUP s;
        s.ap = ap;
        s.ini = ini;
        s.project = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ"));
        s.instance = 1;
        s.siteVdb = site;
        s.targetVdb = target;
        s.subsetVdb = Text("SUBSETVDB1");
        s.group = Text("TARGETGROUP1");
        s.idChan = "Target_ID";
        s.targetId = id;
        s.subsetN = id;
        s.xChan = Text("XCHAN1");
        s.yChan = Text("YCHAN1");
        s.altChan = Text("ALTCHAN1");
        s.sensorType = static_cast<int32_t>(Long("SENSORTYPE1"));
        const int32_t n = lNumSensors(s.sensorType);
        // The vector must have its size before the call below, which writes through a plain
        // pointer to its elements.
        s.sensors.resize(size_t(n) + 3);
        sGetSensorStringsODX(ini, n, s.sensors.data(), 1);
        s.targetRow = row;
        s.rect[0] = 100, s.rect[1] = 100, s.rect[2] = 700, s.rect[3] = 600;
        s.declination = Double("DECLINATION1");
        s.inclination = Double("INCLINATION1");
        s.fieldStrength = Double("FIELDSTRENGTH1");
        s.coilSize = static_cast<int32_t>(Long("COILSIZE1", 0));
        s.channelMask = static_cast<int16_t>(Long("FITFLAG1", 0));
        return s;
    }
    // The set-up the Add/Review window hands the fitted-results dialog for the batch-fitted
    // analysis of instance 1, on target `id` (row `row`).
    ODX_FITTEDRESULTS_SETUP ResultsSetup(const std::string& id, int32_t row) {
        ODX_FITTEDRESULTS_SETUP s;
        s.sensorType = static_cast<int32_t>(Long("SENSORTYPE1"));
        s.instance = 1;
        GetSensorLabelODX(s.sensorLabel, s.sensorType);
        s.group = Text("TARGETGROUP1");
        s.idChan = "Target_ID";
        s.targetId = id;
        s.declination = Double("DECLINATION1");
        s.inclination = Double("INCLINATION1");
        s.totalField = Double("FIELDSTRENGTH1");
        // Unlike its neighbours, this key has no instance number at its end.
        s.anomalyWindow = Double("ANOMALYWINDOW");
        s.coilSize = static_cast<int32_t>(Long("COILSIZE1", 0));
        s.targetIndex = row;
        s.fitFlags = static_cast<int16_t>(Long("FITFLAG1", 1));
        const int32_t n = lNumSensors(s.sensorType);
        std::vector<std::wstring> sensors(size_t(n) + 3);
        sGetSensorStringsODX(ini, n, sensors.data(), 1);
        // Picks the first named channel whose bit is set in the fit flags, then stops. With flags
        // 6, binary 110, channel 0 is passed over and channel 1 is taken. Sensor type 0 ignores
        // the flags. If nothing matches, the display channel stays empty.
        for (int32_t c = 0; c < n && s.displayChan.empty(); ++c)
            if (!sensors[size_t(c)].empty() && (s.fitFlags >> c & 1 || s.sensorType == 0))
                s.displayChan = ODXUTF8FromWide(sensors[size_t(c)]);
        // Building the set-up also changes the INI: the target of the latest call becomes the
        // current one of instance 1.
        sSetString_INI(ini, "ORDILEX", "TARGETIDVAL1", id.c_str());
        sSetLong_INI(ini, "ORDILEX", "TARGETINDEX1", row);
        return s;
    }
    std::string Text(const char* key) {
        // The buffer starts empty, so a key that yields nothing reads as "".
        char v[1024] = "";
        sGetString_INI(ini, "ORDILEX", key, v, sizeof v);
        return v;
    }
};

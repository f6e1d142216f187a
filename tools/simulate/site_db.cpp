// Writes a simulated site through the host's database services.
#include <memory>

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "tools/simulate/simulate.h"

namespace vexo::sim {
namespace {

// The deleters let unique_ptr give the host handles back on every early return below.
struct ApDeleter {
    void operator()(vexo_ap_* ap) const { DestrEx_AP(ap); }
};
struct DbDeleter {
    void operator()(vexo_db_* db) const { Destr_DB(db); }
};
struct VvDeleter {
    void operator()(vexo_vv_* vv) const { Destr_VV(vv); }
};

// Joins the texts of the errors held by the application object with "; ", skipping those that
// cannot be fetched. The result is never empty, so a failed call always leaves the caller
// something to print.
std::string errors_of(h_ap ap) {
    std::string text;
    char buffer[1024];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buffer, sizeof buffer) == 0) text += (text.empty() ? "" : "; ") + std::string(buffer);
    return text.empty() ? "database error" : text;
}

}  // namespace

// Declares the channels first, then adds each survey line and writes its values channel by
// channel, and finally stores units and settings and commits. sWriteData_DB takes both a line and
// a channel symbol, so both must exist before any values are written.
int WriteSiteDatabase(const Site& site, const std::string& path, std::string& error) {
    std::unique_ptr<vexo_ap_, ApDeleter> ap(hCreat_AP("vexo simulate", "1"));
    if (!ap) {
        error = "cannot create the application object";
        return 1;
    }
    const bool attitude = site.config.attitude;
    const bool array = !site.lines.empty() && !site.lines[0].readings.empty() &&
                       site.settings.count("NCOILS") != 0;
    struct Chan {
        std::string name;
        int32_t type;
        DB_SYMB symb;
        int32_t width;  // values per reading
    };
    std::vector<Chan> chans = {{"X", GS_DOUBLE, NULLSYMB, 1}, {"Y", GS_DOUBLE, NULLSYMB, 1}, {"Z", GS_DOUBLE, NULLSYMB, 1}};
    if (attitude)
        for (const char* n : {"Pitch", "Roll", "Yaw"}) chans.push_back({n, GS_DOUBLE, NULLSYMB, 1});
    if (array) chans.push_back({"Coil", GS_LONG, NULLSYMB, 1});
    // Channels before this index are filled from the fields of Reading, those from it on from
    // Line::data. With attitude and no coil channel it is 6, so channel 6 holds data[0] and
    // channel 7 holds data[1].
    const size_t firstData = chans.size();
    for (size_t k = 0; k < site.channels.size(); ++k)
        chans.push_back({site.channels[k], GS_DOUBLE, NULLSYMB, k < site.widths.size() ? site.widths[k] : 1});

    const int32_t nLines = int32_t(site.lines.size()) + 1;
    if (sCreat_DB(ap.get(), path.c_str(), nLines, int32_t(chans.size()), nLines + int32_t(chans.size()) + 8, 1, 0,
                  "SUPER", "", 0, 0) != 0) {
        error = errors_of(ap.get());
        return 1;
    }
    // Declared after the application object and therefore destroyed before it, which keeps the
    // object alive for as long as the database uses it.
    std::unique_ptr<vexo_db_, DbDeleter> db(hOpen_DB(ap.get(), path.c_str(), "SUPER", "", DB_OPEN_READWRITE));
    if (!db) {
        error = errors_of(ap.get());
        return 1;
    }
    // For failures after the database is open: fetches the message and yields the return value 1
    // in one step.
    auto failed = [&]() {
        error = errors_of(ap.get());
        return 1;
    };
    for (auto& c : chans) {
        // Each symbol is stored back into its entry, because the writes below need it. The
        // read-write locks are held through all of them and released together before the commit.
        c.symb = hNewSymbEx_DB(db.get(), c.name.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, c.type, c.width, -1);
        if (c.symb == NULLSYMB || sLockSymb_DB(db.get(), c.symb, DB_LOCK_READWRITE, DB_WAIT_NONE) != 0)
            return failed();
    }
    // The empty line a new database starts with is not part of the survey.
    const DB_SYMB empty = hFindSymb_DB(db.get(), "L0", DB_SYMB_LINE);
    if (empty != NULLSYMB && sDelSymb_DB(db.get(), empty) != 0) return failed();

    // One vector per element type, reused for every line and channel and resized before each fill.
    // The integer one serves the Coil channel.
    std::unique_ptr<vexo_vv_, VvDeleter> vv(hCreat_VV(GS_DOUBLE, 0));
    std::unique_ptr<vexo_vv_, VvDeleter> iv(hCreat_VV(GS_LONG, 0));
    if (!vv || !iv) {
        error = "cannot create a vector";
        return 1;
    }
    for (const Line& line : site.lines) {
        const DB_SYMB symb = hNewSymb_DB(db.get(), line.name.c_str(), DB_SYMB_LINE, DB_NEW_FAIL, DB_LINE_NORMAL);
        if (symb == NULLSYMB) return failed();
        const int32_t n = int32_t(line.readings.size());
        for (size_t c = 0; c < chans.size(); ++c) {
            h_vv target = chans[c].type == GS_LONG ? iv.get() : vv.get();
            if (c >= firstData) {  // rows of `width` values, reading after reading
                const std::vector<double>& values = line.data[c - firstData];
                // The length counts values, not readings: 201 readings of a channel with width 4
                // give 804 elements.
                SetLn_VV(target, int32_t(values.size()));
                for (size_t k = 0; k < values.size(); ++k) SetDE_VV(target, int32_t(k), values[k]);
                if (sWriteData_DB(db.get(), symb, chans[c].symb, target, 0.0, 1.0) != 0) return failed();
                continue;
            }
            SetLn_VV(target, n);
            const std::string& name = chans[c].name;
            for (int32_t i = 0; i < n; ++i) {
                const Reading& r = line.readings[size_t(i)];
                // Only the names put in front of firstData get here, so the last branch can only
                // be Coil; another such channel needs its own branch. Yaw stores the compass
                // heading, not the angle ModelYaw gives.
                const double v = name == "X" ? r.x : name == "Y" ? r.y : name == "Z" ? r.z
                               : name == "Pitch" ? r.pitch : name == "Roll" ? r.roll
                               : name == "Yaw" ? r.heading : double(r.coil);
                SetDE_VV(target, i, v);
            }
            if (sWriteData_DB(db.get(), symb, chans[c].symb, target, 0.0, 1.0) != 0) return failed();
        }
    }
    if (sSetXYZChan_DB(db.get(), 0, "X") || sSetXYZChan_DB(db.get(), 1, "Y") || sSetXYZChan_DB(db.get(), 2, "Z"))
        return failed();
    // Positions are metres and attitude degrees, whatever the kind: say so, as an import with
    // --units does, so that an analysis set up on the site knows its length unit.
    for (const auto& c : chans) {
        const char* unit = c.name == "X" || c.name == "Y" || c.name == "Z"           ? "m"
                           : c.name == "Pitch" || c.name == "Roll" || c.name == "Yaw" ? "deg"
                                                                                      : nullptr;
        if (unit && sSetRegSymbSetting_DB(db.get(), c.symb, "UNITS", unit) != 0) return failed();
    }
    // NULLSYMB in place of a channel symbol: these settings belong to the database as a whole,
    // among them the CRS.
    for (const auto& [key, value] : site.settings)
        if (sSetRegSymbSetting_DB(db.get(), NULLSYMB, key.c_str(), value.c_str()) != 0) return failed();
    sAddComment_DB(db.get(), "Simulated site, seed", std::to_string(site.config.seed).c_str(), 0);
    sUnLockAllSymb_DB(db.get());
    // Success is reported only once the commit has gone through.
    if (sCommit_DB(db.get()) != 0) return failed();
    return 0;
}

}  // namespace vexo::sim

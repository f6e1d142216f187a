// Fits the targets of a simulated EM61-family site through the module's EM fit dispatcher and
// stores them in a target database, the way batch fitting does for one target at a time: create
// or check the target database, take the readings in a square window around each picked
// position, fit, write the fit record to the target's row. Prints the stored rows beside the
// simulator's truth.
//
//   odx_fitdemo --site site.vdb --targets site.vdb.targets.csv --out target.vdb
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/emfit.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxunits.h"
#include "tools/simulate/simulate.h"

namespace {

// Also the distance between channels in the block arrays and the most readings one window can
// hold. Reading i of channel c lies at c * kStride + i, so reading 5 of channel 2 is element
// 32773.
constexpr int32_t kStride = 16384;  // readings per data block, as in batch fitting

// Parallel arrays: index i is the same reading in x, y, z and in each channel, with the lines
// joined end to end. This needs each channel to hold as many values on a line as X does. The
// channels follow the order of the names given to ReadSite.
struct SiteData {
    std::vector<double> x, y, z;
    std::vector<std::vector<double>> channels;
};

// Reads X, Y, Z and the sensor channels of every line.
bool ReadSite(h_db db, const std::vector<std::string>& sensors, SiteData& out) {
    std::vector<DB_SYMB> chans;
    // X, Y and Z take places 0 to 2, so sensor channel s is found at s + 3; the reading loop
    // relies on this.
    for (const char* c : {"X", "Y", "Z"}) chans.push_back(hFindSymb_DB(db, c, DB_SYMB_CHAN));
    for (const std::string& s : sensors) chans.push_back(hFindSymb_DB(db, s.c_str(), DB_SYMB_CHAN));
    out.channels.assign(sensors.size(), {});
    h_vv vv = hCreat_VV(GS_DOUBLE, 0);
    bool ok = vv != nullptr;
    for (DB_SYMB line = hNextLine_DB(db, NULLSYMB); ok && line != NULLSYMB;
         line = hNextLine_DB(db, line)) {
        for (size_t c = 0; ok && c < chans.size(); ++c) {
            // The tests run from left to right and stop at the first failure: a channel that was
            // not found is not locked, and one that could not be locked is not read. ok then ends
            // both loops, and the caller gets false with partly filled arrays.
            ok = chans[c] != NULLSYMB && sLockSymb_DB(db, chans[c], DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0 &&
                 sReadData_DB(db, line, chans[c], vv, nullptr, nullptr) == 0;
            sUnLockSymb_DB(db, chans[c]);
            // Place 4, for example, goes to channels[1].
            std::vector<double>& dest = c == 0 ? out.x : c == 1 ? out.y : c == 2 ? out.z : out.channels[c - 3];
            for (int32_t i = 0; ok && i < Len_VV(vv); ++i) dest.push_back(dGetE_VV(vv, i));
        }
    }
    Destr_VV(vv);
    return ok;
}

// Clears the list after printing, so a later call shows only the errors raised since. Run uses
// this to print errors target by target.
void PrintErrors(h_ap ap) {
    char text[1024];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, text, sizeof text) == 0) std::fprintf(stderr, "  %s\n", text);
    sClearErrTo_AP(ap, 0);
}

// Returns 0 when the stored rows could be read back and 1 otherwise. The do-while(false) block is
// left by break on failure, so those exits share the clean-up at the end; rc starts at 1 and is
// set after the tables are printed.
int Run(const std::string& sitePath, const std::string& targetsPath, const std::string& outPath,
        const std::string& group, int32_t mask, double half, double offset) {
    h_ap ap = hCreat_AP("odx_fitdemo", "1.0");
    h_ini ini = hCreatMemory_INI();
    // The unit must be in the workspace before the settings are loaded from it.
    sSetString_INI(ini, ODX_GROUP, "UNITS", "m");  // the simulator's lengths
    ODXLoadSettingsINI(ini);
    int rc = 1;
    h_db site = hOpen_DB(ap, sitePath.c_str(), szODXDBUser(), szODXDBPassword(), DB_OPEN_READONLY);
    h_db target = nullptr;
    do {
        if (!site) break;
        const std::vector<vexo::sim::Target> truth = vexo::sim::ReadTargetCsv(targetsPath);
        // The buffers start as empty strings, so a site without these settings still gives strcmp
        // and atoi terminated text; an absent SENSOR then ends in the message below, and an absent
        // COILSIZE counts as 0.
        char sensor[64] = "", coilText[16] = "";
        sGetRegSymbSetting_DB(site, NULLSYMB, "SENSOR", sensor, sizeof sensor);
        sGetRegSymbSetting_DB(site, NULLSYMB, "COILSIZE", coilText, sizeof coilText);
        const int32_t type = std::strcmp(sensor, "EM61MKII") == 0      ? ODX_SENSOR_EM61MK2
                             : std::strcmp(sensor, "EM61MKII_M4") == 0 ? ODX_SENSOR_EM61MK2_M4
                             : std::strcmp(sensor, "EM61") == 0        ? ODX_SENSOR_EM61
                                                                        : ODX_SENSOR_UNSET;
        if (type == ODX_SENSOR_UNSET) {
            std::fprintf(stderr, "%s: not an EM61-family site (SENSOR \"%s\")\n", sitePath.c_str(), sensor);
            break;
        }
        const int32_t coilSize = std::atoi(coilText);
        // The sensor string array: the site's data channels in order (all but X, Y, Z).
        const int32_t n = lNumSensors(type);
        // Entries for channels that the site lacks stay empty strings.
        std::vector<std::wstring> names(static_cast<size_t>(n) + 3);
        std::vector<std::string> sensors;
        h_vv list = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        sListSymb_DB(site, list, DB_SYMB_CHAN);
        // Takes the first n channels other than X, Y and Z. Their order in the list fixes the
        // channel numbers, and so the meaning of the bits in mask.
        for (int32_t i = 0; i < Len_VV(list) && static_cast<int32_t>(sensors.size()) < n; ++i) {
            DB_SYMB_LST e;
            GetE_VV(list, i, &e);
            if (std::strcmp(e.name, "X") && std::strcmp(e.name, "Y") && std::strcmp(e.name, "Z")) {
                // Widens the name byte by byte, which is right for ASCII names.
                names[sensors.size()] = std::wstring(e.name, e.name + std::strlen(e.name));
                sensors.push_back(e.name);
            }
        }
        Destr_VV(list);
        SiteData data;
        if (!ReadSite(site, sensors, data)) break;

        double factor = 1.0;
        if (int16_t s = sODXdGetConversionFactorVDB(ini, site, &factor)) {
            std::fprintf(stderr, "%s: length units, status %d\n", sitePath.c_str(), s);
            break;
        }
        // The target database has to exist, with its group and fit channels, before it can be
        // opened and its channels looked up in the next steps.
        if (sODXCreateFitDB(ap, ini, site, type, 1, sitePath.c_str(), outPath.c_str(), group.c_str(),
                            "Target_ID") != 0)
            break;
        target = hGetHandleOutVDB(ap, outPath.c_str(), "Fit");
        DB_SYMB table[ODX_FIT_CHAN_TABLE];
        if (!target || sFindFitChans(ap, target, "", table, type, "", "", "", "") != 0) break;
        const int32_t nLock = lODXGetNumFitChans(type);

        // The arrays are allocated once and reused for each target; m tells the fit how many
        // readings are current, so older values beyond it can stay. The attitude values remain
        // zero throughout.
        std::vector<double> x(kStride), y(kStride), z(kStride), attitude(3 * kStride, 0.0),
            blocks(static_cast<size_t>(n) * kStride), model(blocks.size()), residual(blocks.size());
        // Channel c maps to block c when the site has it; entries for channels without data keep
        // 255.
        std::vector<uint8_t> blockMap(static_cast<size_t>(n), 255);
        for (size_t c = 0; c < sensors.size(); ++c) blockMap[c] = static_cast<uint8_t>(c);
        int32_t row = 0;
        bool ok = true;
        for (const vexo::sim::Target& t : truth) {
            // With the default offset of 0.1, a target at (10, 20) is picked at (10.1, 19.9), so
            // the fit does not start from the true position.
            const double px = t.x + offset, py = t.y - offset;  // the analyst's pick
            int32_t m = 0;
            for (size_t i = 0; i < data.x.size() && m < kStride; ++i) {
                // Readings exactly on the edge are kept. A half-size of 1.5 gives a square 3 m
                // wide.
                if (std::fabs(data.x[i] - px) > half || std::fabs(data.y[i] - py) > half) continue;
                x[m] = data.x[i];
                y[m] = data.y[i];
                z[m] = data.z[i];
                for (size_t c = 0; c < sensors.size(); ++c) blocks[c * kStride + m] = data.channels[c][i];
                ++m;
            }
            STRUCT_FITRECORD records[5];
            // One target can give up to five fits, so the five records are all reset to this pick
            // and given its ID before the fit fills some of them.
            sClearFitStruct(records, 0, 5, px, py, GS_R8DM);
            for (STRUCT_FITRECORD& r : records) std::snprintf(r.targetID, sizeof r.targetID, "%s", t.id.c_str());
            int16_t used = 0;
            if (sODXFitEMTarget_DB(ap, type, coilSize, n, mask, blockMap.data(), factor, m, kStride,
                                   x.data(), y.data(), z.data(), attitude.data(), blocks.data(), 0,
                                   model.data(), residual.data(), names.data(), 0, nullptr, nullptr,
                                   records, &used) != 0) {
                ok = false;
                break;
            }
            PrintErrors(ap);  // failed fits are stored with their error
            // The target's own fit goes to its row; further fits of it become targets of their own.
            for (int16_t k = 0; k < used; ++k) {
                // The first record keeps the target's ID; the next ones become, for target 7, 7_1
                // and 7_2.
                if (k > 0) std::snprintf(records[k].targetID, sizeof records[k].targetID, "%s_%d", t.id.c_str(), k);
                // row runs on across the targets, so extra fits take rows of their own and shift
                // the targets after them. It ends as the number of rows to read back.
                if (sUpdateFitVDBODX(ap, group.c_str(), "", target, nLock, table, &records[k], type, 0.0,
                                     1.0, row++) != 0) {
                    ok = false;
                    break;
                }
            }
            // The break above leaves just the loop over the records, so ok carries the failure out
            // of the target loop and then out of the block.
            if (!ok) break;
        }
        if (!ok) break;

        std::printf("%s: %d rows in group %s, sensor type %d, length factor %.4g m per unit\n", outPath.c_str(),
                    row, group.c_str(), type, factor);
        std::printf("%-6s %8s %8s | %8s %8s %6s %6s %6s %7s %7s %7s %7s %8s %4s  %s\n", "ID", "pick x", "pick y",
                    "Fit_X", "Fit_Y", "Depth", "Size", "Coh", "b1", "b2", "b3", "theta", "azimuth", "err",
                    "ModelingChannels");
        DB_SYMB line = hFindSymb_DB(target, group.c_str(), DB_SYMB_LINE);
        for (int32_t i = 0; i < row; ++i) {
            // The values printed are read back from the database and not taken from the records in
            // memory, so the table also shows whether storing worked.
            STRUCT_FITRECORD r{};
            char subset[64], id[64];
            if (sODXGetFitRecord_DB(ap, target, line, type, subset, sizeof subset, id, sizeof id, table, nLock, i,
                                    &r) != 0) {
                ok = false;
                break;
            }
            std::printf("%-6s %8.2f %8.2f | %8.3f %8.3f %6.3f %6.3f %6.4f %7.3f %7.3f %7.3f %7.1f %8.2f %4d  %s\n",
                        id, r.pickX, r.pickY, r.fitX, r.fitY, r.fitDepth, r.size, r.coherence, r.b[0], r.b[1],
                        r.b[2], r.euler[0], r.euler[1], r.error, r.modelingChannels);
        }
        std::printf("truth:\n");
        for (const vexo::sim::Target& t : truth)
            std::printf("%-6s %8.3f %8.3f depth %6.3f\n", t.id.c_str(), t.x, t.y, t.depth);
        rc = ok ? 0 : 1;
    } while (false);
    // Errors are printed while the application handle still exists; the databases opened through
    // it are closed before it is destroyed.
    PrintErrors(ap);
    Destr_DB(target);
    Destr_DB(site);
    Destr_INI(ini);
    DestrEx_AP(ap);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fit the targets of a simulated EM61-family site into a target database"};
    std::string site, targets, out, group = "Targets";
    // Binary 01001 is 9: sensor channels 0 and 3 are fitted.
    int32_t mask = 0b01001;
    double half = 1.5, offset = 0.1;
    app.add_option("--site", site, "Site database made by vexo simulate")->required();
    app.add_option("--targets", targets, "Target list with the truth (default SITE.targets.csv)");
    app.add_option("--out", out, "Target database to create or update")->required();
    app.add_option("--group", group, "Target group line")->capture_default_str();
    app.add_option("--mask", mask, "Channel fit mask (bit c fits sensor channel c)")->capture_default_str();
    app.add_option("--window", half, "Half-size of the data window, metres")->capture_default_str();
    app.add_option("--pick-offset", offset, "Pick position = truth + (offset, -offset), metres")
        ->capture_default_str();
    // This macro returns from main on a bad command line and also after --help.
    CLI11_PARSE(app, argc, argv);
    // The name is appended to the full file name: site.vdb gives site.vdb.targets.csv.
    if (targets.empty()) targets = site + ".targets.csv";
    try {
        return Run(site, targets, out, group, mask, half, offset);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "odx_fitdemo: %s\n", e.what());
        return 1;
    }
}

/*
 * Creates and fills the subset database, which holds for each target the readings around it and
 * the fitted values. sODXCreateSubDB makes the file and returns a channel table in a fixed order:
 * X, Y, altitude, four channels per named sensor, then orientation and coil when used.
 * sODXFindSubChans_DB rebuilds that table for an open database, and sUpdateSubVDB finds its
 * channels in it by position alone, so the three must agree on the order. Cluster membership is
 * kept as settings on the targets' group lines. A failed write discards the uncommitted changes.
 */
#include "ordilexutil/odxsubdb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/stack.h"
#include "host/sys.h"
#include "host/vv.h"
#include "ordilexutil/fitdb.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxscope.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
// The order is shared: kSensorKeys, TableLayout::sensor_at and the parts array in
// TargetWriter::write all count measured, final, model, residual as 0 to 3.
constexpr const char* kSuffixes[4] = {"", "_final", "_model", "_residual"};
constexpr const char* kOrientationKeys[3] = {"PITCH", "ROLL", "YAW"};
constexpr const char* kOrientationNames[3] = {"Pitch", "Roll", "Yaw"};
constexpr const char* kSensorKeys[4] = {"SENCHAN", "FINALCHAN", "MODELCHAN", "RESIDUALCHAN"};

// --- Names --------------------------------------------------------------------------------------

std::string text_of(const char* s) { return s ? s : ""; }

// The folder part of a path, with its last "/" ("" when there is none).
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
// Cuts by the length of the folder part, so folder_of(path) + file_of(path) is again the path.
std::string file_of(const std::string& path) { return path.substr(folder_of(path).size()); }
// The extension of a file name, with its "." ("" when there is none; a leading dot is no
// extension).
std::string extension_of(const std::string& file) {
    // "a.b.vdb" gives ".vdb", while ".vdb" alone gives "" and so keeps its whole name in
    // bare_name.
    const size_t dot = file.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
}
std::string bare_name(const char* path) {
    const std::string file = file_of(text_of(path));
    return file.substr(0, file.size() - extension_of(file).size());
}
// A part of a file name taken from a name: folder separators and control characters become "_",
// so the file it names stays in its folder.
std::string safe_part(const std::string& text) {
    std::string out = text;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there, and
    // so fall below 0x20 and be replaced.
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // A part that is only "." or ".." has a meaning as a folder, so it becomes "_" or "__".
    return out == "." || out == ".." ? std::string(out.size(), '_') : out;
}

void instance_key(char* key, int32_t size, const char* base, int32_t instance) {
    std::snprintf(key, static_cast<size_t>(size), "%s%d", base, static_cast<int>(instance));
}

void store_subset_name(h_ini ini, int16_t instance, const char* file) {
    if (!ini) return;
    char key[64];
    instance_key(key, sizeof key, "SUBSETVDB", instance);
    sSetString_INI(ini, ODX_GROUP, key, file);
    // The plain key is overwritten at each call, so it names the subset stored last, whichever
    // instance that was.
    sSetString_INI(ini, ODX_GROUP, "SUBSETVDB", file);
}

// The workspace text of `key` + instance, else of the plain `key` when `plain`; "" when absent.
std::string workspace_text(h_ini ini, const char* key, int16_t instance, bool plain) {
    char name[64], value[256] = "";
    instance_key(name, sizeof name, key, instance);
    // A successful read ends the search even when its text is empty; the plain key is tried only
    // after a failed read.
    if (ini && sGetString_INI(ini, ODX_GROUP, name, value, sizeof value) == 0) return value;
    if (ini && plain && sGetString_INI(ini, ODX_GROUP, key, value, sizeof value) == 0) return value;
    return "";
}

std::string trimmed(const std::string& s) {
    // ODXTrimText works in place on a zero-terminated buffer, so the text is copied into one
    // first.
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    ODXTrimText(buf.data());
    return buf.data();
}

// The names of the named sensors among the first n entries (EM63: entry 0 only).
std::vector<std::string> named_sensors(const std::wstring* sensors, int32_t n, int32_t sensorType) {
    std::vector<std::string> out;
    const int32_t m = sensorType == ODX_SENSOR_EM63 ? std::min(n, 1) : n;
    for (int32_t i = 0; i < m; ++i) {
        const std::string name = trimmed(ODXUTF8FromWide(sensors[i]));
        // Blank entries close up instead of leaving a gap: "A", "", "C" gives A and C, and C's
        // channels take the second group of four in the table.
        if (!name.empty()) out.push_back(name);
    }
    return out;
}

std::string line_name(int32_t n, int32_t type, int32_t version) {
    char name[64];
    SetLineName_DB(n, type, version, name, sizeof name);
    return name;
}

// --- Creating the subset database ------------------------------------------------------------

struct SubsetChannels {
    std::string x, y, alt, coil;
    std::vector<std::string> sensors;  // named sensors
    std::string orientation[3];
    int32_t width = 1;  // values per sample of the sensor channels
};

DB_SYMB find_or_create(h_db db, const std::string& name, int32_t type, int32_t width,
                       int32_t decimals) {
    // An unnamed channel gives the null symbol without asking the database; the caller finds it
    // later when it checks the table.
    if (name.empty()) return NULLSYMB;
    return hNewSymbEx_DB(db, name.c_str(), DB_SYMB_CHAN, DB_NEW_EXISTING, type, width, decimals);
}

// The channels in the order of the table.
bool make_channels(h_ap ap, h_db db, bool isNew, const char* units, const SubsetChannels& c,
                   std::vector<DB_SYMB>& table, int32_t sensorCount) {
    for (const std::string* name : {&c.x, &c.y, &c.alt}) {
        const DB_SYMB ch = find_or_create(db, *name, GS_DOUBLE, 1, 2);
        // Units are set only in a new database, so those of an existing one stay as they are. The
        // site's X units serve X, Y and altitude alike.
        if (ch != NULLSYMB && isNew && sSetChanUnitsODX(db, ch, units, 2) != 0) return false;
        table.push_back(ch);
    }
    if (sSetXYZChan_DB(db, 0, c.x.c_str()) != 0 || sSetXYZChan_DB(db, 1, c.y.c_str()) != 0)
        return false;
    for (size_t k = 0; k < c.sensors.size(); ++k) {
        for (const char* suffix : kSuffixes)
            table.push_back(find_or_create(db, c.sensors[k] + suffix, GS_DOUBLE, c.width, -1));
        // Moves the bar from 20 to 100 per cent as the sensors are done: with 5 sensors the first
        // step gives 20 + 80 * 1 / 5 = 36. The maximum keeps the divisor above zero.
        ProgUpdate__AP(ap,
                       20 + static_cast<int32_t>(80 * (k + 1) / std::max<size_t>(1, sensorCount)));
    }
    // Unused orientation names add no entry, not even a null one. TableLayout depends on this,
    // since it tells from the number of entries whether a coil channel follows.
    for (const std::string& o : c.orientation)
        if (!o.empty()) table.push_back(find_or_create(db, o, GS_DOUBLE, 1, 5));
    if (!c.coil.empty()) table.push_back(find_or_create(db, c.coil, GS_LONG, 1, -1));
    return true;
}

// The four workspace keys of every sensor, empty for a sensor without a name.
void store_sensor_keys(h_ini ini, int16_t instance, const std::wstring* sensors, int32_t n) {
    // The index is the sensor's place in the caller's array, not in the closed-up list of named
    // sensors. Writing empty texts clears names left by an earlier set of sensors.
    for (int32_t i = 0; ini && i < n; ++i) {
        const std::string name = trimmed(ODXUTF8FromWide(sensors[i]));
        for (int32_t k = 0; k < 4; ++k) {
            char key[64];
            std::snprintf(key, sizeof key, "%s%d%d", kSensorKeys[k], static_cast<int>(instance),
                          static_cast<int>(i));
            sSetString_INI(ini, ODX_GROUP, key, name.empty() ? "" : (name + kSuffixes[k]).c_str());
        }
    }
}

// --- Writing a target -------------------------------------------------------------------------

// Where the channels of the subset channel table are.
struct TableLayout {
    int32_t sensors, orientationAt = -1, coilAt = -1;
    TableLayout(int32_t nChans, int32_t nSensors, bool orientation) : sensors(nSensors) {
        // With 5 sensors the fixed part ends at 3 + 4 * 5 = 23. Given orientation and 27 channels,
        // orientation starts at 23 and the coil is at 26; without orientation and with 24 channels
        // the coil is at 23. A position of -1 means absent.
        int32_t next = 3 + 4 * nSensors;
        if (orientation && next + 3 <= nChans) orientationAt = next, next += 3;
        if (next < nChans) coilAt = next;
    }
    // For example sensor_at(2, 1) = 3 + 8 + 1 = 12, the final channel of the third sensor.
    int32_t sensor_at(int32_t k, int32_t which) const { return 3 + 4 * k + which; }
};

// Writes sets of columns to lines through the channel table, one call of write per line. It
// borrows the table, which must outlive it, and reuses one vector for the columns of doubles. It
// neither locks nor commits: the caller holds the locks and decides what becomes of a partial
// write.
class TargetWriter {
public:
    TargetWriter(h_db db, const DB_SYMB* table, const TableLayout& layout, int32_t mask,
                 int32_t width)
        : db_(db), table_(table), layout_(layout), mask_(mask), width_(width) {}

    // Stops at the first column that fails and leaves the earlier ones written but uncommitted, so
    // the caller must discard on false.
    bool write(DB_SYMB line, const ODX_SUBSETCOLUMNS& c) {
        if (!column(line, table_[0], c.x, c.count, 1) ||
            !column(line, table_[1], c.y, c.count, 1) || !column(line, table_[2], c.z, c.count, 1))
            return false;
        // Each sensor's block takes stride * width values, of which only the first count * width
        // are written. With stride 100 and width 1, sensor 2 starts at value 200. The product is
        // formed in 64 bits.
        const int64_t area = static_cast<int64_t>(c.stride) * width_;
        const bool all = layout_.sensors == 1;
        for (int32_t k = 0; k < layout_.sensors; ++k) {
            // Bit k of the mask says whether sensor k was fitted. Mask 5 (binary 101) writes all
            // four columns for sensors 0 and 2 but only the measured data for sensor 1. With a
            // single sensor the mask is not consulted.
            const bool fitted = all || (mask_ >> k & 1) != 0;
            // A null part is passed over and its channel keeps what it had. This also covers
            // finals, which columns_complete lets be null.
            const double* parts[4] = {c.measured, fitted ? c.finals : nullptr,
                                      fitted ? c.model : nullptr, fitted ? c.residual : nullptr};
            for (int32_t which = 0; which < 4; ++which)
                if (parts[which] && !column(line, table_[layout_.sensor_at(k, which)],
                                            parts[which] + k * area, c.count, width_))
                    return false;
        }
        // The three angles lie one stride apart and have one value per reading, also when the
        // sensor channels have several.
        for (int32_t a = 0; layout_.orientationAt >= 0 && c.orientation && a < 3; ++a)
            if (!column(line, table_[layout_.orientationAt + a],
                        c.orientation + static_cast<int64_t>(a) * c.stride, c.count, 1))
                return false;
        if (layout_.coilAt >= 0 && c.coil && !coil(line, table_[layout_.coilAt], c.coil, c.count))
            return false;
        return true;
    }

private:
    bool column(DB_SYMB line, DB_SYMB chan, const double* values, int32_t count, int32_t width) {
        // A null table entry matters only here, when there is data to write to it; sUpdateSubVDB
        // passes over such entries when it takes its locks.
        if (chan == NULLSYMB) return false;
        const int64_t n = static_cast<int64_t>(count) * width;
        // The vector is created at the first column and then only resized.
        if (!v_.ok()) v_ = odx::ScopedVV(GS_DOUBLE, 0);
        SetLn_VV(v_, static_cast<int32_t>(n));
        // Comparing with the 64-bit product catches a failed resize and also a length that did not
        // fit into 32 bits.
        if (!v_.ok() || Len_VV(v_) != n) return false;
        // An empty vector has no element address, so nothing may be copied for it; the empty
        // column is still written.
        if (n > 0) std::memcpy(odx::VVData(v_), values, static_cast<size_t>(n) * sizeof(double));
        return sWriteData_DB(db_, line, chan, v_, 0.0, 1.0) == 0;
    }
    bool coil(DB_SYMB line, DB_SYMB chan, const int32_t* coil, int32_t count) {
        // Coil numbers are integers, so they need a vector of their own instead of the shared one
        // of doubles.
        odx::ScopedVV v(GS_LONG, count);
        if (!v.ok()) return false;
        if (count > 0)
            std::memcpy(odx::VVData(v), coil, static_cast<size_t>(count) * sizeof(int32_t));
        return sWriteData_DB(db_, line, chan, v, 0.0, 1.0) == 0;
    }

    h_db db_;
    const DB_SYMB* table_;
    TableLayout layout_;
    int32_t mask_, width_;
    odx::ScopedVV v_;
};

// The line `name`, made (category 100) when absent; its read-write lock is taken and every
// channel associated with it.
DB_SYMB target_line(h_db db, const std::string& name, odx::ScopedLocks& locks) {
    DB_SYMB line = hFindSymb_DB(db, name.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB)
        line = hNewSymb_DB(db, name.c_str(), DB_SYMB_LINE, DB_NEW_FAIL, ODX_SUBSET_LINE_CATEGORY);
    // The lock goes into the caller's set and so outlasts this function, which the writes that
    // follow need. After a failed association it is held until that set is released.
    if (line == NULLSYMB || !locks.Lock(line, DB_LOCK_READWRITE) || sAssociateAll_DB(db, line) != 0)
        return NULLSYMB;
    return line;
}

bool columns_complete(const ODX_SUBSETCOLUMNS& c) {
    // The stride must cover the count, or the sensors' blocks would overlap. The finals,
    // orientation and coil columns may be null and are not tested.
    return c.count >= 0 && c.stride >= c.count && c.x && c.y && c.z && c.measured && c.model &&
           c.residual;
}

// The role's identifier of a cluster: 0 main, 1 major, 2 minor 1, 3 minor 2.
const char* role_id(const ODX_CLUSTER& c, int32_t role) {
    // The result points into the cluster passed in. A role outside 0 to 3 gives null, which
    // sODXSetLineRegistry_DB uses to reject a bad whoami.
    switch (role) {
    case 0: return c.main;
    case 1: return c.major;
    case 2: return c.minor1;
    case 3: return c.minor2;
    default: return nullptr;
    }
}

// Writes the six keys of member `id` on `line` (locked read-write by the caller).
bool write_cluster(h_db db, DB_SYMB line, const std::string& id, const ODX_CLUSTER& c) {
    const std::string size = std::to_string(c.size);
    // The member's identifier ends each key, so one line can hold the records of several members:
    // member 12 has "CLUSTERSIZE12", "MAIN12" and so on. sODXGetLineRegistry_DB builds the same
    // keys, and both lists must change together.
    const std::pair<const char*, std::string> keys[] = {
        {"CLUSTERSIZE", size}, {"MAIN", trimmed(c.main)}, {"MAJOR", c.major},
        {"MINOR1", c.minor1},  {"MINOR2", c.minor2},      {"WHOAMI", c.whoami}};
    for (const auto& [key, value] : keys)
        if (sSetRegSymbSetting_DB(db, line, (key + id).c_str(), value.c_str()) != 0) return false;
    return true;
}

}  // namespace

void ODXSubsetFileName(char* out, int32_t size, const char* siteFile, const char* targetFile,
                       const char* group) {
    const std::string target = text_of(targetFile);
    // Site "/d/site.vdb", target "/t/tgt.vdb" and group "A/1" give "/t/site_tgt_A_1.vdb": the
    // target's folder and extension, with the site's name first.
    const std::string name = folder_of(target) + safe_part(bare_name(siteFile)) + "_" +
                             safe_part(bare_name(targetFile)) + "_" + safe_part(text_of(group)) +
                             extension_of(file_of(target));
    ODXCopyText(out, size, name.c_str());
}

void ODXGetSubVDBName_DB(h_ini ini, int16_t instance, const char* siteFile, const char* group,
                         char* out, int32_t size, const char* targetFile) {
    STACK_FRAME("ODXGetSubVDBName_DB", kModule);
    const std::string target = text_of(targetFile);
    const std::string file = file_of(target);
    // Puts the target's name first and always ends in ".vdb": site "/d/site.vdb", target
    // "/t/tgt.vdb" and group "A/1" give "/t/tgt_site_A_1.vdb", not the name ODXSubsetFileName
    // builds from the same arguments.
    const std::string name =
        folder_of(target) + file.substr(0, file.size() - extension_of(file).size()) + "_" +
        safe_part(bare_name(siteFile)) + "_" + safe_part(text_of(group)) + ".vdb";
    ODXCopyText(out, size, name.c_str());
    // Stores the text from the caller's buffer, so the workspace and the caller hold the same
    // name.
    store_subset_name(ini, instance, out);
}

int16_t sODXCreateSubDB(h_ap ap, h_ini ini, h_db site, int32_t sensorType, int16_t instance,
                        const char* siteFile, const char* targetFile, const char* group,
                        char* subsetFile, int32_t subsetSize, const char* unused,
                        const char* altChan, const std::wstring* sensors, const char* coilChan,
                        int16_t orientation, int32_t* count, DB_SYMB* table) {
    STACK_FRAME("sODXCreateSubDB", kModule);
    static constexpr const char* kName = "sODXCreateSubDB";
    (void)unused;
    // Switches the progress off again on each of the returns below.
    odx::ScopedProgress progress(ap);
    ProgName__AP(ap, "Creating/Updating subset database");
    if (count) *count = 0;
    if (!sensors || !subsetFile || subsetSize < 1) return 1;
    const int32_t n = lNumSensors(sensorType);
    SubsetChannels c;
    c.sensors = named_sensors(sensors, n, sensorType);
    const std::string first = trimmed(ODXUTF8FromWide(sensors[0]));
    const DB_SYMB firstChan =
        site && !first.empty() ? hFindSymb_DB(site, first.c_str(), DB_SYMB_CHAN) : NULLSYMB;
    // The width of the site channel of sensor entry 0 is used for the channels of every sensor. It
    // stays 1 when that entry is blank or its channel is not found.
    if (firstChan != NULLSYMB)
        sGetInfoSymb_DB(site, firstChan, DB_INFO_ARRAY_WIDTH, GS_LONG, &c.width);
    c.width = std::max(c.width, 1);

    char units[256] = "";
    const DB_SYMB siteX = site ? hGetXYZChan_DB(site, 0) : NULLSYMB;
    // A site without an X channel leaves the units empty and goes on; an X channel whose units
    // cannot be read ends the routine.
    if (siteX != NULLSYMB && sGetRegSymbSetting_DB(site, siteX, "UNITS", units, sizeof units) != 0)
        return 1;

    ODXSubsetFileName(subsetFile, subsetSize, siteFile, targetFile, group);
    // Stored before the file is made or opened, so the workspace names this file even when a later
    // step fails.
    store_subset_name(ini, instance, subsetFile);
    // Only the instance's own keys are read here. The names found are then copied to the plain
    // keys, even when empty, before they are checked.
    c.x = trimmed(workspace_text(ini, "XCHAN", instance, false));
    c.y = trimmed(workspace_text(ini, "YCHAN", instance, false));
    if (ini) {
        sSetString_INI(ini, ODX_GROUP, "XCHAN", c.x.c_str());
        sSetString_INI(ini, ODX_GROUP, "YCHAN", c.y.c_str());
    }
    if (c.x.empty() || c.y.empty()) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, "Process", "X and or Y Channels are not set");
        return 1;
    }
    c.alt = trimmed(text_of(altChan));
    if (c.alt.empty()) c.alt = "Altitude";
    if (c.sensors.empty()) {
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, "Process", "sensor(s) Channels are not set");
        return 1;
    }
    for (int32_t a = 0; orientation && a < 3; ++a) {
        // Tries the instance's key, then the plain key, then the fixed name, so with orientation
        // on, all three channels are made.
        c.orientation[a] = trimmed(workspace_text(ini, kOrientationKeys[a], instance, true));
        if (c.orientation[a].empty()) c.orientation[a] = kOrientationNames[a];
    }
    c.coil = trimmed(text_of(coilChan));

    // Must come before the database is created and opened, since both use the access user it may
    // change. It also resets the process-wide dump, multi-start and polish switches from this
    // workspace.
    ODXLoadSettingsINI(ini);
    // A failed creation is registered by the host with its reason; the open then reports too.
    const bool isNew = sFileExist_SYS(subsetFile) == 0;
    if (isNew)
        sCreat_DB(ap, subsetFile, 4001, 64, 4085, 10, 100, szODXDBUser(), szODXDBPassword(), 1024,
                  0);
    ProgUpdate__AP(ap, 20);
    // The scope closes the handle on every return, and what has not been committed by then is
    // rolled back.
    odx::ScopedDB db(hOpen_DB(ap, subsetFile, szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE));
    if (!db.get()) return 1;
    if (isNew) {
        // A new file is marked as a subset and committed before its channels are made, so the mark
        // stays if a later step fails.
        if (sSetRegSymbSetting_DB(db.get(), NULLSYMB, "CATEGORY", "SUBSET") != 0 ||
            sCommit_DB(db.get()) != 0)
            return 1;
    } else {
        char category[64] = "";
        sGetRegSymbSetting_DB(db.get(), NULLSYMB, "CATEGORY", category, sizeof category);
        // Another category only registers a message; the routine goes on with the database.
        if (!bODXSameText(category, "SUBSET"))
            ODXRegistErr(ap, ODX_ERR_GENERIC, kName, subsetFile,
                         "it is not of the category SUBSET.");
    }
    std::vector<DB_SYMB> chans;
    store_sensor_keys(ini, instance, sensors, n);
    if (!make_channels(ap, db.get(), isNew, units, c, chans,
                       static_cast<int32_t>(c.sensors.size())))
        return 1;
    // The search starts at altitude, entry 2; X and Y are not tested here, just as
    // sODXFindSubChans_DB lets them be absent. The offset is valid because make_channels has added
    // at least three entries by now.
    const bool missing = std::find(chans.begin() + 2, chans.end(), NULLSYMB) != chans.end();
    if (count) *count = static_cast<int32_t>(chans.size());
    // Fills the rest of the table with null symbols, so the caller's array must have room for
    // ODX_SUB_CHAN_TABLE entries.
    for (size_t k = 0; table && k < static_cast<size_t>(ODX_SUB_CHAN_TABLE); ++k)
        table[k] = k < chans.size() ? chans[k] : NULLSYMB;
    if (sCommit_DB(db.get()) != 0) return 1;
    ProgUpdate__AP(ap, 100);
    // A missing channel is reported only after the table is filled and the others are committed,
    // so a result of 1 can come with a usable count and table.
    return missing ? 1 : 0;
}

h_db hGetSubsetVDBHandle_DB(h_ap ap, h_ini ini, const char* file, int16_t instance) {
    STACK_FRAME("hGetSubsetVDBHandle_DB", kModule);
    std::string name = text_of(file);
    // An explicit file name wins; otherwise the name last stored for this instance is used.
    if (name.empty()) name = workspace_text(ini, "SUBSETVDB", instance, false);
    return hGetHandleOutVDB(ap, name.c_str(), "Subset");
}

int16_t sODXFindSubChans_DB(h_db subset, const char* xChan, const char* yChan, const char* altChan,
                            const std::wstring* sensors, int32_t n, int16_t orientation,
                            const char* coilChan, int32_t* count, DB_SYMB* table) {
    STACK_FRAME("sODXFindSubChans_DB", kModule);
    if (count) *count = 0;
    if (!subset || !table || !sensors) return 1;
    // Has to list the names in the order in which make_channels adds its channels, since the table
    // is read by position.
    std::vector<std::string> names = {text_of(xChan), text_of(yChan), text_of(altChan)};
    if (names[2].empty()) names[2] = "Altitude";
    for (int32_t i = 0; i < n; ++i) {
        const std::string s = trimmed(ODXUTF8FromWide(sensors[i]));
        if (!s.empty())
            for (const char* suffix : kSuffixes) names.push_back(s + suffix);
    }
    for (int32_t a = 0; orientation && a < 3; ++a) {
        // The orientation names come from the entries after the n sensors, so with orientation on
        // the array must hold n + 3 texts. A blank one takes the same fixed name as at creation.
        const std::string o = trimmed(ODXUTF8FromWide(sensors[n + a]));
        names.push_back(o.empty() ? kOrientationNames[a] : o);
    }
    if (coilChan && coilChan[0]) names.push_back(coilChan);
    std::fill(table, table + ODX_SUB_CHAN_TABLE, NULLSYMB);
    for (size_t k = 0; k < names.size() && k < static_cast<size_t>(ODX_SUB_CHAN_TABLE); ++k) {
        table[k] =
            names[k].empty() ? NULLSYMB : hFindSymb_DB(subset, names[k].c_str(), DB_SYMB_CHAN);
        // Counted before the test below, so after a failure the missing channel is entry count -
        // 1.
        if (count) *count = static_cast<int32_t>(k + 1);
        // X and Y may be missing without ending the search; from altitude on, the first missing
        // channel does.
        if (k >= 2 && table[k] == NULLSYMB) return 1;
    }
    return 0;
}

int16_t sUpdateSubVDB(h_ap ap, h_db subset, int32_t nChans, const DB_SYMB* table, int32_t nSensors,
                      int32_t n, int16_t orientation, int32_t mask, const ODX_SUBSETCOLUMNS& window,
                      const ODX_SUBSETCOLUMNS* profile, int32_t width) {
    STACK_FRAME("sUpdateSubVDB", kModule);
    // The sign of the mask carries a second meaning. A negative one says that each reading has
    // width values per sensor, and its negation is the real mask: mask -1 with width 4 writes 4
    // values per reading with bit 0 set. Otherwise width is ignored and 1 is used.
    const bool em63 = mask < 0;
    const int32_t w = em63 ? std::max(width, 1) : 1;
    // Five sensors need at least 3 + 4 * 5 = 23 table entries. Orientation and coil channels come
    // on top and may be absent.
    if (!subset || !table || nSensors < 1 || nChans < 3 + 4 * nSensors || !columns_complete(window))
        return 1;
    const TableLayout layout(nChans, nSensors, orientation != 0);
    odx::ScopedLocks locks(subset);
    // All channels are locked before anything is changed, so a failed lock leaves the database as
    // it was.
    for (int32_t k = 0; k < nChans; ++k)
        if (table[k] != NULLSYMB && !locks.Lock(table[k], DB_LOCK_READWRITE)) return 1;
    const std::string group = line_name(n, DB_LINE_TYPE_GROUP, 0);
    const bool lineIsNew = hFindSymb_DB(subset, group.c_str(), DB_SYMB_LINE) == NULLSYMB;
    if (lineIsNew && hNewSymb_DB(subset, group.c_str(), DB_SYMB_LINE, DB_NEW_FAIL,
                                 ODX_SUBSET_LINE_CATEGORY) == NULLSYMB)
        return 1;
    sAddTimeComment_DB(subset, "Date", 0);
    sAddComment_DB(subset, "Created subsetGroup", group.c_str(), 0);
    const DB_SYMB line = target_line(subset, group, locks);
    // This commit is the point a later discard returns to. The group line and the comments added
    // so far therefore survive a failed write.
    if (line == NULLSYMB || sCommit_DB(subset) != 0) return 1;
    // From here on a failure goes back to the commit above: no half-written target survives.
    auto failed = [&]() -> int16_t {
        sDiscard_DB(subset);
        return 1;
    };
    sAddComment_DB(subset, "Added Subset", group.c_str(), 0);
    // The sign is taken off here, because the writer expects plain sensor bits.
    TargetWriter writer(subset, table, layout, em63 ? -mask : mask, w);
    if (!writer.write(line, window)) return failed();
    // A profile of two readings or fewer is passed over without an error, and the target then has
    // only its group line.
    if (profile && profile->count > 2) {
        if (!columns_complete(*profile)) return failed();
        const DB_SYMB pline = target_line(subset, line_name(n, DB_LINE_TYPE_NORMAL, 1), locks);
        if (pline == NULLSYMB) {
            ODXRegistUserErr(ap, 78, "sUpdateSubVDB");
            return failed();
        }
        if (!writer.write(pline, *profile)) return failed();
    }
    // Removes the line "L0" unless it is the line just written. As this comes before the last
    // commit, a failed deletion takes the target's data back with it.
    const DB_SYMB l0 = hFindSymb_DB(subset, "L0", DB_SYMB_LINE);
    if (l0 != NULLSYMB && l0 != line && sDelSymb_DB(subset, l0) != 0) return failed();
    return sCommit_DB(subset) == 0 ? 0 : 1;
}

namespace {
// The one-channel write of sUpdateSubVDBODX: `values` of `count` rows of `columns` values.
int16_t write_one_channel(h_ap ap, h_db subset, const double* values, int32_t count,
                          int32_t columns, int32_t n, int16_t profile, const char* channel) {
    if (!subset || !values || count < 0 || columns < 1) return 1;
    // The same line types and versions as in sUpdateSubVDB, so the values land on the lines that
    // routine made for target n.
    const std::string name =
        profile ? line_name(n, DB_LINE_TYPE_NORMAL, 1) : line_name(n, DB_LINE_TYPE_GROUP, 0);
    const DB_SYMB chan =
        channel && channel[0] ? hFindSymb_DB(subset, channel, DB_SYMB_CHAN) : NULLSYMB;
    if (chan == NULLSYMB) {
        ODXRegistUserErr(ap, 2, "sUpdateSubVDBODX", text_of(channel).c_str(), "Subset");
        return 1;
    }
    const DB_SYMB line = hFindSymb_DB(subset, name.c_str(), DB_SYMB_LINE);
    // No line means that nothing was stored for this target, or that it has no profile. That
    // counts as success, while a missing channel is an error.
    if (line == NULLSYMB) return 0;
    odx::ScopedLocks locks(subset);
    if (!locks.Lock(chan, DB_LOCK_READWRITE) || !locks.Lock(line, DB_LOCK_READWRITE)) return 1;
    sAddComment_DB(subset, "Added Subset", name.c_str(), 0);
    const int64_t total = static_cast<int64_t>(count) * columns;
    odx::ScopedVV v(GS_DOUBLE, static_cast<int32_t>(total));
    if (!v.ok()) {
        ODXRegistErr(ap, ODX_ERR_VV_NOT_CREATED, "sUpdateSubVDBODX");
        return 1;
    }
    if (total > 0) std::memcpy(odx::VVData(v), values, static_cast<size_t>(total) * sizeof(double));
    // The write and the association are committed together or discarded together.
    if (sWriteDataAt_DB(subset, line, chan, v, 0) != 0 || sAssociateAll_DB(subset, line) != 0) {
        sDiscard_DB(subset);
        return 1;
    }
    locks.ReleaseAll();
    return sCommit_DB(subset) == 0 ? 0 : 1;
}
}  // namespace

int16_t sUpdateSubVDBODX(h_ap ap, h_db subset, const double* values, int32_t count, int32_t n,
                         int16_t profile, const char* channel) {
    STACK_FRAME("sUpdateSubVDBODX", kModule);
    // One value per reading; the overload below differs only in passing the number of columns on.
    return write_one_channel(ap, subset, values, count, 1, n, profile, channel);
}

int16_t sUpdateSubVDBODX(h_ap ap, h_db subset, const double* values, int32_t rows, int32_t columns,
                         int32_t n, int16_t profile, const char* channel) {
    STACK_FRAME("sUpdateSubVDBODX", kModule);
    return write_one_channel(ap, subset, values, rows, columns, n, profile, channel);
}

int16_t sODXSetLineRegistry_DB(h_ap ap, h_db subset, const char* n, const ODX_CLUSTER& cluster) {
    STACK_FRAME("sODXSetLineRegistry_DB", kModule);
    int32_t role = 0;
    // The whoami text is the member's role number, and the role selects which identifier ends the
    // keys. With whoami "2" and minor1 "17" the keys end in 17. An empty identifier is not
    // rejected, only an unknown role.
    if (!subset || sGetIDNumber(ap, cluster.whoami, &role) != 0 || !role_id(cluster, role))
        return 1;
    char name[64];
    SetLineNameS_DB(text_of(n).c_str(), DB_LINE_TYPE_GROUP, 0, name, sizeof name);
    const DB_SYMB line = hFindSymb_DB(subset, name, DB_SYMB_LINE);
    if (line == NULLSYMB) return 1;
    odx::ScopedLocks locks(subset);
    const std::string id = trimmed(role_id(cluster, role));
    // The settings are discarded together when one fails, so no half-written record is left on the
    // line.
    if (!locks.Lock(line, DB_LOCK_READWRITE) || !write_cluster(subset, line, id, cluster)) {
        sDiscard_DB(subset);
        return 1;
    }
    locks.ReleaseAll();
    return sCommit_DB(subset) == 0 ? 0 : 1;
}

int16_t sODXGetLineRegistry_DB(h_ap ap, h_db subset, const char* id, const char* n,
                               ODX_CLUSTER* cluster) {
    STACK_FRAME("sODXGetLineRegistry_DB", kModule);
    if (!cluster) return 1;
    *cluster = ODX_CLUSTER{};
    int32_t number = 0;
    if (!subset || sGetIDNumber(ap, n, &number) != 0) return 1;
    const std::string name = line_name(number, DB_LINE_TYPE_GROUP, 0);
    const DB_SYMB line = hFindSymb_DB(subset, name.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB) {
        ODXRegistUserErr(ap, 4, "sODXGetLineRegistry_DB", name.c_str());
        return 1;
    }
    const std::string member = text_of(id);
    // Starts empty, and atoi turns an empty or non-numeric text into 0, so an absent record ends
    // up on the path for a lone target below.
    char size[64] = "";
    sGetRegSymbSetting_DB(subset, line, ("CLUSTERSIZE" + member).c_str(), size, sizeof size);
    const std::pair<const char*, char*> keys[] = {{"MAIN", cluster->main},
                                                  {"MAJOR", cluster->major},
                                                  {"MINOR1", cluster->minor1},
                                                  {"MINOR2", cluster->minor2},
                                                  {"WHOAMI", cluster->whoami}};
    for (const auto& [key, value] : keys)
        sGetRegSymbSetting_DB(subset, line, (key + member).c_str(), value, 64);
    cluster->size = std::atoi(size);
    if (cluster->size >= 1) return 0;
    // Recognises a record already stored as that of a lone target: size "0", itself as main, role
    // "0" and no other members. It needs no writing, so repeated reads of such a target change
    // nothing.
    const bool alone = std::string(size) == "0" && member == cluster->main && !cluster->major[0] &&
                       !cluster->minor1[0] && !cluster->minor2[0] &&
                       std::string(cluster->whoami) == "0";
    // The caller gets the lone target's record before it is stored, so it is filled in even when
    // the lock or the write below fails.
    ODX_CLUSTER single;
    ODXCopyText(single.main, sizeof single.main, member.c_str());
    ODXCopyText(single.whoami, sizeof single.whoami, "0");
    *cluster = single;
    if (alone) return 0;
    odx::ScopedLocks locks(subset);
    // Reading can therefore write: a member without a usable record gets one here, which needs a
    // database open for writing and a lock on the line.
    if (!locks.Lock(line, DB_LOCK_READWRITE) || !write_cluster(subset, line, member, single)) {
        sDiscard_DB(subset);
        return 1;
    }
    locks.ReleaseAll();
    return sCommit_DB(subset) == 0 ? 0 : 1;
}

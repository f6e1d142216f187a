/*
 * Stores fitted targets as rows of a group line in a host database whose columns follow one
 * ordered channel list per sensor type: entries shared by the types, then the sensor's own from
 * ODX_FIT_SENSOR on. sODXCreateFitDB makes the database, channels and group line or brings them up
 * to date, and sFindFitChans resolves the list into a symbol table indexed the same way.
 * sODXGetFitRecord_DB and sUpdateFitVDBODX use that table to move one row to or from a
 * STRUCT_FITRECORD. The same sensor type has to be passed throughout, because it decides what the
 * later table indexes mean. Locks, vectors and handles opened here belong to scope objects, so an
 * early return releases them.
 */
#include "ordilexutil/fitdb.h"

#include <cerrno>
#include <climits>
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
#include "host/vv_near.h"
#include "ordilexutil/fit_placement.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxsettings.h"
#include "ordilexutil/odxtext.h"

namespace {

constexpr const char* kModule = "ordilexutil";
constexpr const char* kDefaultID = "Target_ID";
constexpr const char* kDefaultMask = "Mask";
constexpr const char* kSubsetChan = "Index2SubsetVDB";
constexpr const char* kModelingChan = "ModelingChannels";
constexpr const char* kFirstLine = "L0";
constexpr int32_t kGroupLineCategory = 200;
constexpr const char* kRowSavepoint = "odx_fit_row";  // what one row write has written

// A negative element type is a text type whose magnitude is the width in bytes; SetTextE relies on
// this when it sizes its buffer with -type, so kText64 gives 64 bytes including the terminator.
constexpr int32_t kText64 = -64;
constexpr int32_t kText129 = -129;
constexpr int32_t kText1024 = -1024;

// One entry of the channel list: its name (null where the caller names it), its element type and
// its display decimals at creation (-1: the host's default for the type).
struct ChanDef {
    const char* name;
    int32_t type;
    int32_t decimals;
};

// An entry's position is its ODX_FIT_* index and its place in the symbol table, so reordering
// entries would make readers and writers use the wrong channel. The null names are X, Y, the mask
// and the identifier, which ChanNames fills in.
constexpr ChanDef kCommon[13] = {
    {nullptr, GS_DOUBLE, 5},        {nullptr, GS_DOUBLE, 5},    {kSubsetChan, kText64, -1},
    {"Fit_X", GS_DOUBLE, 5},        {"Fit_Y", GS_DOUBLE, 5},    {"Fit_Depth", GS_DOUBLE, 5},
    {"Fit_Coh", GS_DOUBLE, 5},      {"Fit_Size", GS_DOUBLE, 5}, {"Fit_Error", GS_LONG, -1},
    {nullptr, GS_SHORT, -1},        {"Comments", kText1024, -1},
    {"Comments_2", kText1024, -1},  {nullptr, kText64, -1},
};
// The order must match the pointer array for this type in RecordDouble, which pairs channel and
// record field by position alone.
constexpr ChanDef kMag[4] = {
    {"Fit_dec", GS_DOUBLE, 5},
    {"Fit_inc", GS_DOUBLE, 5},
    {"Fit_SolidAngle", GS_DOUBLE, 5},
    {"Fit_MagneticMoment", GS_DOUBLE, 5},
};
// The text channel has to stay last: the row reader and writer take the last entry of a list other
// than MAG's as text and the sensor entries before it as doubles.
constexpr ChanDef kEM61[8] = {
    {"Fit_b1", GS_DOUBLE, 3},    {"Fit_b2", GS_DOUBLE, 3},  {"Fit_b3", GS_DOUBLE, 3},
    {"Fit_theta", GS_DOUBLE, 5}, {"Fit_phi", GS_DOUBLE, 5}, {"Fit_psi", GS_DOUBLE, 5},
    {"Fit_chi2", GS_DOUBLE, 5},  {kModelingChan, kText129, -1},
};
// As in the EM61 list, ten doubles in RecordDouble's order come first and the text channel closes
// the list.
constexpr ChanDef kEM63[11] = {
    {"Fit_Alpha1", GS_DOUBLE, 5}, {"Fit_b1", GS_DOUBLE, 3},     {"Fit_Gamma1", GS_DOUBLE, 5},
    {"Fit_K1", GS_DOUBLE, 5},     {"Fit_Azimuth", GS_DOUBLE, 5}, {"Fit_Dip", GS_DOUBLE, 5},
    {"Fit_Alpha2", GS_DOUBLE, 5}, {"Fit_b2", GS_DOUBLE, 3},     {"Fit_Gamma2", GS_DOUBLE, 5},
    {"Fit_K2", GS_DOUBLE, 5},     {kModelingChan, kText129, -1},
};

// Sensor-type entries (from index 13) of the list; null for an unknown type.
const ChanDef* SensorSpecs(int32_t type, int32_t* count) {
    if (type == ODX_SENSOR_MAG) {
        *count = 4;
        return kMag;
    }
    if (type == ODX_SENSOR_EM63) {
        *count = 11;
        return kEM63;
    }
    // One list serves each type the family test accepts, so channel names cannot tell these types
    // apart; CheckExistingTarget needs the recorded TYPE label for that.
    if (bODXIsEM61Family(type)) {
        *count = 8;
        return kEM61;
    }
    *count = 0;
    // Null with a count of 0 is how an unsupported type shows; lODXFitChanCount turns it into 0,
    // which the public functions here treat as an error.
    return nullptr;
}

// Maps a list index to its definition, or null outside the list. With ODX_FIT_SENSOR at 13, MAG
// index 16 gives kMag[3] and index 17 gives null. Shared indexes are answered even for an unknown
// type, so callers check the channel count first.
const ChanDef* ChanDefOf(int32_t type, int32_t index) {
    if (index < 0) return nullptr;
    if (index < ODX_FIT_SENSOR) return &kCommon[index];
    int32_t n = 0;
    const ChanDef* s = SensorSpecs(type, &n);
    return s && index - ODX_FIT_SENSOR < n ? &s[index - ODX_FIT_SENSOR] : nullptr;
}

// The record's double of list entry `index` of a sensor type (null for the texts, the integers
// and the picked position).
double* RecordDouble(STRUCT_FITRECORD& r, int32_t type, int32_t index) {
    // The shared doubles are resolved before the sensor type is looked at, so they work for each
    // type.
    switch (index) {
    case ODX_FIT_FITX: return &r.fitX;
    case ODX_FIT_FITY: return &r.fitY;
    case ODX_FIT_DEPTH: return &r.fitDepth;
    case ODX_FIT_COH: return &r.coherence;
    case ODX_FIT_SIZE: return &r.size;
    default: break;
    }
    // Negative for shared entries that the switch did not take, such as the error or the mask; the
    // k >= 0 tests below turn those into null.
    const int32_t k = index - ODX_FIT_SENSOR;
    if (type == ODX_SENSOR_MAG) {
        double* f[4] = {&r.angle[0], &r.angle[1], &r.solidAngle, &r.magneticMoment};
        return k >= 0 && k < 4 ? f[k] : nullptr;
    }
    if (type == ODX_SENSOR_EM63) {
        // Fit_Azimuth and Fit_Dip use the same angle pair that holds Fit_dec and Fit_inc for MAG,
        // so the meaning of angle depends on the sensor type.
        double* f[10] = {&r.alpha[0], &r.b[0],     &r.gamma[0], &r.k[0], &r.angle[0],
                         &r.angle[1], &r.alpha[1], &r.b[1],     &r.gamma[1], &r.k[1]};
        return k >= 0 && k < 10 ? f[k] : nullptr;
    }
    if (bODXIsEM61Family(type)) {
        // Holds seven pointers for eight list entries: the last entry is text and yields null, so
        // loops over the list must handle it before dereferencing the result.
        double* f[7] = {&r.b[0], &r.b[1], &r.b[2], &r.euler[0], &r.euler[1], &r.euler[2], &r.chi2};
        return k >= 0 && k < 7 ? f[k] : nullptr;
    }
    return nullptr;
}

// The label is stored as the database's TYPE setting and compared again by CheckExistingTarget.
// Changing a text here would make databases written with the old one be refused.
const char* DatabaseTypeLabel(int32_t type) {
    switch (type) {
    case ODX_SENSOR_MAG: return "MAG";
    case ODX_SENSOR_EM61: return "EM61";
    case ODX_SENSOR_EM61MK2: return "EM61MKII";
    case ODX_SENSOR_EM61MK2_M4: return "EM61MKII4";
    case ODX_SENSOR_EM63: return "EM63";
    default: return "";
    }
}

// A host vector owned by the scope.
class Vec {
public:
    Vec(int32_t type, int32_t len) : vv_(hCreat_VV(type, len)) {}
    ~Vec() { Destr_VV(vv_); }
    Vec(const Vec&) = delete;
    Vec& operator=(const Vec&) = delete;
    operator h_vv() const { return vv_; }
    // A failed creation leaves a null handle, so this is tested before the vector is used.
    bool ok() const { return vv_ != nullptr; }

private:
    h_vv vv_;
};

// The symbol locks taken by one call, released when it ends.
class Locks {
public:
    explicit Locks(h_db db) : db_(db) {}
    ~Locks() { ReleaseAll(); }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    // Waits without limit for the symbol and records it only once the lock is held. NULLSYMB
    // counts as a failure, so a channel left unresolved in a table stops the caller here instead
    // of reaching a read or write.
    bool Lock(DB_SYMB symb, int16_t mode) {
        if (symb == NULLSYMB || sLockSymb_DB(db_, symb, mode, DB_WAIT_INFINITY) != 0) return false;
        held_.push_back(symb);
        return true;
    }
    // Gives up one recorded hold of the symbol. A symbol that this object did not lock is ignored,
    // so locks held elsewhere are not touched.
    void Unlock(DB_SYMB symb) {
        for (size_t i = 0; i < held_.size(); ++i)
            if (held_[i] == symb) {
                sUnLockSymb_DB(db_, symb);
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
    }
    // Clears the list as well, so the destructor does not unlock the same symbols a second time
    // after an explicit call.
    void ReleaseAll() {
        for (DB_SYMB s : held_) sUnLockSymb_DB(db_, s);
        held_.clear();
    }

private:
    h_db db_;
    std::vector<DB_SYMB> held_;
};

// A database handle closed when the scope ends.
class OpenDB {
public:
    explicit OpenDB(h_db db) : db_(db) {}
    // A null handle is allowed and does nothing; sFindFitChans relies on this when the caller
    // supplied the database and nothing was opened. Locks are dropped before the handle is
    // destroyed.
    ~OpenDB() {
        if (db_) {
            sUnLockAllSymb_DB(db_);
            Destr_DB(db_);
        }
    }
    OpenDB(const OpenDB&) = delete;
    OpenDB& operator=(const OpenDB&) = delete;
    h_db get() const { return db_; }

private:
    h_db db_;
};

class ProgressScope {
public:
    // Pairs the start of the progress display with its end, so that each early return of
    // sODXCreateFitDB also closes it.
    explicit ProgressScope(h_ap ap) : ap_(ap) { sProgress_AP(ap_, 1); }
    ~ProgressScope() { sProgress_AP(ap_, 0); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    h_ap ap_;
};

// Element 0 of a one-element read at `row` (past the end of the series: dummy / empty).
double ReadDoubleAt(h_db db, DB_SYMB line, DB_SYMB chan, int32_t row, h_vv vv, bool* ok) {
    // The flag is cleared on failure and left alone on success, so one flag can gather the outcome
    // of a whole series of reads.
    if (sReadDataAt_DB(db, line, chan, vv, row, 1) != 0) {
        *ok = false;
        return GS_R8DM;
    }
    return dGetE_VV(vv, 0);
}

// Reads a text element at `row` into `text` (bounded); `vv` is a text vector.
void ReadTextAt(h_db db, DB_SYMB line, DB_SYMB chan, int32_t row, h_vv vv, char* text,
                int32_t size, bool* ok) {
    // Emptied first, so a failed read or a row past the end leaves an empty text and not the
    // previous content.
    ODXCopyText(text, size, "");
    if (sReadDataAt_DB(db, line, chan, vv, row, 1) != 0) {
        *ok = false;
        return;
    }
    // The buffer takes its size from the vector's own element width, with one extra zero byte so
    // that an element filling its full width is still terminated.
    const int32_t width = lElementSize_GS(lGetType_VV(vv));
    std::vector<char> buffer(static_cast<size_t>(width) + 1, '\0');
    if (Len_VV(vv) > 0 && GetE_VV(vv, 0, buffer.data()) == 0) ODXCopyText(text, size, buffer.data());
}

// Writes one double at `row`.
bool WriteDoubleAt(h_db db, DB_SYMB line, DB_SYMB chan, int32_t row, double value) {
    Vec vv(GS_DOUBLE, 1);
    return vv.ok() && SetDE_VV(vv, 0, value) == 0 && sWriteDataAt_DB(db, line, chan, vv, row) == 0;
}

// Stores `text` as element `index` of text vector `vv`.
bool SetTextE(h_vv vv, int32_t index, const char* text) {
    if (!vv) return false;
    const int32_t type = lGetType_VV(vv);
    // A numeric vector gets the leading number of the text: "12" and "12 m" both store 12, while
    // "abc", an empty text or null stores the dummy.
    if (type >= 0) {
        double v = GS_R8DM;
        char* end = nullptr;
        if (text && text[0]) {
            v = std::strtod(text, &end);
            if (end == text) v = GS_R8DM;
        }
        return SetDE_VV(vv, index, v) == 0;
    }
    // The element is copied from a buffer of exactly its width, zero-filled beforehand, so no
    // stray bytes follow a short text.
    std::vector<char> buffer(static_cast<size_t>(-type), '\0');
    ODXCopyText(buffer.data(), -type, text);
    return SetE_VV(vv, index, buffer.data()) == 0;
}

// Writes one text at `row` (converted to the channel's type by the host).
bool WriteTextAt(h_db db, DB_SYMB line, DB_SYMB chan, int32_t row, const char* text) {
    Vec vv(kText1024, 0);
    return vv.ok() && SetTextE(vv, 0, text) && sWriteDataAt_DB(db, line, chan, vv, row) == 0;
}

// The identifier text as the number a numeric identifier channel of `type` holds: an integer for
// byte, 16-bit and 32-bit types, a floating value otherwise; the dummy when it is not a number.
double IDTextValue(const char* text, int32_t type) {
    char* end = nullptr;
    // The conversion functions set errno on a range error but do not reset it on success, so an
    // old ERANGE would otherwise turn a valid number into the dummy.
    errno = 0;
    if (type == GS_FLOAT || type == GS_DOUBLE) {
        double v = std::strtod(text, &end);
        return end == text || errno == ERANGE ? GS_R8DM : v;
    }
    long v = std::strtol(text, &end, 10);
    // The explicit limits matter where long has 64 bits: "3000000000" converts without ERANGE
    // there and is still refused. Where long has 32 bits, ERANGE catches the same text. Trailing
    // characters are ignored, so "17a" gives 17.
    if (end == text || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return GS_R8DM;
    return static_cast<double>(v);
}

// Deletes the host's default first line "L0" when it is present and not the group line.
bool DeleteFirstLine(h_db db, const char* group) {
    if (bODXSameText(group, kFirstLine)) return true;
    DB_SYMB l0 = hFindSymb_DB(db, kFirstLine, DB_SYMB_LINE);
    // An absent line counts as success, which lets sUpdateFitVDBODX call this after each row it
    // writes.
    return l0 == NULLSYMB || sDelSymb_DB(db, l0) == 0;
}

// A null or empty name gives NULLSYMB, the same answer as a name that is not found, so callers
// need a single test.
DB_SYMB FindChan(h_db db, const char* name) {
    return name && name[0] ? hFindSymb_DB(db, name, DB_SYMB_CHAN) : NULLSYMB;
}

// The names of the channel list of a sensor type, the caller's names in their places.
std::vector<std::string> ChanNames(int32_t type, const char* x, const char* y, const char* id,
                                   const char* mask) {
    // An unknown sensor type has a count of 0 and yields an empty vector.
    std::vector<std::string> names(static_cast<size_t>(lODXFitChanCount(type)));
    for (size_t i = 0; i < names.size(); ++i) {
        const char* n = szODXFitChanName(type, static_cast<int32_t>(i));
        names[i] = n ? n : "";
    }
    // A non-empty list is long enough for the four caller-named places; the test keeps the
    // assignments below off an empty vector.
    if (names.size() > ODX_FIT_ID) {
        // The four names are assigned to std::string, so they must not be null; a caller that does
        // not need X or Y passes an empty text.
        names[ODX_FIT_X] = x;
        names[ODX_FIT_Y] = y;
        names[ODX_FIT_MASK] = mask;
        names[ODX_FIT_ID] = id;
    }
    return names;
}

// Creates list entry `index` named `name`; the mask and identifier may have the caller's type.
DB_SYMB CreateChan(h_db db, const ChanDef& def, const char* name, int32_t typeOverride) {
    // The value -1 means no override, whereas other negative values are text types: an identifier
    // type of -64 replaces the default, -1 keeps it.
    const int32_t type = typeOverride != -1 ? typeOverride : def.type;
    const int32_t decimals = type == GS_DOUBLE || type == GS_FLOAT ? 5 : -1;
    return hNewSymbEx_DB(db, name, DB_SYMB_CHAN, DB_NEW_EXISTING, type, 1, decimals);
}

// Fills every listed channel whose series on the existing group line is empty with `rows`
// values: the mask with 1, the others with dummies.
bool FillGroupRows(h_db db, DB_SYMB line, const std::vector<DB_SYMB>& chans, int32_t rows,
                   Locks& locks) {
    // Starts after X and Y, because their length is what determined the row count.
    for (size_t i = ODX_FIT_SUBSET; i < chans.size(); ++i) {
        DB_SYMB c = chans[i];
        // A series with any rows is left as it is, so stored values are not overwritten; an
        // unresolved channel is skipped.
        if (c == NULLSYMB || lGetLength_DB(db, line, c) != 0) continue;
        Vec vv(sChanType_DB(db, c), rows);
        if (!vv.ok()) return false;
        if (i == ODX_FIT_MASK) Fill_VV(vv, 1.0);
        if (!locks.Lock(c, DB_LOCK_READWRITE) || sWriteData_DB(db, line, c, vv, 0.0, 1.0) != 0)
            return false;
        // Released at once, so one channel is locked at a time. On the failure return above, the
        // lock stays with the caller's Locks object, which releases it.
        locks.Unlock(c);
    }
    return true;
}

// The file's own category and sensor type, checked before an existing database is touched: only
// a target database is brought up to date, and only under the sensor type its targets were fitted
// with, so that no other database gains channels and no list of channels is mixed. A database
// that holds nothing yet (made, but never set up) counts as new. False after registering why.
bool CheckExistingTarget(h_ap ap, h_db db, const char* file, int32_t sensorType, bool* isNew) {
    static constexpr const char* kName = "sODXCreateFitDB";
    const std::string what = std::string("Checking target database ") + file;
    char category[64] = "", type[64] = "";
    if (sGetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", category, sizeof category) != 0 ||
        sGetRegSymbSetting_DB(db, NULLSYMB, "TYPE", type, sizeof type) != 0)
        return false;
    if (!bODXSameText(category, "TARGET")) {
        // At most one line is accepted because a freshly made database may hold the host's default
        // first line. With no category and no channels the file takes the creation path.
        if (!category[0] && sInfo_DB(db, DB_INFO_CHANS_USED) == 0 &&
            sInfo_DB(db, DB_INFO_LINES_USED) <= 1) {
            *isNew = true;
            return true;
        }
        const std::string why = category[0] ? "it is a database of category \"" +
                                                  std::string(category) +
                                                  "\", not a target database (\"TARGET\")"
                                            : std::string("it is not a target database (it has no "
                                                          "category \"TARGET\" and holds data)");
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, what.c_str(), why.c_str());
        return false;
    }
    const char* wanted = DatabaseTypeLabel(sensorType);
    // A target database without a recorded type passes this test and is judged by its channels
    // below.
    if (type[0] && !bODXSameText(type, wanted)) {
        const std::string why = std::string("it holds targets of sensor type ") + type +
                                ", not " + wanted + "; use another target database for " + wanted;
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, what.c_str(), why.c_str());
        return false;
    }
    // The channels tell too (above all in a file without a recorded type): none of another sensor
    // type's own may be there.
    int32_t own = 0;
    const ChanDef* mine = SensorSpecs(sensorType, &own);
    // EM61 stands for its whole family here, since these types share one channel list.
    for (int32_t other : {ODX_SENSOR_MAG, ODX_SENSOR_EM61, ODX_SENSOR_EM63}) {
        int32_t count = 0;
        const ChanDef* theirs = SensorSpecs(other, &count);
        for (int32_t i = 0; i < count; ++i) {
            bool shared = false;
            for (int32_t k = 0; k < own && !shared; ++k)
                shared = bODXSameText(theirs[i].name, mine[k].name);
            // Names present in both lists prove nothing. If EM63 is wanted, an existing Fit_b1 or
            // ModelingChannels is passed over because EM63 has it too, but an existing Fit_b3
            // leads to refusal because only the EM61 list has it.
            if (shared || FindChan(db, theirs[i].name) == NULLSYMB) continue;
            const std::string why = std::string("it has the channel \"") + theirs[i].name +
                                    "\" of " + DatabaseTypeLabel(other) + " targets, not of " +
                                    wanted + " ones; use another target database for " + wanted;
            ODXRegistErr(ap, ODX_ERR_GENERIC, kName, what.c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// The length of the whole list, shared entries included: 13 + 4 = 17 for MAG, 21 for the EM61
// family, 24 for EM63, and 0 for a type without a list.
int32_t lODXFitChanCount(int32_t sensorType) {
    int32_t n = 0;
    return SensorSpecs(sensorType, &n) ? ODX_FIT_SENSOR + n : 0;
}

// Null has two meanings: the index or type is invalid, or the entry is one the caller names (X, Y,
// mask, identifier).
const char* szODXFitChanName(int32_t sensorType, int32_t index) {
    if (lODXFitChanCount(sensorType) == 0) return nullptr;
    const ChanDef* s = ChanDefOf(sensorType, index);
    return s ? s->name : nullptr;
}

// Returns 0 when the database is ready for rows of the given sensor type, else 1. Work is
// committed in stages (category, channels, group line, association), so a failure leaves the
// earlier stages in the file; a later call finds what exists and adds what is missing.
int16_t sODXCreateFitDB(h_ap ap, h_ini ini, h_db site, int32_t sensorType, int16_t instance,
                        const char* siteFile, const char* targetFile, const char* group,
                        const char* idName, int32_t idType, const char* maskName,
                        int32_t maskType) {
    STACK_FRAME("sODXCreateFitDB", kModule);
    static constexpr const char* kName = "sODXCreateFitDB";
    ProgressScope progress(ap);
    ProgName__AP(ap, "Creating/checking Fit Database");
    if (!targetFile || !targetFile[0] || !group || !group[0]) return 1;
    const char* id = idName && idName[0] ? idName : kDefaultID;
    const char* mask = maskName && maskName[0] ? maskName : kDefaultMask;
    const int32_t count = lODXFitChanCount(sensorType);
    // Tested before the file is created or opened, so an unsupported type leaves nothing on disk.
    if (count == 0) {
        ODXRegistUserErr(ap, 50, kName);
        return 1;
    }
    ODXLoadSettingsINI(ini);

    // A failed creation is registered by the host with its reason; the open then reports too.
    bool isNew = sFileExist_SYS(targetFile) == 0;
    if (isNew)
        sCreat_DB(ap, targetFile, 101, 114, 235, 10, 100, szODXDBUser(), szODXDBPassword(), 1024, 0);
    OpenDB open(hOpen_DB(ap, targetFile, szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE));
    h_db db = open.get();
    if (!db) return 1;
    // May set isNew again for a file that exists but holds nothing, which sends it through the
    // creation branch below. This has to run before the first write to the database.
    if (!isNew && !CheckExistingTarget(ap, db, targetFile, sensorType, &isNew)) return 1;
    // Declared after the OpenDB object and therefore destroyed before it, so the locks are
    // released while the handle is still valid.
    Locks locks(db);

    char units[256] = "";
    // The units come from the site's current X channel. Without a site or such a channel they stay
    // empty.
    DB_SYMB siteX = site ? hGetXYZChan_DB(site, 0) : NULLSYMB;
    if (siteX != NULLSYMB && sGetRegSymbSetting_DB(site, siteX, "UNITS", units, sizeof units) != 0)
        return 1;

    if (isNew) {
        // The category is committed before the channels. If a later step fails, the next call
        // recognises the file as a target database and adds the missing channels instead of
        // refusing it.
        if (sSetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", "TARGET") != 0 || sCommit_DB(db) != 0)
            return 1;
    }

    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(db, 0, xName, sizeof xName);
    sGetXYZChan_DB(db, 1, yName, sizeof yName);
    // Both names are needed. A target with only one current channel has both replaced by the
    // site's pair, so X and Y do not come from different databases.
    const bool targetHasXY = xName[0] && yName[0];
    if (!targetHasXY && site) {
        sGetXYZChan_DB(site, 0, xName, sizeof xName);
        sGetXYZChan_DB(site, 1, yName, sizeof yName);
    }
    if (!xName[0] || !yName[0]) {
        std::string what = std::string("Creating target database ") + targetFile;
        ODXRegistErr(ap, ODX_ERR_GENERIC, kName, what.c_str(),
                     "neither it nor the site database has current X and Y channels");
        return 1;
    }
    const std::vector<std::string> names = ChanNames(sensorType, xName, yName, id, mask);
    std::vector<DB_SYMB> chans(names.size(), NULLSYMB);

    // Only the identifier and the mask can take the caller's type; the other entries get -1, which
    // keeps the type from the list.
    auto typeOverride = [&](size_t i) {
        return i == ODX_FIT_ID ? idType : i == ODX_FIT_MASK ? maskType : -1;
    };
    if (isNew) {
        for (size_t i = 0; i < names.size(); ++i) {
            // The pointer can be dereferenced because names has exactly one element per list
            // entry, so the index is always within the list.
            chans[i] = CreateChan(db, *ChanDefOf(sensorType, static_cast<int32_t>(i)), names[i].c_str(),
                                  typeOverride(i));
            if (chans[i] == NULLSYMB) return 1;
            if (i == ODX_FIT_MASK && ini) sSetString_INI(ini, ODX_GROUP, "TARGETMASK", mask);
            // Runs from 20 upwards: with the 17 MAG channels the last step has i = 16 and reports
            // 20 + 1280 / 17 = 95. The 100 follows after the commit.
            ProgUpdate__AP(ap, 20 + static_cast<int32_t>(80 * i / names.size()));
        }
        // The channels have to exist before they can be made the current X and Y, hence after the
        // loop.
        if (sSetXYZChan_DB(db, 0, xName) != 0 || sSetXYZChan_DB(db, 1, yName) != 0) return 1;
        int16_t sum = 0;
        // Picked and fitted positions and the depth share the site's units; coherence and size are
        // given an empty unit.
        for (int i : {ODX_FIT_X, ODX_FIT_Y, ODX_FIT_FITX, ODX_FIT_FITY, ODX_FIT_DEPTH})
            sum += sSetChanUnitsODX(db, chans[static_cast<size_t>(i)], units, 2);
        for (int i : {ODX_FIT_COH, ODX_FIT_SIZE})
            sum += sSetChanUnitsODX(db, chans[static_cast<size_t>(i)], "", 3);
        if (sum != 0 || sCommit_DB(db) != 0) return 1;
        ProgUpdate__AP(ap, 100);
    } else {
        // "Comments_2" came later than the other channels: bring it in first.
        std::vector<size_t> order{ODX_FIT_COMMENTS2};
        // The entry already placed first is left out here, so each channel is handled once.
        for (size_t i = 0; i < names.size(); ++i)
            if (i != ODX_FIT_COMMENTS2) order.push_back(i);
        for (size_t i : order) {
            chans[i] = FindChan(db, names[i].c_str());
            // A channel already there is kept with its own type; the caller's mask and identifier
            // types apply only to channels created now.
            if (chans[i] != NULLSYMB) continue;
            chans[i] = CreateChan(db, *ChanDefOf(sensorType, static_cast<int32_t>(i)), names[i].c_str(),
                                  typeOverride(i));
            if (chans[i] == NULLSYMB) return 1;
            if (i == ODX_FIT_MASK) {
                if (sSetRegSymbSetting_DB(db, chans[i], "CLASS", "MASK") != 0) return 1;
                if (ini) sSetString_INI(ini, ODX_GROUP, "TARGETMASK", mask);
            }
        }
        // Current X and Y channels that the target already had are left alone; only a target
        // without the pair gets the names taken from the site.
        if (!targetHasXY &&
            (sSetXYZChan_DB(db, 0, xName) != 0 || sSetXYZChan_DB(db, 1, yName) != 0))
            return 1;
        if (sCommit_DB(db) != 0) return 1;
    }

    for (const char* b : {"Fit_b1", "Fit_b2", "Fit_b3"})
        if (sSetChanUnitsODX(db, FindChan(db, b), "", 3) != 0) return 1;

    DB_SYMB line = hFindSymb_DB(db, group, DB_SYMB_LINE);
    if (line == NULLSYMB) {
        // The group was just looked up and not found, so an existing line is not expected here and
        // would be an error.
        line = hNewSymb_DB(db, group, DB_SYMB_LINE, DB_NEW_FAIL, kGroupLineCategory);
        if (line == NULLSYMB || !locks.Lock(line, DB_LOCK_READWRITE)) return 1;
        const char* lineClass = "TARGETS";
        // The negative length passes the text with its terminator: "TARGETS" has 7 characters, so
        // the type is -8. TYPE and SITEVDB are written only along with a new group line, so adding
        // a group to an existing database replaces the recorded site file.
        if (sSetInfoSymb_DB(db, line, DB_INFO_LINE_CLASS, -static_cast<int32_t>(std::strlen(lineClass) + 1),
                            lineClass) != 0 ||
            sSetRegSymbSetting_DB(db, NULLSYMB, "TYPE", DatabaseTypeLabel(sensorType)) != 0 ||
            sSetRegSymbSetting_DB(db, NULLSYMB, "SITEVDB", siteFile ? siteFile : "") != 0)
            return 1;
        locks.Unlock(line);
        if (sCommit_DB(db) != 0) return 1;
    } else {
        // For an existing group, X and Y are read whole because their common length is the number
        // of targets that the other channels have to match.
        Vec x(GS_DOUBLE, 0), y(GS_DOUBLE, 0);
        if (!x.ok() || !y.ok() || !locks.Lock(chans[ODX_FIT_X], DB_LOCK_READONLY) ||
            !locks.Lock(chans[ODX_FIT_Y], DB_LOCK_READONLY) ||
            sReadData_DB(db, line, chans[ODX_FIT_X], x, nullptr, nullptr) != 0 ||
            sReadData_DB(db, line, chans[ODX_FIT_Y], y, nullptr, nullptr) != 0)
            return 1;
        locks.Unlock(chans[ODX_FIT_X]);
        locks.Unlock(chans[ODX_FIT_Y]);
        // With unequal lengths, say 12 and 10, there is no single row count to fill the other
        // channels with, so the call stops and reports both numbers.
        if (Len_VV(x) != Len_VV(y)) {
            std::string what = std::string("Checking target group ") + group + " of " + targetFile;
            std::string why = "its X channel holds " + std::to_string(Len_VV(x)) +
                              " rows and its Y channel " + std::to_string(Len_VV(y));
            ODXRegistErr(ap, ODX_ERR_GENERIC, kName, what.c_str(), why.c_str());
            return 1;
        }
        // An empty group needs no filling; its channels get their values as rows are written.
        if (Len_VV(x) > 0 && !FillGroupRows(db, line, chans, Len_VV(x), locks)) return 1;
    }

    if (sAssociateAll_DB(db, line) != 0 || sCommit_DB(db) != 0) return 1;
    // The default line is removed only after the group line exists, and only in a new database; in
    // an older one a line of that name may hold data.
    if (isNew && (!DeleteFirstLine(db, group) || sCommit_DB(db) != 0)) return 1;
    ProgUpdate__AP(ap, 100);
    return 0;
}

// Fills the table that the row reader and writer work with. It must have room for
// ODX_FIT_CHAN_TABLE symbols. Given no open database, the function opens the file just for the
// lookup and closes it again before returning.
int16_t sFindFitChans(h_ap ap, h_db target, const char* targetFile, DB_SYMB* table,
                      int32_t sensorType, const char* xName, const char* yName,
                      const char* idName, const char* maskName) {
    STACK_FRAME("sFindFitChans", kModule);
    static constexpr const char* kName = "sFindFitChans";
    if (!table) return 1;
    // The whole table is reset, beyond the sensor's own list too, so no symbol from an earlier use
    // with a longer list remains.
    for (int i = 0; i < ODX_FIT_CHAN_TABLE; ++i) table[i] = NULLSYMB;
    h_db opened = nullptr;
    if (!target) {
        // Reported here because hGetHandleOutVDB returns null for a missing file without
        // registering an error.
        if (targetFile && targetFile[0] && sFileExist_SYS(targetFile) == 0) {
            ODXRegistErr(ap, ODX_ERR_CANNOT_OPEN, kName, targetFile, "the file does not exist");
            return 1;
        }
        opened = hGetHandleOutVDB(ap, targetFile, "Fit");
        if (!opened) return 1;
    }
    // Holds only a handle opened here. For the caller's own database it holds null, so that handle
    // stays open.
    OpenDB close(opened);
    h_db db = target ? target : opened;

    // The database's current X and Y channels take precedence; the names passed in are a fallback,
    // and both symbols must be found in one way or the other.
    table[ODX_FIT_X] = hGetXYZChan_DB(db, 0);
    table[ODX_FIT_Y] = hGetXYZChan_DB(db, 1);
    if (table[ODX_FIT_X] == NULLSYMB) table[ODX_FIT_X] = FindChan(db, xName);
    if (table[ODX_FIT_Y] == NULLSYMB) table[ODX_FIT_Y] = FindChan(db, yName);
    if (table[ODX_FIT_X] == NULLSYMB || table[ODX_FIT_Y] == NULLSYMB) {
        std::string message = std::string("Unable to find ") + (xName ? xName : "") + " or " +
                              (yName ? yName : "") + " in target database";
        ODXRegistErr(ap, ODX_ERR_MESSAGE, kName, message.c_str());
        return 1;
    }
    const int32_t count = lODXFitChanCount(sensorType);
    if (count == 0) {
        ODXRegistUserErr(ap, 50, kName);
        return 1;
    }
    // X and Y are passed empty because the loop below starts behind them.
    const std::vector<std::string> names =
        ChanNames(sensorType, "", "", idName && idName[0] ? idName : kDefaultID,
                  maskName && maskName[0] ? maskName : kDefaultMask);
    for (int32_t i = ODX_FIT_SUBSET; i < count; ++i) {
        table[i] = FindChan(db, names[static_cast<size_t>(i)].c_str());
        // One missing channel is enough to fail, so on success each index below the channel count
        // holds a valid symbol. A database lacking a newer channel has to go through
        // sODXCreateFitDB first.
        if (table[i] == NULLSYMB) {
            ODXRegistErr(ap, ODX_ERR_MESSAGE, kName,
                         "Unable to find all fit parameter channels in target database.");
            return 1;
        }
    }
    return 0;
}

// Reads one row into the record, plus separate copies of its subset and identifier. Table entries
// from ODX_FIT_SUBSET up to nLock are locked for the whole call. A failed read does not stop the
// others: the record is filled as far as possible and 1 is returned at the end.
int16_t sODXGetFitRecord_DB(h_ap ap, h_db db, DB_SYMB line, int32_t sensorType, char* subset,
                            int32_t subsetSize, char* id, int32_t idSize, const DB_SYMB* table,
                            int32_t nLock, int32_t row, STRUCT_FITRECORD* record) {
    STACK_FRAME("sODXGetFitRecord_DB", kModule);
    if (!db || !table || !record || row < 0) return 1;
    const int32_t count = lODXFitChanCount(sensorType);
    if (count == 0) {
        ODXRegistUserErr(ap, 50, "sODXGetFitRecord_DB");
        return 1;
    }
    // A caller may pass a number fitting the longest list; the cap keeps the loop within the
    // entries that this sensor type fills.
    if (nLock > count) nLock = count;
    Locks locks(db);
    if (!locks.Lock(line, DB_LOCK_READWRITE)) return 1;
    // X and Y are left out here and locked one by one around their own reads at the end.
    for (int32_t i = ODX_FIT_SUBSET; i < nLock; ++i) {
        if (!locks.Lock(table[i], DB_LOCK_READONLY)) return 1;
        sAssociate_DB(db, line, table[i]);
    }

    Vec d(GS_DOUBLE, 1), l(GS_LONG, 1), s(GS_SHORT, 1), t64(kText64, 1), t129(kText129, 1),
        t1024(kText1024, 1);
    if (!d.ok() || !l.ok() || !s.ok() || !t64.ok() || !t129.ok() || !t1024.ok()) return 1;
    bool ok = true;
    STRUCT_FITRECORD& r = *record;
    char subsetName[64];
    ReadTextAt(db, line, table[ODX_FIT_SUBSET], row, t64, subsetName, sizeof subsetName, &ok);
    ODXCopyText(subset, subsetSize, subsetName);
    for (int32_t i : {ODX_FIT_FITX, ODX_FIT_FITY, ODX_FIT_DEPTH, ODX_FIT_COH, ODX_FIT_SIZE})
        *RecordDouble(r, sensorType, i) = ReadDoubleAt(db, line, table[i], row, d, &ok);
    if (sReadDataAt_DB(db, line, table[ODX_FIT_ERROR], l, row, 1) != 0 ||
        GetE_VV(l, 0, &r.error) != 0)
        ok = false;
    if (sReadDataAt_DB(db, line, table[ODX_FIT_MASK], s, row, 1) != 0 ||
        GetE_VV(s, 0, &r.mask) != 0)
        ok = false;
    ReadTextAt(db, line, table[ODX_FIT_COMMENTS], row, t1024, r.comments, sizeof r.comments, &ok);
    ReadTextAt(db, line, table[ODX_FIT_COMMENTS2], row, t1024, r.comments2, sizeof r.comments2,
               &ok);
    ReadTextAt(db, line, table[ODX_FIT_ID], row, t64, r.targetID, sizeof r.targetID, &ok);
    ODXCopyText(id, idSize, r.targetID);

    // Fields of the other sensor types are dummies.
    r.b[0] = r.b[1] = r.b[2] = GS_R8DM;
    r.euler[0] = r.euler[1] = r.euler[2] = GS_R8DM;
    r.chi2 = GS_R8DM;
    r.angle[0] = r.angle[1] = GS_R8DM;
    r.solidAngle = r.magneticMoment = GS_R8DM;
    r.modelingChannels[0] = '\0';
    const int32_t textIndex = count - 1;  // "ModelingChannels" of the EM lists
    for (int32_t i = ODX_FIT_SENSOR; i < count; ++i) {
        // MAG is excluded because its last entry, Fit_MagneticMoment, is a double and not a text.
        if (sensorType != ODX_SENSOR_MAG && i == textIndex) {
            // Tells whether the text channel was outside the locked range. For EM61 it has index
            // 20: with nLock 20 it is locked just for this read, with nLock 21 it is already held
            // and must stay so.
            const bool separate = i >= nLock;
            if (separate && !locks.Lock(table[i], DB_LOCK_READONLY)) return 1;
            ReadTextAt(db, line, table[i], row, t129, r.modelingChannels,
                       sizeof r.modelingChannels, &ok);
            if (separate) locks.Unlock(table[i]);
            continue;
        }
        *RecordDouble(r, sensorType, i) = ReadDoubleAt(db, line, table[i], row, d, &ok);
    }

    for (int32_t i : {ODX_FIT_X, ODX_FIT_Y}) {
        if (!locks.Lock(table[i], DB_LOCK_READONLY)) return 1;
        double v = ReadDoubleAt(db, line, table[i], row, d, &ok);
        (i == ODX_FIT_X ? r.pickX : r.pickY) = v;
        locks.Unlock(table[i]);
    }
    // The list has no channel for a picked depth, so the field gets a fixed value instead of
    // keeping what was there.
    r.pickZ = 0.0;
    return ok ? 0 : 1;
}

// Writes one record to a row of an existing group line and commits it. Dummy picks and empty
// subset, comment and identifier texts leave the stored values alone, whereas fit results are
// written even when they are dummies and so replace older ones. For EM63 the caller's record
// itself is changed.
int16_t sUpdateFitVDBODX(h_ap ap, const char* group, const char* subset, h_db db, int32_t nLock,
                         const DB_SYMB* table, STRUCT_FITRECORD* record, int32_t sensorType,
                         double start, double incr, int32_t row) {
    STACK_FRAME("sUpdateFitVDBODX", kModule);
    static constexpr const char* kName = "sUpdateFitVDBODX";
    if (!db || !table || !record || row < 0) return 1;
    DB_SYMB line = group && group[0] ? hFindSymb_DB(db, group, DB_SYMB_LINE) : NULLSYMB;
    if (line == NULLSYMB) {
        ODXRegistUserErr(ap, 11, kName, group ? group : "");
        return 1;
    }
    const int32_t count = lODXFitChanCount(sensorType);
    if (count == 0) {
        ODXRegistUserErr(ap, 50, kName);
        return 1;
    }
    if (nLock > count) nLock = count;

    // Any failure from here on takes back what this call wrote, and only that: work of the caller
    // not yet committed on the same handle stays.
    if (sSavepoint_DB(db, kRowSavepoint) != 0) return 1;
    Locks locks(db);
    // Releases the locks and then returns to the savepoint. From the savepoint on, each failure
    // before the final commit has to leave through this, or part of a row would remain on the
    // handle.
    auto fail = [&]() -> int16_t {
        locks.ReleaseAll();
        sRollbackSavepoint_DB(db, kRowSavepoint);
        return 1;
    };
    if (!locks.Lock(line, DB_LOCK_READWRITE)) return fail();
    // Makes a channel writable for this line: locks it, associates it with the line and switches
    // its protection off if it is on. The protection is not switched back on after the row is
    // written.
    auto prepare = [&](DB_SYMB chan) {
        if (!locks.Lock(chan, DB_LOCK_READWRITE)) return false;
        sAssociate_DB(db, line, chan);
        int32_t protect = 0;
        sGetInfoSymb_DB(db, chan, DB_INFO_PROTECT, GS_LONG, &protect);
        if (protect == 1) {
            const int32_t off = 0;
            if (sSetInfoSymb_DB(db, chan, DB_INFO_PROTECT, GS_LONG, &off) != 0) return false;
        }
        return true;
    };
    // Unlike the reader this starts at 0, because the picked X and Y may be written as well.
    for (int32_t i = 0; i < nLock; ++i)
        if (!prepare(table[i])) return fail();

    STRUCT_FITRECORD& r = *record;
    // A dummy pick means that the record has no new position, so the stored one is kept.
    if (r.pickX != GS_R8DM && !WriteDoubleAt(db, line, table[ODX_FIT_X], row, r.pickX))
        return fail();
    if (r.pickY != GS_R8DM && !WriteDoubleAt(db, line, table[ODX_FIT_Y], row, r.pickY))
        return fail();
    if (subset && subset[0] && !WriteTextAt(db, line, table[ODX_FIT_SUBSET], row, subset))
        return fail();
    if (sensorType == ODX_SENSOR_EM63) {
        r.coherence = GS_R8DM;
        r.size = GS_R8DM;
        // EM63 rows carry no fit status, except that of a fit that ended out of place.
        if (r.error != ODX_FIT_OUT_OF_PLACE) r.error = 0;
        r.mask = 1;
    }
    for (int32_t i : {ODX_FIT_FITX, ODX_FIT_FITY, ODX_FIT_DEPTH, ODX_FIT_COH, ODX_FIT_SIZE})
        if (!WriteDoubleAt(db, line, table[i], row, *RecordDouble(r, sensorType, i)))
            return fail();
    // The integer dummy is translated to the floating one; converted as a plain number it would be
    // stored as an ordinary error code.
    if (!WriteDoubleAt(db, line, table[ODX_FIT_ERROR], row,
                       r.error == GS_S4DM ? GS_R8DM : static_cast<double>(r.error)))
        return fail();

    const double mask = r.mask == GS_S2DM ? GS_R8DM : static_cast<double>(r.mask);
    // The mask channel may have been created with a text type chosen by the caller. It then gets
    // the digits, or an empty text for a dummy mask.
    if (sChanType_DB(db, table[ODX_FIT_MASK]) < 0) {
        char text[64] = "";
        if (mask != GS_R8DM) std::snprintf(text, sizeof text, "%d", r.mask);
        if (!WriteTextAt(db, line, table[ODX_FIT_MASK], row, text)) return fail();
    } else if (!WriteDoubleAt(db, line, table[ODX_FIT_MASK], row, mask)) {
        return fail();
    }
    if (r.comments[0] && !WriteTextAt(db, line, table[ODX_FIT_COMMENTS], row, r.comments))
        return fail();
    if (r.comments2[0] && !WriteTextAt(db, line, table[ODX_FIT_COMMENTS2], row, r.comments2))
        return fail();
    if (r.targetID[0]) {
        // The channel's actual type decides: text is stored as it is, while a numeric channel gets
        // the parsed number, or the dummy if the text is none.
        const int32_t idType = sChanType_DB(db, table[ODX_FIT_ID]);
        const bool written =
            idType < 0 ? WriteTextAt(db, line, table[ODX_FIT_ID], row, r.targetID)
                       : WriteDoubleAt(db, line, table[ODX_FIT_ID], row, IDTextValue(r.targetID, idType));
        if (!written) return fail();
    }

    const int32_t textIndex = count - 1;
    for (int32_t i = ODX_FIT_SENSOR; i < count; ++i) {
        if (sensorType != ODX_SENSOR_MAG && i == textIndex) {
            const bool separate = i >= nLock;
            if (separate && !prepare(table[i])) return fail();
            // Written even when empty, unlike the comments, so a new fit does not keep the channel
            // text of an earlier one.
            if (!WriteTextAt(db, line, table[i], row, r.modelingChannels)) return fail();
            if (separate) locks.Unlock(table[i]);
            continue;
        }
        if (!WriteDoubleAt(db, line, table[i], row, *RecordDouble(r, sensorType, i)))
            return fail();
    }

    // The locks are given up before the line deletion and the compaction, which act on the
    // database and not just on this row.
    locks.ReleaseAll();
    // The savepoint is released last, so a failed deletion or compaction still takes the row back.
    if (!DeleteFirstLine(db, group) || sCompact_DB(db) != 0 ||
        sReleaseSavepoint_DB(db, kRowSavepoint) != 0)
        return fail();
    // The commit covers the whole handle, so work the caller had pending goes in together with the
    // row. The savepoint is gone by now, hence no call of fail().
    return sCommit_DB(db) != 0 ? 1 : 0;  // a failed commit has rolled the handle back itself
}

// Copies fit results, texts and mask between records while dest keeps its own picked position. A
// null pointer or a copy onto itself does nothing.
void SaveFitStruct(STRUCT_FITRECORD* dest, const STRUCT_FITRECORD* src) {
    if (!dest || !src || dest == src) return;
    dest->error = src->error;
    dest->fitX = src->fitX;
    dest->fitY = src->fitY;
    dest->fitDepth = src->fitDepth;
    dest->angle[0] = src->angle[0];
    dest->angle[1] = src->angle[1];
    dest->size = src->size;
    dest->coherence = src->coherence;
    dest->solidAngle = src->solidAngle;
    dest->magneticMoment = src->magneticMoment;
    for (int k = 0; k < 3; ++k) {
        dest->b[k] = src->b[k];
        dest->euler[k] = src->euler[k];
    }
    dest->chi2 = src->chi2;
    ODXCopyText(dest->targetID, sizeof dest->targetID, src->targetID);
    ODXCopyText(dest->comments, sizeof dest->comments, src->comments);
    ODXCopyText(dest->comments2, sizeof dest->comments2, src->comments2);
    dest->mask = src->mask;
}

// Resets a record to the state before a fit: no error, mask 1, dummies and empty texts. The picked
// position is kept, since it does not come from the fit.
int16_t sClearFitStruct(STRUCT_FITRECORD* record) {
    if (!record) return 1;
    STRUCT_FITRECORD& r = *record;
    r.error = 0;
    r.mask = 1;
    for (double* v : {&r.fitX, &r.fitY, &r.fitDepth, &r.angle[0], &r.angle[1], &r.size,
                      &r.coherence, &r.solidAngle, &r.magneticMoment, &r.b[0], &r.b[1], &r.b[2],
                      &r.euler[0], &r.euler[1], &r.euler[2], &r.chi2})
        *v = GS_R8DM;
    r.targetID[0] = r.modelingChannels[0] = r.comments[0] = r.comments2[0] = '\0';
    return 0;
}

// The third argument is a number of records and not an end index: first 3 and count 2 clear
// records 3 and 4. The array must reach that far. A count of 0 or less changes nothing and still
// returns 0.
int16_t sClearFitStruct(STRUCT_FITRECORD* records, int32_t first, int32_t count, double pickX,
                        double pickY, double pickZ) {
    if (!records || first < 0) return 1;
    for (int32_t i = first; i < first + count; ++i) {
        sClearFitStruct(&records[i]);
        records[i].pickX = pickX;
        records[i].pickY = pickY;
        records[i].pickZ = pickZ;
    }
    return 0;
}

// Lists the targets fitted from the same subset line as the given one. Identifiers and modelling
// texts go into two parallel vectors in row order, and position is the given target's index within
// them.
int16_t sGetRelatedIDs_VV(h_ap ap, h_db db, const char* group, const char* idChan, const char* id,
                          h_vv modelling, h_vv ids, int32_t* position, int32_t* count) {
    STACK_FRAME("sGetRelatedIDs_VV", kModule);
    static constexpr const char* kName = "sGetRelatedIDs_VV";
    if (position) *position = 0;
    if (count) *count = 0;
    if (!db || !id) return 1;
    SetLn_VV(modelling, 0);
    SetLn_VV(ids, 0);
    // The result for a target with no relatives: itself at position 0, with an empty modelling
    // text.
    auto alone = [&]() -> int16_t {
        SetTextE(ids, 0, id);
        SetTextE(modelling, 0, "");
        if (count) *count = 1;
        return 0;
    };
    // This channel occurs only in the MAG list and so marks a magnetic database, where the target
    // is returned alone without checking that the identifier exists.
    if (FindChan(db, "Fit_dec") != NULLSYMB) return alone();

    DB_SYMB subsetChan = FindChan(db, kSubsetChan);
    DB_SYMB idSymb = FindChan(db, idChan && idChan[0] ? idChan : kDefaultID);
    DB_SYMB line = group && group[0] ? hFindSymb_DB(db, group, DB_SYMB_LINE) : NULLSYMB;
    if (subsetChan == NULLSYMB || idSymb == NULLSYMB || line == NULLSYMB) {
        ODXRegistUserErr(ap, 50, kName, "Target");
        return 1;
    }
    // May be absent; the modelling texts then come out empty, and the call does not fail.
    DB_SYMB modelChan = FindChan(db, kModelingChan);

    Vec subsets(kText64, 0), idText(kText64, 0), models(kText129, 0);
    if (!subsets.ok() || !idText.ok() || !models.ok()) return 1;
    Locks locks(db);
    auto readAll = [&](DB_SYMB chan, h_vv vv) {
        return locks.Lock(chan, DB_LOCK_READONLY) &&
               sReadData_DB(db, line, chan, vv, nullptr, nullptr) == 0;
    };
    if (!readAll(subsetChan, subsets) || !readAll(idSymb, idText) ||
        (modelChan != NULLSYMB && !readAll(modelChan, models)))
        return 1;
    // The values are now in memory, so the searches below run without holding the channels.
    locks.ReleaseAll();

    auto text = [](h_vv vv, int32_t i, char* out, int32_t size) {
        // One byte more than the widest element read here (129), with the last byte forced to
        // zero. A row beyond the end of a shorter series gives an empty text.
        char buffer[130] = "";
        if (i < Len_VV(vv)) GetE_VV(vv, i, buffer);
        buffer[sizeof buffer - 1] = '\0';
        ODXCopyText(out, size, buffer);
    };
    const int32_t rows = Len_VV(idText);
    char rowID[64], rowSubset[64], wantedSubset[64] = "", model[130];
    int32_t target = -1;
    // Stops at the first match, so the lowest row counts if an identifier occurs twice.
    for (int32_t i = 0; i < rows && target < 0; ++i) {
        text(idText, i, rowID, sizeof rowID);
        if (bODXSameText(rowID, id)) target = i;
    }
    if (target < 0) {
        ODXRegistUserErr(ap, 7, kName, id);
        return 1;
    }
    text(subsets, target, wantedSubset, sizeof wantedSubset);
    // A target not fitted yet has no subset line and is related to no other.
    if (!wantedSubset[0]) return alone();

    int32_t n = 0;
    for (int32_t i = 0; i < rows; ++i) {
        text(subsets, i, rowSubset, sizeof rowSubset);
        if (!bODXSameText(rowSubset, wantedSubset)) continue;
        text(idText, i, rowID, sizeof rowID);
        text(models, i, model, sizeof model);
        // Taken before n is advanced. With subsets A, B, A, A and the target in row 2, row 0
        // becomes entry 0 and the target entry 1, so position is 1 and count ends at 3.
        if (i == target && position) *position = n;
        SetTextE(ids, n, rowID);
        SetTextE(modelling, n, model);
        ++n;
    }
    if (count) *count = n;
    return 0;
}

// Finds the point of one series nearest to (px, py) and accepts it only if it beats *best, which
// is read and then updated. Calling it for several series with the same variable leaves the
// overall nearest. The return value is 0 either way; index stays -1 when this series brought no
// improvement.
int16_t sODXLocatePoint_VV(h_vv xv, h_vv yv, double* best, double px, double py, double* x,
                           double* y, int32_t* index) {
    if (index) *index = -1;
    double distance = GS_R8DM;
    const int32_t i = lNearestPoint_VV(xv, yv, px, py, &distance);
    // The comparison is strict, so at equal distance the earlier find stays. With *best at 5.0, a
    // distance of 3.2 is taken and one of 5.0 is not.
    if (i < 0 || !best || !(distance < *best)) return 0;
    *best = distance;
    if (x) *x = dGetE_VV(xv, i);
    if (y) *y = dGetE_VV(yv, i);
    if (index) *index = i;
    return 0;
}

// Counts the fits that a set of sensors leads to; n is the length of the sensors array, and bit i
// of the mask selects sensor i where the type uses the mask.
int32_t lGetNumberFits(int32_t n, const std::wstring* sensors, int32_t mask, int32_t sensorType) {
    if (!sensors) return 0;
    // The bound is tested before the element is read, so a fixed index such as 1 may be asked for
    // even when n is smaller.
    auto named = [&](int32_t i) { return i < n && !sensors[i].empty(); };
    // The mask is not consulted here: one or both of the first two sensors together make a single
    // fit.
    if (sensorType == ODX_SENSOR_EM61) return named(0) || named(1) ? 1 : 0;
    int32_t fits = 0;
    if (sensorType == ODX_SENSOR_EM61MK2_M4) {
        // Stops at 31 so that the shift stays within the value bits of a 32-bit mask. With mask 5
        // and the first three sensors named, bits 0 and 2 count and the result is 2.
        for (int32_t i = 0; i < n && i < 31; ++i)
            if (named(i) && (mask >> i & 1)) ++fits;
        return fits;
    }
    if (sensorType == ODX_SENSOR_EM61MK2) {
        // Keeps the bits of the first three sensors, the only ones this type counts: mask 15 with
        // four named sensors gives 3.
        mask &= 7;
        if (named(0) && (mask & 1)) ++fits;
        for (int32_t i = 1; i < n && i < 3; ++i)
            if (named(i) && (mask >> i & 1)) ++fits;
        return fits;
    }
    return 0;
}

// Opens a database for reading and writing; the caller owns the handle and must close it. A
// missing name or file returns null without an error, so a caller wanting a message has to
// register its own.
h_db hGetHandleOutVDB(h_ap ap, const char* file, const char* label) {
    STACK_FRAME("hGetHandleOutVDB", kModule);
    if (!file || !file[0] || sFileExist_SYS(file) == 0) return nullptr;
    const int16_t keep = sNumErrors_AP(ap);
    h_db db = hOpen_DB(ap, file, szODXDBUser(), szODXDBPassword(), DB_OPEN_READWRITE);
    if (!db) {
        // Drops the errors the failed open added, back to the number present before it, so that
        // earlier errors survive and the single message below takes the place of the host's.
        sClearErrTo_AP(ap, keep);
        ODXRegistUserErr(ap, 1, "hGetHandleOutVDB", label ? label : "", file);
    }
    return db;
}

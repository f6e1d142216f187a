// The workspace keys an analysis configuration may set, with their kinds and accepted values,
// and the keys the program keeps for itself (refused with the reason).
#include "vexo/lib/fit_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vexo::fit {
namespace {

// Stands for "no upper limit"; accepted_values compares with it so that no infinite bound reaches
// a message.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The workspace group the builders below give a key; job and the MODELING entry name groups of
// their own.
constexpr const char* O = "ORDILEX";

using F = KeyForm;

// The limits are doubles because real keys use the same two fields; whole numbers of this size are
// exact in them.
KeyInfo integer(const char* name, F form, double lo, double hi, const char* meaning) {
    return {.name = name, .group = O, .kind = KeyKind::Integer, .form = form, .meaning = meaning,
            .lo = lo, .hi = hi};
}
KeyInfo flag(const char* name, F form, const char* meaning) {
    return integer(name, form, 0, 1, meaning);
}
// The limits 0 and 0 only fill the arguments of integer. accepted_values looks at the choices
// first, so these limits do not show up in its text.
KeyInfo choice(const char* name, F form, std::vector<std::pair<int32_t, const char*>> c,
               const char* meaning) {
    KeyInfo k = integer(name, form, 0, 0, meaning);
    k.choices = std::move(c);
    return k;
}
// `lo_open` excludes the lower limit itself: SEARCHRADIUS, from 0 with `lo_open` set, must be
// greater than 0, while COILHEIGHT, from 0 without it, may be 0.
KeyInfo real(const char* name, F form, double lo, double hi, const char* meaning,
             bool lo_open = false, bool hi_open = false) {
    return {.name = name, .group = O, .kind = KeyKind::Real, .form = form, .meaning = meaning,
            .lo = lo, .hi = hi, .lo_open = lo_open, .hi_open = hi_open};
}
// `bytes` is the size of a buffer with its terminating zero, so 64 allows a text of 63 bytes;
// accepted_values takes the one off again.
KeyInfo text(const char* name, F form, int32_t bytes, const char* meaning) {
    return {.name = name, .group = O, .kind = KeyKind::Text, .form = form, .meaning = meaning,
            .bytes = bytes};
}
// The reason is stored twice: as the meaning, and in `kept`, which marks the key as the program's
// own. Such an entry is still found by find_key, but nearest_key does not suggest it.
KeyInfo kept(const char* name, KeyKind kind, const char* why) {
    return {.name = name, .group = O, .kind = kind, .form = F::Plain, .meaning = why, .kept = why};
}
// These keys sit in the workflow's own group, so find_key returns them only when asked for that
// group, and a job key looked up under ORDILEX is not found.
KeyInfo job(const char* name, int32_t bytes, const char* meaning) {
    return {.name = name,
            .group = "ODXBATCHFIT",
            .kind = KeyKind::Text,
            .form = F::Plain,
            .meaning = meaning,
            .bytes = bytes};
}
// Turns an entry whose name ends in '#' into a whole range of keys, both ends included. SENCHAN#
// with 0 and 26 covers SENCHAN0 to SENCHAN26. The '#' must be the last character, since
// member_index cuts off exactly one.
KeyInfo family(KeyInfo k, int32_t first, int32_t last) {
    k.first = first;
    k.last = last;
    return k;
}

// Builds the table in three steps: the keys listed with their own limits, then the plain names the
// program or its windows keep, then the kept families. The order counts in nearest_key, where the
// earlier of two equally close names wins.
std::vector<KeyInfo> build() {
    const char* setup = "state of the set-up pages";
    const char* window = "state of the Add/Review window";
    const char* results = "state of the fitted-results dialog";
    const char* current = "the current target, written by the fits";
    std::vector<KeyInfo> t = {
        // Instance bookkeeping.
        kept("NUMORDILEXINSTANCES", KeyKind::Integer, "instance bookkeeping of the program"),
        kept("CURRINSTANCE", KeyKind::Integer, "instance bookkeeping of the program"),
        kept("INSTANCE1", KeyKind::Integer, "instance bookkeeping of the program"),
        kept("INSTANCE2", KeyKind::Integer, "instance bookkeeping of the program"),
        // Databases, target list.
        text("VDB", F::InstanceAndPlain, 1040, "site database"),
        [] {
            // Set after the call because text has no argument for it. The flag makes
            // accepted_values ask for a non-empty text.
            KeyInfo k = text("TARGETVDB", F::InstanceOrPlain, 1040, "target database");
            k.required = true;
            return k;
        }(),
        text("TARGETGROUP", F::InstanceAndPlain, 64, "target group (line of the target database)"),
        kept("TARGETGROUPOLD", KeyKind::Text, setup),
        text("TARGETID", F::InstanceAndPlain, 64, "target identifier channel"),
        text("STARTINDEX", F::InstanceAndPlain, 64, "first target identifier"),
        text("TARGETMASK", F::Plain, 64, "mask channel of the target database"),
        flag("CHRONOLOGICAL", F::InstanceAndPlain,
             "the site data are one chronological record (1) or survey lines (0)"),
        kept("STATUS", KeyKind::Integer, setup),
        choice("SENSORTYPE", F::InstanceAndPlain,
               {{0, "Mag"}, {1, "EM61"}, {2, "EM61MKII"}, {3, "EM63"}, {12, "EM61MKII_M4"}},
               "sensor type"),
        flag("PROJECTION", F::Instance, "projection flag of the magnetometer set-up"),
        flag("ORIG", F::Plain, "bin cells from the grid through the origin (1) or from the data"),
        // Windows around a target.
        real("SEARCHRADIUS", F::InstanceOrPlain, 0, kInf, "target search radius", true),
        real("WINDOWSIZE", F::InstanceOrPlain, 0, kInf, "data window size (bin size)", true),
        real("ANOMALYWINDOW", F::InstanceOrPlain, 0, kInf, "anomaly window (bin overlap)", true),
        // Channels of the site database.
        text("XCHAN", F::Instance, 64, "X channel of the site database"),
        text("YCHAN", F::Instance, 64, "Y channel of the site database"),
        text("ALTCHAN", F::InstanceAndPlain, 64, "sensor altitude channel"),
        [] {
            // The value is stored as a text but has to read as a number, so the kind stays Text
            // and accepted_values says "a number of at most 63 bytes".
            KeyInfo k = text("ALT", F::InstanceAndPlain, 64, "constant sensor altitude");
            k.number = true;
            return k;
        }(),
        family(text("SENCHAN#", F::Instance, 64, "sensor channel k (0-26)"), 0, 26),
        text("SENCHAN", F::Instance, 64, "the first sensor channel"),
        text("_SENCHAN", F::Plain, 64, "sensor channel used by site binning"),
        text("PITCH", F::InstanceAndPlain, 64, "pitch channel"),
        text("ROLL", F::InstanceAndPlain, 64, "roll channel"),
        text("YAW", F::InstanceAndPlain, 64, "yaw (heading) channel"),
        flag("ORIENTATION", F::InstanceAndPlain, "orientation channels supplied (1) or not (0)"),
        text("UNITS", F::Plain, 64, "length unit of the site coordinates (Units.csv)"),
        // EM61 family.
        integer("FITFLAG", F::InstanceAndPlain, 0, 31, "sensor channels to fit, bit k channel k"),
        real("COILSEP", F::InstanceAndPlain, 0, 100, "coil separation", true),
        real("COILHEIGHT", F::InstanceAndPlain, 0, 100, "coil height above the ground"),
        choice("COILSIZE", F::InstanceAndPlain, {{0, "1X1 m"}, {1, "0.5x1 m"}, {2, "1x0.5 m"}},
               "coil size index (instrument constants)"),
        choice("MODE", F::Instance, {{2, "2"}, {12, "12"}}, "EM61-MK2 mode (12: mode 4)"),
        integer("NCOILS", F::InstanceAndPlain, 1, 10, "number of coils of a towed array"),
        text("COILCHAN", F::InstanceAndPlain, 64, "coil (array position) channel"),
        family(real("#", F::Plain, -1000, 1000,
                    "coil offsets: keys 3k+1, 3k+2, 3k+3 of coil k (along, across, vertical)"),
               1, 30),
        flag("EM61ARRAY", F::Plain, "a towed-array analysis (1) or not (0)"),
        flag("EM63", F::Plain, "an EM63 analysis (1) or not (0)"),
        // Magnetometer field.
        real("LATITUDE", F::Instance, -90, 90, "latitude of the site, degrees north"),
        real("LONGITUDE", F::Instance, -180, 360, "longitude of the site, degrees east"),
        real("ALTITUDE", F::Instance, -1e4, 1e6,
             "altitude of the survey, km above the WGS84 ellipsoid (the field model's place)"),
        real("DATE", F::Instance, 1900, 2100, "survey date as a decimal year"),
        real("INCLINATION", F::Instance, -90, 90, "inclination of the field, degrees down"),
        real("DECLINATION", F::Instance, -180, 180, "declination of the field, degrees east"),
        real("FIELDSTRENGTH", F::Instance, 0, 100000, "strength of the field, nT", true),
        kept("TOTALFIELD", KeyKind::Real, "the field of the last magnetometer fit, written by it"),
        kept("EMCONSTANTS", KeyKind::Text,
             "the instrument constants of the last EM batch fit, written by it"),
        // EM63 inversion.
        integer("NSTARTMODELS", F::InstanceAndPlain, 1, 100, "EM63: number of start models"),
        integer("MAXITERSTARTMODELS", F::InstanceAndPlain, 0, 10000,
                "EM63: iterations per start model"),
        integer("MAXITERFINALMODELS", F::InstanceAndPlain, 0, 10000,
                "EM63: iterations of the final model"),
        integer("ALLOWABLEBOUNDSVIOLATION", F::InstanceAndPlain, 0, 10000,
                "EM63: allowed bound violations"),
        real("K1K2", F::InstanceAndPlain, 0.001, 1000, "EM63: K1/K2 ratio of the start models"),
        real("PERCENTAGE", F::InstanceAndPlain, 0, 100, "EM63: data error in percent", true),
        [] {
            KeyInfo k = text("INVERSIONMETHOD", F::InstanceAndPlain, 64, "EM63 inversion method");
            // On a text key the names are the accepted values, and accepted_values leaves the
            // codes out: "UBC" or "PELIDORAX".
            k.choices = {{0, "UBC"}, {1, "PELIDORAX"}};
            return k;
        }(),
        integer("NDIFFERENTMETHODS", F::InstanceAndPlain, 0, 3,
                "EM63: number of differencing methods (PELIDORAX)"),
        kept("DIFFMETHOD", KeyKind::Integer, setup),
        // Add/Review window and its maps.
        text("MAP", F::Instance, 1040, "site map of the Add/Review window"),
        text("GRD", F::Instance, 1040, "site grid of the Add/Review window"),
        integer("XTICS", F::Instance, 0, 10000, "tick count of the Add/Review map along X"),
        integer("YTICS", F::Instance, 0, 10000, "tick count of the Add/Review map along Y"),
        integer("CURXTIC", F::Plain, 0, 10000, "current X tick of the Add/Review map"),
        integer("CURYTIC", F::Instance, 0, 10000, "current Y tick of the Add/Review map"),
        real("MIN_BASE_X", F::Instance, -1e15, 1e15, "base map extent"),
        real("MIN_BASE_Y", F::Instance, -1e15, 1e15, "base map extent"),
        real("MAX_BASE_X", F::Instance, -1e15, 1e15, "base map extent"),
        real("MAX_BASE_Y", F::Instance, -1e15, 1e15, "base map extent"),
        text("CURRLINE", F::Plain, 256, "line of the target database to prioritise"),
        // Files of the analysis.
        text("DIRECTORY", F::Plain, 256, "folder of the polygon files"),
        text("POLYGONPREFIX", F::Plain, 256, "prefix of the polygon file names"),
        {.name = "MODELING", .group = "PARENTPROCESS", .kind = KeyKind::Text, .form = F::Plain,
         .meaning = "name of the modelling project (folder of the polygon files)", .bytes = 256},
        // The batch-fit workflow (odxbatchfit.vx).
        job("SURVEY", 1040,
            "survey file (CSV or XYZ) imported into the site database VDB when it "
            "does not exist"),
        job("LINECOLUMN", 64, "column of the survey file that names the line of each row"),
        job("PICKS", 1040, "pick list (CSV of ID, X, Y, optional Mask, FIXED_Z and Cluster)"),
        job("DIGLIST", 1040, "dig list written after the run (CSV)"),
        // Settings of the module's own.
        text("DBUSER", F::Plain, 64, "database access user"),
        integer("COMMITINTERVAL", F::Plain, 0, 600000,
                "milliseconds between a batch fit's writes of its databases (0: every target)"),
        flag("RESUME", F::Plain,
             "continue the batch fit of an existing target database after its last committed "
             "target (1), or fit every target (0)"),
        integer("THREADS", F::Plain, 0, 256,
                "worker threads of a batch fit (0: one for each core of the machine)"),
        flag("FITDUMPS", F::Plain, "write the text dumps of the EM fits (1) or not (0)"),
        flag("EMMULTISTART", F::Plain, "fit EM targets from three further start models too (1)"),
        flag("MAGPOLISH", F::Plain, "end every magnetometer fit with the final polish (1)"),
        flag("EMPOLISH", F::Plain, "run every converged EM fit on to a finer tolerance (1)"),
        text("FITDUMPDIR", F::Plain, 1040, "folder of the fit dumps"),
        text("CLASSIFYDIR", F::Plain, 1040, "folder of the classifier results"),
    };
    // Keys the program writes while it works, or that windows keep.
    const std::pair<const char*, const char*> state[] = {
        {"GUILEFT", setup}, {"GUITOP", setup}, {"GUIRIGHT", setup}, {"GUIBOTTOM", setup},
        {"PGUILEFT", window}, {"PGUITOP", window}, {"PGUIRIGHT", window},
        {"PGUIBOTTOM", window}, {"PGUIWIDTH", window}, {"MAPORIG", window},
        {"RANGEVDB", window}, {"REFRESH_TARGET_LIST", window}, {"FORCEMAPREFRESH", window},
        {"FORCEMAPREGENERATION", window}, {"DONTCLOSESITEMAP", window},
        {"UNIT_CONVERT", window}, {"NUMASENS", setup},
        {"MIN_DATA_X", "the extent of the site data, computed by every fit"},
        {"MIN_DATA_Y", "the extent of the site data, computed by every fit"},
        {"MAX_DATA_X", "the extent of the site data, computed by every fit"},
        {"MAX_DATA_Y", "the extent of the site data, computed by every fit"},
        {"NGAPS", "asked for in interactive runs only; a batch run uses 5"},
        {"DEVANGLE", "asked for in interactive runs only; a batch run uses 90 degrees"},
        {"TARGETIDVAL", current}, {"TARGETIDVALPLY", current}, {"TARGETINDEX", current},
        {"INTERACTIVE", "written by every fit"},
        {"SUBSETVDB", "the subset database is named after the target database"},
        {"SUBSETLINE", current}, {"MODELCHAN", results}, {"RESIDUALCHAN", results},
        {"FINALCHAN", results}, {"FITX", results}, {"FITY", results}, {"FIT_X", results},
        {"FIT_Y", results}, {"FITERROR", results}, {"MASKVAL", results},
        {"COMMENTS", results}, {"COMMENT2", results}, {"DISPLAYRESFIELD", results},
        {"ERRORSTATUS", results}, {"GRID1", results}, {"POLYDUMMY", results},
    };
    // Without these entries find_key would return null for such a name, as for a misspelt one, and
    // the reason it is refused would be lost.
    for (const auto& [name, why] : state) t.push_back(kept(name, KeyKind::Text, why));
    for (const char* name : {"FIT_DEPTH", "FIT_SIZE", "FIT_AZIM", "FIT_DIP", "FIT_TH", "FIT_PH",
                             "FIT_K1", "FIT_K2", "FIT_A1", "FIT_A2", "FIT_B1", "FIT_B2", "FIT_B3",
                             "FIT_C2", "FIT_G1", "FIT_G2", "FIT_COH", "FIT_MAGNETICMOMENT",
                             "FIT_SOLIDANGLE"})
        t.push_back(kept(name, KeyKind::Text, results));
    // family works on a kept entry as on any other: the reason is copied with it and holds for
    // SORTCHAN0 to SORTCHAN3.
    t.push_back(family(kept("SORTCHAN#", KeyKind::Text, "set by target prioritisation"), 0, 3));
    t.push_back(family(kept("ASCEND#", KeyKind::Integer, "set by target prioritisation"), 0, 3));
    return t;
}

// The index of a family member ("SENCHAN12" of "SENCHAN#": 12), -1 when `key` is not one.
int32_t member_index(const KeyInfo& k, std::string_view key) {
    // The stem is the name without its '#'. For the coil offsets, named just "#", it is empty, so
    // the whole key is the number: "7" gives 7, and "31" is refused by the range 1 to 30.
    std::string_view stem(k.name);
    stem.remove_suffix(1);
    // One or two digits must follow the stem. "SENCHAN" alone is therefore no member and stays
    // free for the key of that name, and "SENCHAN123" is refused before any digit is read, which
    // keeps the number at 99 or less.
    if (key.size() <= stem.size() || key.size() > stem.size() + 2 ||
        !same_name(key.substr(0, stem.size()), stem))
        return -1;
    int32_t n = 0;
    for (char c : key.substr(stem.size())) {
        if (c < '0' || c > '9') return -1;
        // For "12" this gives 1, then 1 * 10 + 2 = 12.
        n = n * 10 + (c - '0');
    }
    if (key.size() == stem.size() + 2 && key[stem.size()] == '0') return -1;  // no "SENCHAN03"
    // The range is tested last: "SENCHAN26" gives 26, and "SENCHAN27" is well formed but gives -1.
    return n >= k.first && n <= k.last ? n : -1;
}

std::string number_text(double v) {
    char b[32];
    // Fifteen digits show the limits as they are typed in the table, without trailing zeros: 0.001
    // stays "0.001" and 1e6 becomes "1000000", while 1e15 turns into "1e+15".
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

}  // namespace

const std::vector<KeyInfo>& key_table() {
    // Built on the first call and not changed afterwards, so the pointers that find_key and
    // nearest_key return into it stay valid while the program runs. The language makes this first
    // call safe from several threads at once.
    static const std::vector<KeyInfo> t = build();
    return t;
}

// An exact name wins over a family wherever it stands in the table, so a matching family is only
// remembered and the search goes on. The result is null when neither fits, and may be an entry
// with `kept` set, which the caller has to test.
const KeyInfo* find_key(std::string_view group, std::string_view key) {
    const KeyInfo* member = nullptr;
    for (const KeyInfo& k : key_table()) {
        if (!same_name(group, k.group)) continue;
        if (same_name(key, k.name)) return &k;
        if (!member && std::string_view(k.name).ends_with('#') && member_index(k, key) >= 0)
            member = &k;
    }
    return member;
}

const KeyInfo* nearest_key(std::string_view group, std::string_view key) {
    // Edit distance without regard to case, up to a small bound.
    auto distance = [](std::string_view a, std::string_view b) {
        // One row of the edit-distance table is enough: after round i, row[j] is the number of
        // edits between the first i characters of `a` and the first j of `b`. It starts as 0, 1, 2
        // and so on, the cost of building `b` from nothing.
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            // Keeps the value up and to the left, which the loop is about to overwrite; `up` saves
            // the next one before row[j] changes.
            size_t diag = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                size_t up = row[j];
                bool same = same_name(a.substr(i - 1, 1), b.substr(j - 1, 1));
                // The cheapest of dropping a character, adding one, or changing one, where a
                // change costs nothing if the two are equal but for case. "SEARCHRADUS" and
                // "SEARCHRADIUS" come out 1 apart.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
                diag = up;
            }
        }
        return row[b.size()];
    };
    const KeyInfo* best = nullptr;
    // Starting at 3 with a strict comparison admits only names at most two edits away, and leaves
    // the first of several equally close ones in place.
    size_t best_d = 3;
    for (const KeyInfo& k : key_table()) {
        // Suggests only what may be set: a key the program keeps would be refused in its turn, and
        // a family name with its '#' is not a key one can type.
        if (k.kept || !same_name(group, k.group) || std::string_view(k.name).ends_with('#'))
            continue;
        size_t d = distance(key, k.name);
        if (d < best_d) {
            best = &k;
            best_d = d;
        }
    }
    // Keys of up to three characters get no suggestion, because two edits change most of such a
    // name: "ELF" would be as close as two from "ALT".
    return key.size() > 3 ? best : nullptr;
}

std::string accepted_values(const KeyInfo& k) {
    if (!k.choices.empty()) {
        std::string s;
        for (size_t i = 0; i < k.choices.size(); ++i) {
            const auto& [code, name] = k.choices[i];
            // Commas between the choices and "or" before the last, so three of them read "a, b or
            // c".
            s += i == 0 ? "" : (i + 1 == k.choices.size() ? " or " : ", ");
            // A numeric choice shows its code with the name in brackets, as in 1 ("EM61"), unless
            // both are the same: MODE gives "2 or 12" and does not repeat the number.
            if (k.kind == KeyKind::Text) s += std::string("\"") + name + "\"";
            else if (std::to_string(code) == name) s += name;
            else s += std::to_string(code) + " (\"" + std::string(name) + "\")";
        }
        return s;
    }
    if (k.kind == KeyKind::Text) {
        std::string s = k.number ? "a number" : "a text";
        s += " of at most " + std::to_string(k.bytes - 1) + " bytes";
        // Cuts the leading "a " to put "a non-empty " in its place: TARGETVDB, with 1040 bytes,
        // reads "a non-empty text of at most 1039 bytes".
        return k.required ? "a non-empty " + s.substr(2) : s;
    }
    std::string what = k.kind == KeyKind::Integer ? "a whole number" : "a number";
    // Tested before the finite ranges, which would print the infinite limit. WINDOWSIZE reads "a
    // number greater than 0".
    if (k.hi == kInf)
        return what + (k.lo_open ? " greater than " : " of at least ") + number_text(k.lo);
    // An excluded lower limit needs wording of its own, because "from 0 to 100" would include the
    // 0: COILSEP reads "a number greater than 0 and at most 100", and COILHEIGHT takes the last
    // form.
    if (k.lo_open && !k.hi_open) return what + " greater than " + number_text(k.lo) +
                                        " and at most " + number_text(k.hi);
    return what + " from " + number_text(k.lo) + " to " + number_text(k.hi);
}

}  // namespace vexo::fit

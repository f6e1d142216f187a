// The host's side of a batch fit: configuration into the workspace, picks into a new target
// database, the fitted target database back as a dig list.
#include "vexo/lib/fit_job.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vv.h"
#include "vexo/core/crs.h"
#include "vexo/lib/host_handles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vexo::fit {
namespace {

constexpr int32_t kGroupLineCategory = 200;  // the module's target group lines
// Counts the terminating zero, so an identifier or a cluster name keeps at most 63 bytes in the
// target database; snprintf cuts a longer one.
constexpr int32_t kIdBytes = 64;

// The codes are those of SENSORTYPE in the key table. Another code, such as the -1 a
// TargetListPlan starts with, gives an empty label, which is recorded as it is.
const char* type_label(int32_t type) {
    switch (type) {
    case 0: return "MAG";
    case 1: return "EM61";
    case 2: return "EM61MKII";
    case 12: return "EM61MKII4";
    case 3: return "EM63";
    default: return "";
    }
}

std::string instance_key(const Setting& s, int32_t instance) {
    const std::string n = std::to_string(instance);
    // A family member carries its number in its own key, and the instance has to come before it:
    // SENCHAN12 for instance 2 becomes "SENCHAN" + "2" + "12", while an ordinary key such as ALT
    // just becomes ALT2. The 7 is the length of "SENCHAN".
    if (std::string_view(s.info->name) == "SENCHAN#") return "SENCHAN" + n + s.key.substr(7);
    return s.key + n;
}

// The kind in the key table decides which one of the setting's value fields is written; the other
// two are not looked at.
void write_value(h_ini ini, const Setting& s, const std::string& key) {
    switch (s.info->kind) {
    case KeyKind::Integer: sSetLong_INI(ini, s.group.c_str(), key.c_str(), s.integer); break;
    case KeyKind::Real: sSetDouble_INI(ini, s.group.c_str(), key.c_str(), s.real); break;
    case KeyKind::Text: sSetString_INI(ini, s.group.c_str(), key.c_str(), s.text.c_str()); break;
    }
}

// Writes a series of the group line under a read-write lock.
void write_series(h_db db, DB_SYMB line, DB_SYMB chan, h_vv values, const std::string& file) {
    // Waits for the lock without a time limit, and writes only once it has it. Either failure
    // throws, which makes import_targets drop the whole file.
    if (sLockSymb_DB(db, chan, DB_LOCK_READWRITE, DB_WAIT_INFINITY) != 0 ||
        sWriteData_DB(db, line, chan, values, 0.0, 1.0) != 0)
        throw std::runtime_error(
            file + ": the target list cannot be written: " + errors_since(hGetAP_DB(db), 0));
    sUnLockSymb_DB(db, chan);
}

DB_SYMB new_channel(h_db db, const std::string& name, int32_t type, int32_t decimals,
                    const std::string& units, const std::string& file) {
    DB_SYMB c = hNewSymbEx_DB(db, name.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, type, 1, decimals);
    // Empty units are not recorded at all, and a channel whose units cannot be recorded counts as
    // not created.
    if (c == NULLSYMB || (!units.empty() && sSetRegSymbSetting_DB(db, c, "UNITS", units.c_str())))
        throw std::runtime_error(file + ": channel " + name +
                                 " cannot be created: " + errors_since(hGetAP_DB(db), 0));
    return c;
}

// Fills a database that has just been created: registry first, then the group line, the columns on
// it, the current X and Y, and the commit last. No step undoes itself on failure, because
// import_targets deletes the file when this throws.
void fill_target_list(h_db db, const PickList& picks, h_db site, const TargetListPlan& plan) {
    const std::string& file = plan.target_file;
    char xName[64] = "", yName[64] = "", units[64] = "";
    sGetXYZChan_DB(site, 0, xName, sizeof xName);
    sGetXYZChan_DB(site, 1, yName, sizeof yName);
    // The unit of the site's X channel serves X, Y and FIXED_Z alike. If the buffer stays empty,
    // new_channel sets no unit.
    sGetRegSymbSetting_DB(site, hGetXYZChan_DB(site, 0), "UNITS", units, sizeof units);
    auto fail = [&](const char* what) {
        throw std::runtime_error(file + ": " + what + ": " + errors_since(hGetAP_DB(db), 0));
    };
    if (sSetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", "TARGET") ||
        sSetRegSymbSetting_DB(db, NULLSYMB, "TYPE", type_label(plan.sensor_type)) ||
        sSetRegSymbSetting_DB(db, NULLSYMB, "SITEVDB", szGetName_DB(site, 1)))
        fail("the registry cannot be written");
    // The site's CRS goes with its targets, for the dig list's longitudes and latitudes.
    char crs[grid::kCrsBytes] = "";
    sGetRegSymbSetting_DB(site, NULLSYMB, grid::kCrsSetting, crs, sizeof crs);
    if (crs[0] && sSetRegSymbSetting_DB(db, NULLSYMB, grid::kCrsSetting, crs))
        fail("the site's CRS cannot be recorded");
    const DB_SYMB line =
        hNewSymb_DB(db, plan.group.c_str(), DB_SYMB_LINE, DB_NEW_FAIL, kGroupLineCategory);
    if (line == NULLSYMB) fail(("the group line " + plan.group + " cannot be created").c_str());
    const char* cls = "TARGETS";
    // A negative size marks a text and gives its bytes, as the negative types of make_vec do.
    // "TARGETS" has 7 letters and a terminating zero, so -8 is passed.
    if (sSetInfoSymb_DB(db, line, DB_INFO_LINE_CLASS, -static_cast<int32_t>(std::strlen(cls) + 1),
                        cls))
        fail("the group line's class cannot be set");

    const int32_t n = static_cast<int32_t>(picks.picks.size());
    Vec x = make_vec(GS_DOUBLE, n), y = make_vec(GS_DOUBLE, n), mask = make_vec(GS_SHORT, n);
    Vec id = make_vec(-kIdBytes, n), fixed = make_vec(GS_DOUBLE, n);
    Vec cluster = make_vec(-kIdBytes, n);
    for (int32_t i = 0; i < n; ++i) {
        const Pick& p = picks.picks[static_cast<size_t>(i)];
        SetDE_VV(x.get(), i, p.x);
        SetDE_VV(y.get(), i, p.y);
        // A missing mask is held in the pick as the 32-bit integer dummy, which would be an
        // ordinary number to a call that takes a double. Passed as the real dummy it stays
        // missing, and the dig list later shows "*" and "not selected" for it.
        SetDE_VV(mask.get(), i, p.mask == GS_S4DM ? GS_R8DM : p.mask);
        char text[kIdBytes] = "";
        std::snprintf(text, sizeof text, "%s", p.id.c_str());
        SetE_VV(id.get(), i, text);
        SetDE_VV(fixed.get(), i, p.fixed_z);
        std::snprintf(text, sizeof text, "%s", p.cluster.c_str());
        SetE_VV(cluster.get(), i, text);
    }
    // The handles are only borrowed: the Vec objects above own the series and must outlive the
    // loop that writes them.
    struct Column {
        std::string name;
        int32_t type, decimals;
        std::string units;
        h_vv values;
    };
    std::vector<Column> columns = {
        {xName, GS_DOUBLE, 2, units, x.get()},
        {yName, GS_DOUBLE, 2, units, y.get()},
        {plan.id_channel, -kIdBytes, -1, "", id.get()},
        {plan.mask_channel, GS_SHORT, -1, "", mask.get()},
    };
    if (picks.has_fixed_z) columns.push_back({"FIXED_Z", GS_DOUBLE, 2, units, fixed.get()});
    // The batch fits the targets that share a cluster name together.
    if (picks.has_cluster) columns.push_back({"Cluster", -kIdBytes, -1, "", cluster.get()});
    for (const Column& c : columns)
        write_series(db, line, new_channel(db, c.name, c.type, c.decimals, c.units, file), c.values,
                     file);
    // Has to follow the column loop, because the mask, X and Y channels are found by name and must
    // exist by now. Making X and Y current is what lets read_dig_list find them without the site's
    // channel names.
    if (sSetRegSymbSetting_DB(db, hFindSymb_DB(db, plan.mask_channel.c_str(), DB_SYMB_CHAN),
                              "CLASS", "MASK") ||
        sSetXYZChan_DB(db, 0, xName) || sSetXYZChan_DB(db, 1, yName) || sAssociateAll_DB(db, line))
        fail("the target list cannot be set up");
    // L0 goes only when it is a different line from the group's, so a group that is itself named
    // L0 keeps its data.
    const DB_SYMB first = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    if (first != NULLSYMB && first != line && sDelSymb_DB(db, first)) fail("L0 cannot be deleted");
    sAddTimeComment_DB(db, "Target list", 0);
    if (sCommit_DB(db)) fail("the target list cannot be committed");
}

// A double as the dig list shows it: at least millimetres for lengths, the dummy as "*".
std::string number_text(double v, int32_t decimals) {
    if (v == GS_R8DM || !std::isfinite(v)) return GS_DUMMY_TEXT;
    char b[64];
    // Fixed notation is limited to values below 1e15, which with a sign and ten decimals fit the
    // 64 bytes easily. The decimals are held between 3 and 10: a channel with 2 shows 12.3456 as
    // 12.346, and one with 12 gets 10.
    if (std::fabs(v) >= 1e15)
        std::snprintf(b, sizeof b, "%.6g", v);
    else
        std::snprintf(b, sizeof b, "%.*f", decimals < 3 ? 3 : decimals > 10 ? 10 : decimals, v);
    return b;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    // Inside a quoted field a quote is doubled, so 5" pipe is written as "5"" pipe".
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The text of element `i` of a series read as a vector of the channel's own type.
std::string element_text(h_vv v, int32_t i, int32_t type, int32_t decimals) {
    // The series of one line may differ in length. A row past the end of a shorter one gets an
    // empty text or "*", which keeps each row as long as the header.
    if (i >= Len_VV(v)) return type < 0 ? "" : GS_DUMMY_TEXT;
    if (type < 0) {
        // The type of a text channel is minus its width, so -64 gives a buffer of 65 zeroed bytes,
        // and the text ends within it even if all 64 are filled.
        std::vector<char> b(static_cast<size_t>(-type) + 1, '\0');
        GetE_VV(v, i, b.data());
        return b.data();
    }
    const double d = dGetE_VV(v, i);
    if (type == GS_DOUBLE || type == GS_FLOAT) return number_text(d, decimals);
    if (d == GS_R8DM) return GS_DUMMY_TEXT;
    char b[32];
    // Integer channels print without decimals; a double holds every 32-bit integer exactly, so
    // nothing is lost on the way.
    std::snprintf(b, sizeof b, "%.0f", d);
    return b;
}

// The status of a row that the batch left without one.
std::string derived_status(const std::string& mask, const std::string& x, const std::string& y) {
    // Works on the texts of the dig list, not on the stored values. The mask is tested first, so a
    // target that is both unselected and without a position reads "not selected".
    if (mask == GS_DUMMY_TEXT || mask == "0" || mask.empty()) return "not selected";
    if (x == GS_DUMMY_TEXT || y == GS_DUMMY_TEXT) return "no position";
    return "not fitted";
}

}  // namespace

void write_config(h_ini ini, const AnalysisConfig& config, int32_t instance) {
    for (const Setting& s : config.settings()) {
        switch (s.info->form) {
        case KeyForm::Plain: write_value(ini, s, s.key); break;
        case KeyForm::Instance: write_value(ini, s, instance_key(s, instance)); break;
        case KeyForm::InstanceAndPlain:
        case KeyForm::InstanceOrPlain:
            // With instance 1, TARGETVDB is written as TARGETVDB1 and as TARGETVDB. The plain name
            // is shared by the instances, so it holds the value of the last one written.
            write_value(ini, s, instance_key(s, instance));
            write_value(ini, s, s.key);
            break;
        }
    }
}

size_t import_targets(h_ap ap, const PickList& picks, h_db site, const TargetListPlan& plan) {
    const std::string& file = plan.target_file;
    // Must come before the creation, because the handler below deletes the file at this path and
    // that may only happen to a file made by this call. For the same reason a failed creation
    // throws outside the try block.
    if (sFileExist_SYS(file.c_str()))
        throw InputError(file +
                         ": the target database exists already; choose another name or "
                         "remove it (a run never replaces one)");
    if (hGetXYZChan_DB(site, 0) == NULLSYMB || hGetXYZChan_DB(site, 1) == NULLSYMB)
        throw InputError(std::string(szGetName_DB(site, 0)) +
                         ": the site database has no current X and Y channels");
    // Errors registered before this point belong to the caller; errors_since reports only those
    // added after it.
    const int16_t keep = sNumErrors_AP(ap);
    const int32_t n = static_cast<int32_t>(picks.picks.size());
    if (sCreat_DB(ap, file.c_str(), 101, 114, 235, 10, 100, plan.user.c_str(),
                  plan.password.c_str(), 65536, 0))
        throw std::runtime_error(file + ": " + errors_since(ap, keep));
    try {
        // The handle lives inside the try block, so unwinding destroys it before the handler runs
        // and the file is not deleted while this handle still holds it.
        Db db(hOpen_DB(ap, file.c_str(), plan.user.c_str(), plan.password.c_str(),
                       DB_OPEN_READWRITE));
        if (!db) throw std::runtime_error(errors_since(ap, keep));
        fill_target_list(db.get(), picks, site, plan);
    } catch (...) {
        Del_SYS(file.c_str());
        throw;
    }
    return static_cast<size_t>(n);
}

DigList read_dig_list(h_ap ap, const TargetListPlan& names) {
    const std::string& file = names.target_file;
    const std::string& group = names.group;
    const int16_t keep = sNumErrors_AP(ap);
    Db db(hOpen_DB(ap, file.c_str(), names.user.c_str(), names.password.c_str(), DB_OPEN_READONLY));
    if (!db) throw std::runtime_error(errors_since(ap, keep));
    h_db d = db.get();
    const DB_SYMB line = hFindSymb_DB(d, group.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB)
        throw std::runtime_error(file + ": the target group line " + group + " is missing");
    char xName[64] = "", yName[64] = "";
    sGetXYZChan_DB(d, 0, xName, sizeof xName);
    sGetXYZChan_DB(d, 1, yName, sizeof yName);

    // The channels in dig-list order, each with its series.
    std::vector<std::string> order = {xName,   yName,       names.id_channel, "Fit_X",
                                      "Fit_Y", "Fit_Depth", "Fit_Error"};
    Vec list = make_vec(DB_SYMB_LST_TYPE);
    sListSymb_DB(d, list.get(), DB_SYMB_CHAN);
    for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list.get(), i, &e);
        // Fit_Status is held back here because it has to be the last column. The search covers the
        // names added so far as well, so a channel cannot appear twice, and one without data on
        // the group line is left out.
        bool listed = same_name(e.name, "Fit_Status");
        for (const std::string& o : order) listed = listed || same_name(o, e.name);
        if (!listed && lGetLength_DB(d, line, e.symb) > 0) order.push_back(e.name);
    }
    order.push_back("Fit_Status");
    struct Series {
        Vec values;
        int32_t type, decimals;
    };
    std::vector<Series> series;
    int32_t rows = 0;
    DigList out;
    for (size_t k = 0; k < order.size(); ++k) {
        const std::string& name = order[k];
        const DB_SYMB c = hFindSymb_DB(d, name.c_str(), DB_SYMB_CHAN);
        const bool status = k + 1 == order.size();
        // The picks and identifiers must be there; the fit's channels are not before a fit.
        if (c == NULLSYMB && k < 3)
            throw std::runtime_error(file + ": channel " + (name.empty() ? "X or Y" : name) +
                                     " is missing from the target database");
        // A channel that no fit has made yet is stood in for by an empty series: a real one, which
        // prints "*" in each row, or for the status a text, which prints nothing and so leads to
        // derived_status.
        const int32_t type = c == NULLSYMB ? (status ? -128 : GS_DOUBLE) : sChanType_DB(d, c);
        Series s{make_vec(type), type, 0};
        if (c != NULLSYMB) {
            sGetInfoSymb_DB(d, c, DB_INFO_DECIMALS, GS_LONG, &s.decimals);
            if (sLockSymb_DB(d, c, DB_LOCK_READONLY, DB_WAIT_INFINITY) ||
                sReadData_DB(d, line, c, s.values.get(), nullptr, nullptr))
                throw std::runtime_error(file + ": channel " + name +
                                         " cannot be read: " + errors_since(ap, keep));
            sUnLockSymb_DB(d, c);
        }
        // The status channel does not count towards the number of rows; the longest of the other
        // columns sets it.
        if (!status) rows = std::max(rows, Len_VV(s.values.get()));
        out.header.push_back(status ? "Status" : name);
        series.push_back(std::move(s));
    }
    // Gives the number of columns when the mask channel is not among them, as happens when it has
    // no data on the line. The rows below then use "1" for the mask, so their status depends on
    // the position alone.
    const size_t maskColumn = [&] {
        for (size_t k = 0; k < order.size(); ++k)
            if (same_name(order[k], names.mask_channel)) return k;
        return order.size();
    }();
    for (int32_t i = 0; i < rows; ++i) {
        std::vector<std::string> row;
        for (const Series& s : series)
            row.push_back(element_text(s.values.get(), i, s.type, s.decimals));
        // Only an empty status is filled in; one written by the batch stays. row[0] and row[1] are
        // X and Y because the order above starts with them.
        if (row.back().empty())
            row.back() =
                derived_status(maskColumn < row.size() ? row[maskColumn] : "1", row[0], row[1]);
        out.rows.push_back(std::move(row));
    }
    return out;
}

void write_dig_list(const DigList& list, std::ostream& out) {
    auto line = [&](const std::vector<std::string>& fields) {
        for (size_t k = 0; k < fields.size(); ++k) out << (k ? "," : "") << csv_field(fields[k]);
        out << "\n";
    };
    line(list.header);
    for (const auto& r : list.rows) line(r);
}

// Relies on the column order of read_dig_list: the status last, the identifier third. A row needs
// at least one field, and one with fewer than three is counted with an empty identifier. The
// fitted, the unselected and the entries of `failed` add up to `targets`.
FitSummary summarise(const DigList& list) {
    FitSummary s;
    for (const auto& r : list.rows) {
        ++s.targets;
        const std::string& status = r.back();
        if (status == "fitted")
            ++s.fitted;
        else if (status == "not selected")
            ++s.not_selected;
        else
            s.failed[status].push_back(r.size() > 2 ? r[2] : "");
    }
    return s;
}

}  // namespace vexo::fit

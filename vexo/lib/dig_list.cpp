// The ranked dig list of a fitted target database: its columns and values, the order of the
// host's sort over the rank channels, and the positions in longitude and latitude.
#include "vexo/lib/dig_list.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/crs.h"
#include "vexo/core/crs_transform.h"
#include "vexo/lib/fit_job.h"
#include "vexo/lib/host_handles.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vexo::dig {
namespace {

using fit::Db;
using fit::InputError;
using fit::same_name;
using fit::Vec;

// Finds the first column whose name matches by same_name, so a caller may pass a channel name as
// the user typed it. An absent name gives nullopt; callers that dereference the result at once
// rely on the column being there.
std::optional<size_t> column_of(const std::vector<std::string>& header, const std::string& name) {
    for (size_t k = 0; k < header.size(); ++k)
        if (same_name(header[k], name)) return k;
    return std::nullopt;
}

// The name must be longer than the prefix: "Score_SVM" counts as a classifier channel, a channel
// named just "Score_" does not.
bool is_score(const std::string& name) {
    for (const char* p : kScorePrefixes) {
        const std::string prefix(p);
        if (name.size() > prefix.size() && same_name(name.substr(0, prefix.size()), prefix))
            return true;
    }
    return false;
}

// The channels with data on the group line, for a message naming a channel that is not there.
std::string channel_list(const std::vector<std::string>& header) {
    std::string s;
    // The last header column is left out because it holds the fit status, not a channel. Writing
    // the test as k + 1 < size also keeps an empty header from wrapping the unsigned size around.
    for (size_t k = 0; k + 1 < header.size(); ++k) s += (k ? ", " : "") + header[k];
    return s;
}

// Checks a key channel and reads it on `line` in its own type, as many rows as the list has.
Vec read_key(h_ap ap, h_db db, DB_SYMB line, const RankKey& key, int32_t rows,
             const std::vector<std::string>& header) {
    const DB_SYMB c = hFindSymb_DB(db, key.channel.c_str(), DB_SYMB_CHAN);
    if (c == NULLSYMB)
        throw InputError("--rank " + fit::shown(key.channel) +
                         ": the target database has no "
                         "channel of that name (its channels: " +
                         channel_list(header) + ")");
    int32_t width = 1;
    sGetInfoSymb_DB(db, c, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
    if (width > 1)
        throw InputError("--rank " + key.channel + ": an array channel (" + std::to_string(width) +
                         " values a row) cannot rank targets");
    // The error count before the read lets errors_since quote only what this read registered.
    const int16_t keep = sNumErrors_AP(ap);
    // The vector takes the channel's own type, so texts are compared as texts and numbers by
    // value; a fixed type would change the order.
    Vec v = fit::make_vec(sChanType_DB(db, c));
    if (sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_INFINITY) ||
        sReadData_DB(db, line, c, v.get(), nullptr, nullptr))
        throw std::runtime_error("channel " + key.channel +
                                 " cannot be read: " + fit::errors_since(ap, keep));
    sUnLockSymb_DB(db, c);
    SetLn_VV(v.get(), rows);  // a shorter channel counts as dummies past its end
    return v;
}

// The rows in the order of the keys (the host's stable sort), or in target order without keys.
std::vector<int32_t> rank_order(h_ap ap, h_db db, DB_SYMB line, const std::vector<RankKey>& keys,
                                int32_t rows, const std::vector<std::string>& header) {
    // Starts as the target order 0, 1, 2, ..., which is the answer as it stands when there are no
    // keys or no rows.
    std::vector<int32_t> order(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i) order[static_cast<size_t>(i)] = i;
    if (keys.empty() || rows == 0) return order;
    // Owns the key vectors until the sort below has run, since the sort calls only get raw
    // handles.
    std::vector<Vec> v;
    // One slot per key: read_dig_list refuses more than kMostRankKeys before calling, and the loop
    // below relies on that. The default case of the switch therefore means exactly four keys.
    int16_t o[kMostRankKeys] = {};
    for (size_t k = 0; k < keys.size(); ++k) {
        v.push_back(read_key(ap, db, line, keys[k], rows, header));
        o[k] = keys[k].descending ? VV_SORT_DESCENDING : VV_SORT_ASCENDING;
    }
    Vec index = fit::make_vec(GS_LONG);
    int16_t failed = 1;
    switch (keys.size()) {
    case 1: failed = sSortIndex1_VV(v[0].get(), index.get(), o[0]); break;
    case 2: failed = sSortIndex2_VV(v[0].get(), v[1].get(), index.get(), o[0], o[1]); break;
    case 3:
        failed = sSortIndex3_VV(v[0].get(), v[1].get(), v[2].get(), index.get(), o[0], o[1], o[2]);
        break;
    default:
        failed = sSortIndex4_VV(v[0].get(), v[1].get(), v[2].get(), v[3].get(), index.get(), o[0],
                                o[1], o[2], o[3]);
    }
    if (failed || Len_VV(index.get()) != rows)
        throw std::runtime_error("the targets cannot be ranked (the host's sort failed)");
    // Entry i of the index is the row that takes place i. With values 5, 9, 7 sorted descending
    // the index is 1, 2, 0, so row 1 comes first.
    for (int32_t i = 0; i < rows; ++i)
        order[static_cast<size_t>(i)] = static_cast<int32_t>(dGetE_VV(index.get(), i));
    return order;
}

std::string setting(h_db db, const char* key) {
    char b[grid::kCrsBytes] = "";
    sGetRegSymbSetting_DB(db, NULLSYMB, key, b, sizeof b);
    return std::string(fit::trim(b));
}

// The CRS of the list: --crs, else the target database's, else its site database's.
void find_crs(h_ap ap, h_db db, const Options& o, DigList& list) {
    const std::string recorded = setting(db, grid::kCrsSetting);
    // An explicit --crs wins over the recorded one. The warning below compares the two as plain
    // text, so two spellings of the same system also give it.
    list.crs = o.crs.empty() ? recorded : o.crs;
    list.crs_origin = o.crs.empty() ? "the target database" : "--crs";
    if (!o.crs.empty() && !recorded.empty() && recorded != o.crs)
        list.warnings.push_back("--crs " + o.crs + " is used in place of the CRS " + recorded +
                                " that the target database records");
    const std::string site = setting(db, "SITEVDB");
    // The site database is opened only when neither --crs nor the target database gives a CRS. If
    // it cannot be opened, or records none, the CRS stays empty and the last line of this function
    // clears the origin set here.
    if (list.crs.empty() && !site.empty()) {
        const int16_t keep = sNumErrors_AP(ap);
        Db s(hOpen_DB(ap, site.c_str(), o.names.user.c_str(), o.names.password.c_str(),
                      DB_OPEN_READONLY));
        if (s) list.crs = setting(s.get(), grid::kCrsSetting);
        sClearErrTo_AP(ap, keep);  // a site moved or removed since is no error of the dig list
        list.crs_origin = "the site database " + site;
    }
    if (list.crs.empty()) list.crs_origin.clear();
}

// Column names in the order of the list, those the target database has.
std::vector<std::string> column_names(const fit::DigList& all, const Options& o, bool crs) {
    const auto& h = all.header;
    // The first two places are fixed: read_dig_list writes the rank to values[0], and the GeoJSON
    // and KML writers take the identifier from values[1].
    std::vector<std::string> names = {"Rank", o.names.id_channel, "Status", "Fit_X", "Fit_Y"};
    if (crs) names.insert(names.end(), {"Longitude", "Latitude", "Position"});
    auto add = [&](const std::string& n) {
        const auto c = column_of(h, n);
        // Adds a column once, in the header's spelling, and only if the table has it; the last
        // header column is refused because "Status" already shows it. With --rank fit_coh nothing
        // is added when Fit_Coh is already listed.
        if (!column_of(names, n) && c && *c + 1 < h.size()) names.push_back(h[*c]);
    };
    for (const char* n :
         {"Fit_Depth", "Fit_Size", "Fit_Coh", "Fit_chi2", "Fit_Error", "Fit_Iterations"})
        add(n);
    // Rank channels go before the classifier channels, so a classifier channel used as a key
    // appears here and is not repeated below.
    for (const RankKey& k : o.rank) add(k.channel);
    for (const std::string& n : h)
        if (is_score(n)) add(n);
    add(h[0]);
    add(h[1]);
    add("Comments");
    add("Comments_2");
    return names;
}

// Whether a column holds numbers: the list's own columns by their kind, a channel by its type; a
// fit's channel the database lacks is shown as dummies, numbers that are missing.
bool numeric_column(h_db db, const std::string& name) {
    // These two are texts made for the list, so they are settled before the lookup, which would
    // otherwise take a missing channel for a number.
    if (name == "Status" || name == "Position") return false;
    const DB_SYMB c = hFindSymb_DB(db, name.c_str(), DB_SYMB_CHAN);
    return c == NULLSYMB || sChanType_DB(db, c) >= 0;
}

std::string degrees(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.8f", v);
    return b;
}

// Places `t` at its fitted position, or at its pick when it was not fitted, and fills the
// position's columns.
void locate(Target& t, const std::vector<std::string>& row, const fit::DigList& all,
            const grid::LonLatTransform* to_lonlat, std::vector<std::string>& values,
            const std::vector<std::string>& names, std::vector<std::string>& warnings) {
    // A fitted row needs Fit_X and Fit_Y in the header, as the lookups are dereferenced unchecked.
    // For the others, columns 0 and 1 of the table are the picked X and Y.
    const size_t xc = t.fitted ? *column_of(all.header, "Fit_X") : 0;
    const size_t yc = t.fitted ? *column_of(all.header, "Fit_Y") : 1;
    double x = 0, y = 0;
    // Both coordinates must parse as numbers; a dummy in either leaves the target without a
    // position.
    t.located = fit::parse_number(row[xc], x) && fit::parse_number(row[yc], y);
    // Without a CRS the list has no Longitude, Latitude or Position column, so the lookups at the
    // end must not be reached.
    if (!to_lonlat) return;
    std::string lon = "*", lat = "*", position = "none";
    if (t.located) {
        // A point that cannot be transformed costs only its own position: the failure is caught
        // per target, and the list goes on with a warning.
        try {
            const grid::LonLat p = (*to_lonlat)(x, y);
            t.lon = p.lon;
            t.lat = p.lat;
            lon = degrees(p.lon);
            lat = degrees(p.lat);
            position = t.fitted ? "fitted" : "picked";
        } catch (const std::exception& e) {
            t.located = false;
            position = "outside the CRS";
            warnings.push_back(e.what());
        }
    }
    // These lookups always succeed, because column_names adds the three columns exactly when a
    // transform exists.
    values[*column_of(names, "Longitude")] = lon;
    values[*column_of(names, "Latitude")] = lat;
    values[*column_of(names, "Position")] = position;
}

}  // namespace

RankKey parse_rank_key(const std::string& text) {
    RankKey k{text, false};
    // The last colon splits the text, so "A:B:desc" is channel "A:B", descending. Whatever follows
    // that colon must be an order: "A:B" and "A:" are both refused.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string order = text.substr(colon + 1);
        if (same_name(order, "desc") || same_name(order, "asc")) {
            k.channel = text.substr(0, colon);
            k.descending = same_name(order, "desc");
        } else {
            throw InputError("--rank " + fit::shown(text) +
                             ": the order after \":\" is asc or "
                             "desc, not \"" +
                             fit::shown(order) + "\"");
        }
    }
    // Catches an empty text as well as ":desc", which leaves nothing before the colon.
    if (fit::trim(k.channel).empty())
        throw InputError("--rank " + fit::shown(text) + ": no channel is named");
    return k;
}

DigList read_dig_list(h_ap ap, const Options& o) {
    if (o.rank.size() > kMostRankKeys)
        throw InputError(std::to_string(o.rank.size()) + " --rank channels: at most " +
                         std::to_string(kMostRankKeys) +
                         " rank the targets (as the desktop's prioritisation)");
    const fit::TargetListPlan& n = o.names;
    // The table comes as texts, while the rank keys are read again from the database in their own
    // types. Both count rows from 0 on the same group line, and that joins them.
    const fit::DigList all = fit::read_dig_list(ap, n);
    const int16_t keep = sNumErrors_AP(ap);
    Db db(
        hOpen_DB(ap, n.target_file.c_str(), n.user.c_str(), n.password.c_str(), DB_OPEN_READONLY));
    if (!db) throw std::runtime_error(fit::errors_since(ap, keep));
    const DB_SYMB line = hFindSymb_DB(db.get(), n.group.c_str(), DB_SYMB_LINE);
    const auto rows = static_cast<int32_t>(all.rows.size());
    const std::vector<int32_t> order = rank_order(ap, db.get(), line, o.rank, rows, all.header);

    DigList list;
    list.file = n.target_file;
    find_crs(ap, db.get(), o, list);
    // Built once for all targets; left empty, it means a list without longitudes and latitudes.
    std::optional<grid::LonLatTransform> to_lonlat;
    if (!list.crs.empty()) {
        try {
            to_lonlat.emplace(list.crs);
        } catch (const std::exception& e) {
            throw InputError("the CRS of " + list.crs_origin + ": " + e.what());
        }
    }
    const std::vector<std::string> names = column_names(all, o, to_lonlat.has_value());
    for (const std::string& name : names) {
        // Columns are pushed in step with names, so index k means the same column in names,
        // list.columns and each target's values.
        list.columns.push_back({name, numeric_column(db.get(), name)});
        if (is_score(name)) list.scores.push_back(name);
    }
    std::vector<Target> others;
    // Ranks count fitted targets only. With order 2, 0, 1 and row 0 not fitted, row 2 gets rank 1,
    // row 1 gets rank 2, and row 0 goes last with rank 0.
    for (int32_t r : order) {
        const std::vector<std::string>& row = all.rows[static_cast<size_t>(r)];
        Target t;
        t.row = static_cast<size_t>(r);
        t.fitted = row.back() == "fitted";
        t.values.resize(names.size());
        for (size_t k = 0; k < names.size(); ++k) {
            // Status is taken from the last column by position, not by name. Columns the table
            // lacks, such as Longitude, stay empty here until locate fills them.
            const auto c = names[k] == "Status" ? std::optional<size_t>(row.size() - 1)
                                                : column_of(all.header, names[k]);
            if (c) t.values[k] = row[*c];
        }
        if (t.fitted) {
            t.rank = static_cast<int64_t>(++list.fitted);
            t.values[0] = std::to_string(t.rank);
        }
        locate(t, row, all, to_lonlat ? &*to_lonlat : nullptr, t.values, names, list.warnings);
        (t.fitted ? list.targets : others).push_back(std::move(t));
    }
    // Appending the others last keeps the first list.fitted entries exactly the fitted ones, the
    // split by which write_kml makes its two folders.
    for (Target& t : others) list.targets.push_back(std::move(t));
    return list;
}

}  // namespace vexo::dig

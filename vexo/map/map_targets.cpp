/*
 * Gathers labelled positions from a database in three stages: it chooses the lines, looks up the
 * channels once for the whole database, then reads each line and merges its channels row by row. A
 * missing channel or a failed lock or read gives an empty list, so each row index is checked
 * against the length of the list it is used on.
 */
#include "vexo/map/map_targets.h"

#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vexo::map {
namespace {

struct VvCloser {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};

std::vector<double> read_doubles(h_db db, DB_SYMB line, DB_SYMB chan) {
    std::vector<double> out;
    if (chan == NULLSYMB) return out;
    std::unique_ptr<vexo_vv_, VvCloser> vv(hCreat_VV(GS_DOUBLE, 0));
    // A failed lock returns before anything is held; after a successful one, the unlock below
    // follows whether or not the read worked.
    if (sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return out;
    if (sReadData_DB(db, line, chan, vv.get(), nullptr, nullptr) == 0)
        for (int32_t i = 0; i < Len_VV(vv.get()); ++i) out.push_back(dGetE_VV(vv.get(), i));
    sUnLockSymb_DB(db, chan);
    return out;
}

std::vector<std::string> read_texts(h_db db, DB_SYMB line, DB_SYMB chan) {
    std::vector<std::string> out;
    if (chan == NULLSYMB) return out;
    // The sign of the type tells numbers from text: a negative type is a text channel, and its
    // magnitude is the bytes per element.
    if (sChanType_DB(db, chan) >= 0) {
        for (double v : read_doubles(db, line, chan)) {
            char buf[64] = "";
            // A missing number becomes an empty text instead of being dropped, so texts stay
            // aligned with their rows. The format writes 12 as "12", without trailing zeros.
            if (std::isfinite(v) && v != GS_R8DM) std::snprintf(buf, sizeof buf, "%.10g", v);
            out.emplace_back(buf);
        }
        return out;
    }
    const int32_t bytes = -sChanType_DB(db, chan);
    std::unique_ptr<vexo_vv_, VvCloser> vv(hCreat_VV(-bytes, 0));
    if (sLockSymb_DB(db, chan, DB_LOCK_READONLY, DB_WAIT_INFINITY) != 0) return out;
    if (sReadData_DB(db, line, chan, vv.get(), nullptr, nullptr) == 0) {
        // One zeroed byte beyond the element size ends a text that fills all its bytes.
        std::vector<char> buf(static_cast<size_t>(bytes) + 1, '\0');
        for (int32_t i = 0; i < Len_VV(vv.get()); ++i) {
            GetE_VV(vv.get(), i, buf.data());
            out.emplace_back(buf.data());
        }
    }
    sUnLockSymb_DB(db, chan);
    return out;
}

bool defined(double v) { return std::isfinite(v) && v != GS_R8DM; }

}  // namespace

std::vector<MapTarget> target_positions(h_db db, const std::string& group,
                                        const std::string& id_channel) {
    h_db d = db;
    std::unique_ptr<vexo_vv_, VvCloser> list(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    sListSymb_DB(d, list.get(), DB_SYMB_LINE);
    std::vector<DB_SYMB> groups, selected;
    for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
        DB_SYMB_LST e;
        GetE_VV(list.get(), i, &e);
        char cls[64] = {};
        sGetInfoSymb_DB(d, e.symb, DB_INFO_LINE_CLASS, -64, cls);
        if (upper_ascii(cls) == "TARGETS") groups.push_back(e.symb);
        if (sIsLineSelected_DB(d, e.symb)) selected.push_back(e.symb);
    }
    if (groups.empty()) groups = selected;
    // A named line overrides both lists. They are cleared first, so an unknown name does not fall
    // back to the selected lines.
    if (!group.empty()) {
        groups.clear();
        const DB_SYMB g = hFindSymb_DB(d, group.c_str(), DB_SYMB_LINE);
        if (g != NULLSYMB) groups.push_back(g);
    }
    auto chan = [&](const char* name) { return hFindSymb_DB(d, name, DB_SYMB_CHAN); };
    const DB_SYMB fx = chan("Fit_X"), fy = chan("Fit_Y"),
                  id = chan(id_channel.empty() ? "Target_ID" : id_channel.c_str()),
                  mask = chan("Mask");
    // The current X and Y channels of the database come before channels that merely bear those
    // names.
    const DB_SYMB cx = hGetXYZChan_DB(d, 0) != NULLSYMB ? hGetXYZChan_DB(d, 0) : chan("X");
    const DB_SYMB cy = hGetXYZChan_DB(d, 1) != NULLSYMB ? hGetXYZChan_DB(d, 1) : chan("Y");
    // Half a pair does not count: Fit_X without Fit_Y still needs both X and Y.
    if ((fx == NULLSYMB || fy == NULLSYMB) && (cx == NULLSYMB || cy == NULLSYMB))
        throw std::runtime_error(std::string(szGetName_DB(d, 0)) +
                                 ": a target database needs Fit_X and Fit_Y or X and Y channels");
    std::vector<map::MapTarget> out;
    for (DB_SYMB line : groups) {
        const auto x = read_doubles(d, line, cx), y = read_doubles(d, line, cy);
        const auto px = read_doubles(d, line, fx), py = read_doubles(d, line, fy);
        const auto m = read_doubles(d, line, mask);
        const auto ids = read_texts(d, line, id);
        // The longer list sets the row count: with 5 X readings and 3 fitted ones, the last two
        // rows can still use X and Y.
        const size_t n = std::max(x.size(), px.size());
        for (size_t i = 0; i < n; ++i) {
            // A row is dropped only by a defined mask value; a missing one keeps it.
            if (i < m.size() && defined(m[i]) && m[i] <= 0) continue;
            map::MapTarget t;
            if (i < px.size() && i < py.size() && defined(px[i]) && defined(py[i]))
                t = {px[i], py[i], ""};
            else if (i < x.size() && i < y.size() && defined(x[i]) && defined(y[i]))
                t = {x[i], y[i], ""};
            else
                continue;
            // Without an identifier for the row, the label is its number in the line, counted from
            // 1 and including skipped rows.
            t.label = i < ids.size() ? trim_blanks(ids[i]) : std::to_string(i + 1);
            out.push_back(t);
        }
    }
    return out;
}

}  // namespace vexo::map

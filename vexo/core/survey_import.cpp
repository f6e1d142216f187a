// Import of a read survey into a new database and export of one line to CSV, over the public
// database calls (what a host script could do, done once here for the command line).
#include "host/ap.h"
#include "host/db.h"
#include "host/va.h"
#include "host/vv.h"
#include "vexo/core/crs.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/database_files.h"
#include "vexo/core/element.h"
#include "vexo/core/survey_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace vexo::survey {
namespace {

// The registered errors of `ap` since `from`, as one text.
std::string errors_since(h_ap ap, int16_t from) {
    // Errors registered before `from` stay out, so the caller takes sNumErrors_AP first and passes
    // that count. An entry whose text cannot be fetched is skipped, and with none left a general
    // phrase stands in.
    std::string all;
    char buf[2048];
    for (int16_t i = from; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) all += (all.empty() ? "" : "; ") + std::string(buf);
    return all.empty() ? "a host call failed" : all;
}

// Vec and Db own host handles, so a fail that throws in the middle of a function still destroys
// the vectors and closes the database.
struct VecDeleter {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vec = std::unique_ptr<vexo_vv_, VecDeleter>;
struct DbCloser {
    void operator()(vexo_db_* d) const { Destr_DB(d); }
};
using Db = std::unique_ptr<vexo_db_, DbCloser>;

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// Refuses an output that would destroy what the import needs or what another program uses.
void check_target(const std::string& file, const std::string& source, const ImportOptions& o) {
    // Tested before the replace option is looked at, because --replace must not allow the source
    // itself to be overwritten.
    if (db::same_file(file, source))
        throw std::runtime_error(
            file + " is the survey file being imported; choose another database name");
    if (exists(file) && !o.replace)
        throw std::runtime_error(file + " exists already (use --replace to replace it)");
    // These side files belong to the database now under that name. Replacing the main file alone
    // would part them from it and leave them beside the new one.
    if (o.replace && (exists(file + "-wal") || exists(file + "-shm") || exists(file + "-journal")))
        throw std::runtime_error(
            file +
            " is open in another program, or one was stopped while writing it (its -journal, -wal "
            "or -shm file exists); close it, or open it once (vexo db info) to finish the stopped "
            "change, then import again");
}

// The channel of each --units entry, checked before anything is written.
std::vector<std::pair<size_t, std::string>> units_of(const Survey& s, const ImportOptions& o) {
    // Pairs of channel index and units. The index counts in s.channels, and fill builds its symbol
    // list in the same order, so it finds the symbol there too.
    std::vector<std::pair<size_t, std::string>> out;
    for (const auto& entry : o.units) {
        const std::string &name = entry.first, &units = entry.second;
        auto it = std::find_if(s.channels.begin(), s.channels.end(),
                               [&](const Channel& ch) { return data::iequals(ch.name, name); });
        if (it == s.channels.end()) {
            std::string all;
            for (const Channel& ch : s.channels) all += (all.empty() ? "" : ", ") + ch.name;
            throw std::runtime_error("units for \"" + name +
                                     "\": the survey has no such channel (its channels: " + all +
                                     ")");
        }
        std::string why;
        // The size is in bytes, so a multi-byte character uses up several of the 63. Taking
        // unsigned char keeps bytes from 0x80 up clear of the < 0x20 test, which would catch them
        // as negative char values.
        if (units.empty() || units.size() > 63 ||
            std::any_of(units.begin(), units.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            throw std::runtime_error("units \"" + units + "\" of channel " + name +
                                     ": units are 1 to 63 bytes without control characters");
        out.emplace_back(static_cast<size_t>(it - s.channels.begin()), units);
    }
    return out;
}

// Writes the series of line `l` for every channel.
void write_line(h_db db, const Survey& s, const Line& l, const std::vector<DB_SYMB>& chans,
                h_vv num, const std::function<void(const std::string&)>& fail) {
    // fill keeps the default line when the survey has an L0, so the name may already be there;
    // DB_NEW_EXISTING allows for that, whereas channels are created with DB_NEW_FAIL. `fail` must
    // throw: the code after it goes on as if the call had succeeded.
    DB_SYMB line = hNewSymb_DB(db, l.name.c_str(), DB_SYMB_LINE, DB_NEW_EXISTING, DB_LINE_NORMAL);
    if (line == NULLSYMB) fail("creating line " + l.name);
    for (size_t c = 0; c < s.channels.size(); ++c) {
        const Channel& ch = s.channels[c];
        h_vv v;
        Vec text;
        if (ch.text) {
            // A text type is the negated byte width, so 16-byte text has type -16. The vector is
            // made anew for each text channel because the width can differ, while numeric channels
            // share `num`.
            text.reset(hCreat_VV(-ch.text_bytes, static_cast<int32_t>(l.rows)));
            if (!text) fail("allocating");
            h_vvv it = hCreat_VVV(text.get());
            for (size_t r = 0; r < l.rows; ++r)
                data::from_text(-ch.text_bytes, pPoint_VVV(it, static_cast<int32_t>(r)),
                                l.texts[c][r]);
            Destr_VVV(it);
            v = text.get();
        } else {
            // Resized before the pointer is taken, since a resize may move the elements. The
            // length comes from the stored values, not from l.rows, and an empty series has no
            // element 0 to point at.
            SetLn_VV(num, static_cast<int32_t>(l.values[c].size()));
            h_vvv it = hCreat_VVV(num);
            if (!l.values[c].empty())
                std::memcpy(pPoint_VVV(it, 0), l.values[c].data(),
                            l.values[c].size() * sizeof(double));
            Destr_VVV(it);
            v = num;
        }
        if (sWriteData_DB(db, line, chans[c], v, 0.0, 1.0))
            fail("writing " + ch.name + " of line " + l.name);
    }
}

// Fills the new database `tmp` with the survey and commits it.
void fill(h_ap ap, const Survey& s, const std::string& tmp, const std::string& file,
          const std::string& source, const ImportOptions& o,
          const std::vector<std::pair<size_t, std::string>>& units,
          const std::function<void(const std::string&)>& fail) {
    // The database closes when this object goes out of scope, so it is closed by the time
    // import_survey checks the file and puts it in place.
    Db db(hOpen_DB(ap, tmp.c_str(), o.user.c_str(), o.password.c_str(), DB_OPEN_READWRITE));
    if (!db) fail("opening " + tmp);
    // The default first line stays only when the survey has a line of that name.
    DB_SYMB l0 = hFindSymb_DB(db.get(), "L0", DB_SYMB_LINE);
    bool keep_l0 = std::any_of(s.lines.begin(), s.lines.end(),
                               [](const Line& l) { return data::iequals(l.name, "L0"); });
    // Without this a survey lacking L0 would come out with an extra empty line.
    if (l0 != NULLSYMB && !keep_l0 && sDelSymb_DB(db.get(), l0)) fail("preparing " + file);
    std::vector<DB_SYMB> chans;
    for (const Channel& ch : s.channels) {
        int32_t type = ch.text ? -ch.text_bytes : GS_DOUBLE;
        DB_SYMB c =
            hNewSymbEx_DB(db.get(), ch.name.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, type, ch.width, -1);
        if (c == NULLSYMB || sLockSymb_DB(db.get(), c, DB_LOCK_READWRITE, DB_WAIT_NONE))
            fail("creating channel " + ch.name);
        // chans[i] belongs to s.channels[i]; the units below and write_line both index the two
        // lists with one number.
        chans.push_back(c);
    }
    for (const auto& [c, text] : units)
        if (sSetRegSymbSetting_DB(db.get(), chans[c], "UNITS", text.c_str()))
            fail("setting the units of " + s.channels[c].name);
    Vec num(hCreat_VV(GS_DOUBLE, 0));
    if (!num) fail("allocating");
    for (const Line& l : s.lines) write_line(db.get(), s, l, chans, num.get(), fail);
    if (s.x >= 0 && sSetXYZChan_DB(db.get(), 0, s.channels[static_cast<size_t>(s.x)].name.c_str()))
        fail("setting X");
    if (s.y >= 0 && sSetXYZChan_DB(db.get(), 1, s.channels[static_cast<size_t>(s.y)].name.c_str()))
        fail("setting Y");
    if (!o.crs.empty() && sSetRegSymbSetting_DB(db.get(), NULLSYMB, grid::kCrsSetting, o.crs.c_str()))
        fail("recording the CRS");
    // The || chain stops at the first failure, so the commit runs only after both comments are in.
    if (sAddTimeComment_DB(db.get(), "Imported on", 0) ||
        sAddComment_DB(db.get(), "Imported from", source.c_str(), 1) || sCommit_DB(db.get()))
        fail("committing " + file);
}

}  // namespace

void import_survey(h_ap ap, const Survey& s, const std::string& file, const std::string& source,
                   const ImportOptions& options) {
    // A copy, because check_crs returns the form of the CRS that is to be recorded. The checks up
    // to units_of come before the first file is touched, so a refused import leaves the disk as it
    // was.
    ImportOptions o = options;
    if (!o.crs.empty()) o.crs = grid::check_crs(o.crs);
    check_target(file, source, o);
    auto units = units_of(s, o);
    db::remove_stale_temporaries(file, "import");
    // The survey is built under a temporary name, so readers of `file` see either the old database
    // or the finished one. link and rename work within one file system, so this name has to be on
    // the same one as `file`.
    std::string tmp = db::temporary_name(file, "import");
    int16_t mark = sNumErrors_AP(ap);
    auto fail = [&](const std::string& what) -> void {
        db::remove_database_files(tmp);
        throw std::runtime_error(what + ": " + errors_since(ap, mark));
    };
    auto n_lines = static_cast<int32_t>(s.lines.size()), n_chans = static_cast<int32_t>(s.channels.size());
    if (sCreat_DB(ap, tmp.c_str(), n_lines + 10, n_chans + 10, n_lines + n_chans + 20, 10, 0, o.user.c_str(),
                  o.password.c_str(), 65536, 0))
        fail("creating " + file);
    try {
        fill(ap, s, tmp, file, source, o, units, fail);
    } catch (...) {
        // A fail inside fill has already removed the files while the database was open. By now
        // fill has unwound and closed it, so this second removal catches what closing left, and
        // also covers exceptions that did not come from fail.
        db::remove_database_files(tmp);
        throw;
    }
    // Closing moved the log into the file; only the file is renamed, so a log left by a failed
    // write or sync would be lost with it.
    if (!db::fully_written(tmp)) {
        db::remove_database_files(tmp);
        throw std::runtime_error("writing " + file +
                                 ": the database's log could not be written into the file "
                                 "(a write or sync failed); nothing was replaced");
    }
    // Into place: a plain file is never replaced unless asked; then rename replaces it atomically.
    if (o.replace ? !db::rename_durably(tmp, file) : ::link(tmp.c_str(), file.c_str()) != 0) {
        // link refuses an existing name, which catches a file created since check_target. errno is
        // read before the clean-up, whose own calls could change it.
        std::string why = errno == EEXIST ? "it was created meanwhile by someone else" : std::strerror(errno);
        db::remove_database_files(tmp);
        throw std::runtime_error("cannot put the database in place as " + file + ": " + why);
    }
    // After link the file has two names and this drops the temporary one; the data stays under
    // `file`.
    db::remove_database_files(tmp);
}

namespace {

// Quotes text that holds a separator, quote or line break, or that begins or ends with a space,
// which some readers would trim. A quote inside is doubled, so a"b comes out as "a""b"; empty text
// stays bare.
std::string quote_csv(const std::string& t) {
    if (t.find_first_of(",\"\n\r") == std::string::npos &&
        (t.empty() || (t.front() != ' ' && t.back() != ' ')))
        return t;
    std::string q = "\"";
    for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

struct ExportColumn {
    DB_SYMB symb;
    std::string name;
    int32_t type, width;
};

// Symbols of `names` of `kind` (all of that kind, in database order, when `names` is empty).
std::vector<DB_SYMB> symbols(h_db db, const std::string& file,
                             const std::vector<std::string>& names, int16_t kind,
                             const std::function<void(const std::string&)>& fail) {
    std::vector<DB_SYMB> out;
    for (const std::string& n : names) {
        DB_SYMB c = hFindSymb_DB(db, n.c_str(), kind);
        if (c == NULLSYMB)
            throw std::runtime_error(
                file + " has no " + (kind == DB_SYMB_LINE ? "line" : "channel") + " \"" + n + "\"");
        out.push_back(c);
    }
    if (!names.empty()) return out;
    Vec list(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    if (!list || sListSymb_DB(db, list.get(), kind)) fail("listing symbols");
    for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
        DB_SYMB_LST rec;
        GetE_VV(list.get(), i, &rec);
        out.push_back(rec.symb);
    }
    return out;
}

// The columns to write: the wanted channels, or every channel with data on one of `lines`.
std::vector<ExportColumn> export_columns(h_db db, const std::string& file,
                                         const std::vector<DB_SYMB>& lines,
                                         const std::vector<std::string>& wanted,
                                         const std::function<void(const std::string&)>& fail) {
    std::vector<ExportColumn> cols;
    for (DB_SYMB c : symbols(db, file, wanted, DB_SYMB_CHAN, fail)) {
        // Applies only to the unnamed case. A channel asked for by name stays even when it has no
        // data on these lines, and its cells are then dummies.
        if (wanted.empty() && std::none_of(lines.begin(), lines.end(),
                                           [&](DB_SYMB l) { return lGetLength_DB(db, l, c) > 0; }))
            continue;
        ExportColumn col{c, "", sChanType_DB(db, c), 1};
        char name[64];
        sGetSymbName_DB(db, c, name, sizeof name);
        col.name = name;
        sGetInfoSymb_DB(db, c, DB_INFO_ARRAY_WIDTH, GS_LONG, &col.width);
        if (sLockSymb_DB(db, c, DB_LOCK_READONLY, DB_WAIT_INFINITY)) fail("locking " + col.name);
        cols.push_back(col);
    }
    return cols;
}

// A name for the line column that no exported channel has: "Line", else "Line_", "Line__", ...
std::string line_column_name(const std::vector<ExportColumn>& cols) {
    // A channel named LINE, compared without case, turns this into Line_.
    std::string name = "Line";
    while (std::any_of(cols.begin(), cols.end(),
                       [&](const ExportColumn& c) { return data::iequals(c.name, name); }))
        name += '_';
    return name;
}

// The rows of one line: every sample of the longest series; shorter series end in dummies.
size_t write_rows(h_db db, DB_SYMB line, const std::string& line_cell,
                  const std::vector<ExportColumn>& cols, std::ostream& out,
                  const std::function<void(const std::string&)>& fail) {
    std::vector<Vec> data;
    size_t rows = 0;
    for (const ExportColumn& c : cols) {
        data.emplace_back(hCreat_VV(c.type, 0));
        if (!data.back() || sReadData_DB(db, line, c.symb, data.back().get(), nullptr, nullptr))
            fail("reading " + c.name);
        // Length counts elements: 12 values of width 4 make 3 rows. The max guards the division
        // against a width of 0.
        rows =
            std::max(rows, static_cast<size_t>(Len_VV(data.back().get()) / std::max(c.width, 1)));
    }
    std::vector<unsigned char> e;
    for (size_t r = 0; r < rows; ++r) {
        bool first = line_cell.empty();
        if (!first) out << line_cell;
        for (size_t i = 0; i < cols.size(); ++i) {
            const ExportColumn& c = cols[i];
            e.resize(data::element_size(c.type));
            for (int32_t k = 0; k < c.width; ++k) {
                if (!first) out << ',';
                first = false;
                // Elements of a row lie side by side: with width 3, row 2 and k = 1 read element
                // 7. Past the end of a short series GetE_VV reports failure, which gives the dummy
                // text.
                auto at = static_cast<int32_t>(r * static_cast<size_t>(c.width) + static_cast<size_t>(k));
                if (GetE_VV(data[i].get(), at, e.data()) || data::is_dummy(c.type, e.data()))
                    out << GS_DUMMY_TEXT;
                else if (data::is_text(c.type))
                    out << quote_csv(data::to_text(c.type, e.data()));
                else
                    out << data::format_double(data::to_double(c.type, e.data()));
            }
        }
        out << '\n';
    }
    return rows;
}

}  // namespace

// Returns the number of data rows, without the header. The order of steps matters: the columns
// depend on the lines chosen, and the line column's name on the columns.
size_t export_csv(h_ap ap, const std::string& file, const std::string& user,
                  const std::string& password, const std::vector<std::string>& line_names,
                  bool line_column, const std::vector<std::string>& wanted, std::ostream& out) {
    int16_t mark = sNumErrors_AP(ap);
    auto fail = [&](const std::string& what) -> void {
        throw std::runtime_error(what + ": " + errors_since(ap, mark));
    };
    Db db(hOpen_DB(ap, file.c_str(), user.c_str(), password.c_str(), DB_OPEN_READONLY));
    if (!db) fail("opening " + file);
    std::vector<DB_SYMB> lines = symbols(db.get(), file, line_names, DB_SYMB_LINE, fail);
    std::vector<ExportColumn> cols = export_columns(db.get(), file, lines, wanted, fail);
    std::string header = line_column ? quote_csv(line_column_name(cols)) : "";
    // One heading per cell that write_rows puts out: a channel B of width 3 gives B[0], B[1],
    // B[2].
    for (const ExportColumn& c : cols)
        for (int32_t k = 0; k < c.width; ++k)
            header += (header.empty() ? "" : ",") +
                      quote_csv(c.width > 1 ? c.name + "[" + std::to_string(k) + "]" : c.name);
    out << header << '\n';
    size_t rows = 0;
    for (DB_SYMB l : lines) {
        char name[64] = "";
        sGetSymbName_DB(db.get(), l, name, sizeof name);
        rows +=
            write_rows(db.get(), l, line_column ? quote_csv(name) : std::string(), cols, out, fail);
    }
    // A failed stream stays failed and ignores later writes, so one test at the end covers the
    // header and the rows.
    if (!out) throw std::runtime_error("the CSV output cannot be written");
    return rows;
}

void export_csv(h_ap ap, const std::string& file, const std::string& user,
                const std::string& password, const std::string& line,
                const std::vector<std::string>& channels, std::ostream& out) {
    export_csv(ap, file, user, password, std::vector<std::string>{line}, false, channels, out);
}

}  // namespace vexo::survey

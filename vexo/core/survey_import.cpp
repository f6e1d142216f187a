// Import of a read survey into a new database and export of one line to CSV, over the public
// database calls (what a host script could do, done once here for the command line).
#include "host/ap.h"
#include "host/db.h"
#include "host/va.h"
#include "host/vv.h"
#include "vexo/core/element.h"
#include "vexo/core/survey_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexo::survey {
namespace {

// The registered errors of `ap` since `from`, as one text.
std::string errors_since(h_ap ap, int16_t from) {
    std::string all;
    char buf[2048];
    for (int16_t i = from; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) all += (all.empty() ? "" : "; ") + std::string(buf);
    return all.empty() ? "a host call failed" : all;
}

struct VecDeleter {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vec = std::unique_ptr<vexo_vv_, VecDeleter>;
struct DbCloser {
    void operator()(vexo_db_* d) const { Destr_DB(d); }
};
using Db = std::unique_ptr<vexo_db_, DbCloser>;

bool exists(const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

void remove_db_files(const std::string& p) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((p + suffix).c_str());
}

}  // namespace

void import_survey(h_ap ap, const Survey& s, const std::string& file, const std::string& source,
                   const ImportOptions& o) {
    if (exists(file) && !o.replace) throw std::runtime_error(file + " exists already (use --replace to replace it)");
    if (o.replace && (exists(file + "-wal") || exists(file + "-shm")))
        throw std::runtime_error(file + " is open in another program (its -wal or -shm file exists); close it first");
    std::string tmp = file + ".import-" + std::to_string(::getpid());
    remove_db_files(tmp);
    int16_t mark = sNumErrors_AP(ap);
    auto fail = [&](const std::string& what) -> void {
        remove_db_files(tmp);
        throw std::runtime_error(what + ": " + errors_since(ap, mark));
    };
    auto n_lines = static_cast<int32_t>(s.lines.size()), n_chans = static_cast<int32_t>(s.channels.size());
    if (sCreat_DB(ap, tmp.c_str(), n_lines + 10, n_chans + 10, n_lines + n_chans + 20, 10, 0, o.user.c_str(),
                  o.password.c_str(), 65536, 0))
        fail("creating " + file);
    {
        Db db(hOpen_DB(ap, tmp.c_str(), o.user.c_str(), o.password.c_str(), DB_OPEN_READWRITE));
        if (!db) fail("opening " + tmp);
        // The default first line stays only when the survey has a line of that name.
        DB_SYMB l0 = hFindSymb_DB(db.get(), "L0", DB_SYMB_LINE);
        bool keep_l0 = std::any_of(s.lines.begin(), s.lines.end(), [](const Line& l) { return data::iequals(l.name, "L0"); });
        if (l0 != NULLSYMB && !keep_l0 && sDelSymb_DB(db.get(), l0)) fail("preparing " + file);
        std::vector<DB_SYMB> chans;
        for (const Channel& ch : s.channels) {
            int32_t type = ch.text ? -ch.text_bytes : GS_DOUBLE;
            DB_SYMB c = hNewSymbEx_DB(db.get(), ch.name.c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, type, ch.width, -1);
            if (c == NULLSYMB || sLockSymb_DB(db.get(), c, DB_LOCK_READWRITE, DB_WAIT_NONE))
                fail("creating channel " + ch.name);
            chans.push_back(c);
        }
        Vec num(hCreat_VV(GS_DOUBLE, 0));
        if (!num) fail("allocating");
        for (const Line& l : s.lines) {
            DB_SYMB line = hNewSymb_DB(db.get(), l.name.c_str(), DB_SYMB_LINE, DB_NEW_EXISTING, DB_LINE_NORMAL);
            if (line == NULLSYMB) fail("creating line " + l.name);
            for (size_t c = 0; c < s.channels.size(); ++c) {
                const Channel& ch = s.channels[c];
                h_vv v;
                Vec text;
                if (ch.text) {
                    text.reset(hCreat_VV(-ch.text_bytes, static_cast<int32_t>(l.rows)));
                    if (!text) fail("allocating");
                    h_vvv it = hCreat_VVV(text.get());
                    for (size_t r = 0; r < l.rows; ++r)
                        data::from_text(-ch.text_bytes, pPoint_VVV(it, static_cast<int32_t>(r)), l.texts[c][r]);
                    Destr_VVV(it);
                    v = text.get();
                } else {
                    SetLn_VV(num.get(), static_cast<int32_t>(l.values[c].size()));
                    h_vvv it = hCreat_VVV(num.get());
                    if (!l.values[c].empty())
                        std::memcpy(pPoint_VVV(it, 0), l.values[c].data(), l.values[c].size() * sizeof(double));
                    Destr_VVV(it);
                    v = num.get();
                }
                if (sWriteData_DB(db.get(), line, chans[c], v, 0.0, 1.0))
                    fail("writing " + ch.name + " of line " + l.name);
            }
        }
        if (s.x >= 0 && sSetXYZChan_DB(db.get(), 0, s.channels[static_cast<size_t>(s.x)].name.c_str())) fail("setting X");
        if (s.y >= 0 && sSetXYZChan_DB(db.get(), 1, s.channels[static_cast<size_t>(s.y)].name.c_str())) fail("setting Y");
        if (sAddTimeComment_DB(db.get(), "Imported on", 0) || sAddComment_DB(db.get(), "Imported from", source.c_str(), 1) ||
            sCommit_DB(db.get()))
            fail("committing " + file);
    }
    // Into place: a plain file is never replaced unless asked; then rename replaces it atomically.
    if (o.replace ? std::rename(tmp.c_str(), file.c_str()) != 0 : ::link(tmp.c_str(), file.c_str()) != 0) {
        std::string why = errno == EEXIST ? "it was created meanwhile by someone else" : std::strerror(errno);
        remove_db_files(tmp);
        throw std::runtime_error("cannot put the database in place as " + file + ": " + why);
    }
    remove_db_files(tmp);
}

void export_csv(h_ap ap, const std::string& file, const std::string& user, const std::string& password,
                const std::string& line_name, const std::vector<std::string>& wanted, std::ostream& out) {
    int16_t mark = sNumErrors_AP(ap);
    auto fail = [&](const std::string& what) -> void {
        throw std::runtime_error(what + ": " + errors_since(ap, mark));
    };
    Db db(hOpen_DB(ap, file.c_str(), user.c_str(), password.c_str(), DB_OPEN_READONLY));
    if (!db) fail("opening " + file);
    DB_SYMB line = hFindSymb_DB(db.get(), line_name.c_str(), DB_SYMB_LINE);
    if (line == NULLSYMB) throw std::runtime_error(file + " has no line \"" + line_name + "\"");
    std::vector<DB_SYMB> chans;
    if (wanted.empty()) {
        Vec list(hCreat_VV(DB_SYMB_LST_TYPE, 0));
        if (!list || sListSymb_DB(db.get(), list.get(), DB_SYMB_CHAN)) fail("listing channels");
        for (int32_t i = 0; i < Len_VV(list.get()); ++i) {
            DB_SYMB_LST rec;
            GetE_VV(list.get(), i, &rec);
            if (lGetLength_DB(db.get(), line, rec.symb) > 0) chans.push_back(rec.symb);
        }
    } else {
        for (const std::string& n : wanted) {
            DB_SYMB c = hFindSymb_DB(db.get(), n.c_str(), DB_SYMB_CHAN);
            if (c == NULLSYMB) throw std::runtime_error(file + " has no channel \"" + n + "\"");
            chans.push_back(c);
        }
    }
    struct Col {
        std::string name;
        int32_t type, width;
        Vec data;
    };
    std::vector<Col> cols;
    size_t rows = 0;
    for (DB_SYMB c : chans) {
        Col col;
        char name[64];
        sGetSymbName_DB(db.get(), c, name, sizeof name);
        col.name = name;
        col.type = sChanType_DB(db.get(), c);
        sGetInfoSymb_DB(db.get(), c, DB_INFO_ARRAY_WIDTH, GS_LONG, &col.width);
        col.data.reset(hCreat_VV(col.type, 0));
        if (!col.data || sLockSymb_DB(db.get(), c, DB_LOCK_READONLY, DB_WAIT_INFINITY) ||
            sReadData_DB(db.get(), line, c, col.data.get(), nullptr, nullptr))
            fail("reading " + col.name);
        rows = std::max(rows, static_cast<size_t>(Len_VV(col.data.get()) / std::max(col.width, 1)));
        cols.push_back(std::move(col));
    }
    auto quote = [](const std::string& t) {
        if (t.find_first_of(",\"\n\r") == std::string::npos && (t.empty() || (t.front() != ' ' && t.back() != ' ')))
            return t;
        std::string q = "\"";
        for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return q + "\"";
    };
    for (size_t i = 0; i < cols.size(); ++i) {
        for (int32_t k = 0; k < cols[i].width; ++k) {
            if (i || k) out << ',';
            out << quote(cols[i].width > 1 ? cols[i].name + "[" + std::to_string(k) + "]" : cols[i].name);
        }
    }
    out << '\n';
    std::vector<unsigned char> e(4096);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t i = 0; i < cols.size(); ++i) {
            const Col& c = cols[i];
            for (int32_t k = 0; k < c.width; ++k) {
                if (i || k) out << ',';
                auto at = static_cast<int32_t>(r * static_cast<size_t>(c.width) + static_cast<size_t>(k));
                if (GetE_VV(c.data.get(), at, e.data()) || data::is_dummy(c.type, e.data())) {
                    out << GS_DUMMY_TEXT;
                } else if (data::is_text(c.type)) {
                    out << quote(data::to_text(c.type, e.data()));
                } else {
                    out << data::format_double(data::to_double(c.type, e.data()));
                }
            }
        }
        out << '\n';
    }
    if (!out) throw std::runtime_error("the CSV output cannot be written");
}

}  // namespace vexo::survey

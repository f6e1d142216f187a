// Survey data on the command line: vexo import, vexo export, vexo db info, vexo db dump.
//
// The database access user is "SUPER" unless --user says otherwise; the password is taken from
// the environment variable VEXO_DB_PASSWORD (empty when unset), never from the command line,
// where other users of the machine could read it.
#include "host/ap.h"
#include "host/db.h"
#include "host/st.h"
#include "host/vv.h"
#include "vexo/app/commands.h"
#include "vexo/core/survey_text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

struct ApCloser {
    void operator()(vexo_ap_* a) const { DestrEx_AP(a); }
};
struct DbCloser {
    void operator()(vexo_db_* d) const { Destr_DB(d); }
};
struct VecCloser {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vec = std::unique_ptr<vexo_vv_, VecCloser>;

std::string password() {
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    return p ? p : "";
}

// Prints every registered error of the application to stderr.
void print_errors(h_ap ap) {
    char buf[2048];
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0) std::fprintf(stderr, "vexo: %s\n", buf);
}

// A bar on stderr for long reads, only when stderr is a terminal.
class ProgressBar {
public:
    ProgressBar(uint64_t total, const std::string& label)
        : total_(total), label_(label), on_(total >= (8u << 20) && ::isatty(2)) {}
    ~ProgressBar() {
        if (on_ && drawn_) std::fprintf(stderr, "\n");
    }
    void update(uint64_t done) {
        if (!on_ || total_ == 0) return;
        int pct = static_cast<int>(std::min<uint64_t>(100, done * 100 / total_));
        if (pct == last_) return;
        last_ = pct;
        drawn_ = true;
        int fill = pct * 40 / 100;
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(static_cast<size_t>(fill), '#').c_str(),
                     std::string(static_cast<size_t>(40 - fill), ' ').c_str(), pct);
        std::fflush(stderr);
    }

private:
    uint64_t total_;
    std::string label_;
    bool on_, drawn_ = false;
    int last_ = -1;
};

h_db open_db(h_ap ap, const std::string& file, const std::string& user) {
    h_db db = hOpen_DB(ap, file.c_str(), user.c_str(), password().c_str(), DB_OPEN_READONLY);
    if (!db) print_errors(ap);
    return db;
}

std::string type_name(int32_t t) {
    switch (t) {
    case GS_BYTE: return "byte";
    case GS_UBYTE: return "ubyte";
    case GS_USHORT: return "ushort";
    case GS_SHORT: return "short";
    case GS_LONG: case GS_ULONG: return "long";
    case GS_FLOAT: return "float";
    case GS_DOUBLE: return "double";
    default: return "text" + std::to_string(-t);
    }
}

std::vector<DB_SYMB_LST> list(h_db db, int16_t kind) {
    Vec v(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    std::vector<DB_SYMB_LST> out;
    if (!v || sListSymb_DB(db, v.get(), kind)) return out;
    out.resize(static_cast<size_t>(Len_VV(v.get())));
    for (size_t i = 0; i < out.size(); ++i) GetE_VV(v.get(), static_cast<int32_t>(i), &out[i]);
    return out;
}

int cmd_import(const std::string& in, const std::string& out, const std::string& user, const std::string& format,
               survey::ReadOptions opt, bool replace) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "vexo: cannot open %s\n", in.c_str());
        return 1;
    }
    f.seekg(0, std::ios::end);
    auto size = static_cast<uint64_t>(std::max<std::streamoff>(0, f.tellg()));
    f.seekg(0);
    std::string ext = in.size() > 4 ? in.substr(in.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    opt.format = format == "csv" ? survey::Format::Csv
               : format == "xyz" ? survey::Format::Xyz
               : ext == ".csv"   ? survey::Format::Csv
               : ext == ".xyz"   ? survey::Format::Xyz
                                 : survey::Format::Auto;
    try {
        ProgressBar bar(size, "reading " + in);
        opt.progress = [&](uint64_t done) { bar.update(done); };
        survey::Survey s = survey::read_survey(f, in, opt);
        survey::ImportOptions io;
        io.user = user;
        io.password = password();
        io.replace = replace;
        survey::import_survey(ap.get(), s, out, in, io);
        size_t rows = 0;
        for (auto& l : s.lines) rows += l.rows;
        std::printf("imported %s into %s: %zu lines, %zu channels, %zu samples\n", in.c_str(), out.c_str(),
                    s.lines.size(), s.channels.size(), rows);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo import: %s\n", e.what());
        return 1;
    }
}

int cmd_export(const std::string& file, const std::string& line, const std::string& channels,
               const std::string& out, const std::string& user) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    std::vector<std::string> names;
    std::stringstream ss(channels);
    for (std::string n; std::getline(ss, n, ',');)
        if (!n.empty()) names.push_back(n);
    try {
        if (out.empty() || out == "-") {
            survey::export_csv(ap.get(), file, user, password(), line, names, std::cout);
            return 0;
        }
        // Written beside the target and renamed, so an interrupted export leaves no half file.
        std::string tmp = out + ".part";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            if (!f) throw std::runtime_error("cannot write " + tmp);
            survey::export_csv(ap.get(), file, user, password(), line, names, f);
            f.close();
            if (!f) throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), out.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp + " to " + out);
        std::fprintf(stderr, "exported line %s of %s to %s\n", line.c_str(), file.c_str(), out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo export: %s\n", e.what());
        std::remove((out + ".part").c_str());
        return 1;
    }
}

int cmd_info(const std::string& file, const std::string& user) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    std::unique_ptr<vexo_db_, DbCloser> db(open_db(ap.get(), file, user));
    if (!db) return 1;
    h_db d = db.get();
    auto lines = list(d, DB_SYMB_LINE);
    auto chans = list(d, DB_SYMB_CHAN);
    char x[64], y[64];
    sGetXYZChan_DB(d, 0, x, sizeof x);
    sGetXYZChan_DB(d, 1, y, sizeof y);
    std::printf("database %s\n", file.c_str());
    std::printf("  current X: %s   current Y: %s\n", *x ? x : "(none)", *y ? y : "(none)");
    std::printf("  capacity: %d lines, %d channels, %d blobs\n", sInfo_DB(d, DB_INFO_LINES_MAX),
                sInfo_DB(d, DB_INFO_CHANS_MAX), sInfo_DB(d, DB_INFO_BLOBS_MAX));
    std::printf("lines (%zu):\n", lines.size());
    for (auto& l : lines) {
        int64_t samples = 0;
        for (auto& c : chans) samples = std::max<int64_t>(samples, lGetLength_DB(d, l.symb, c.symb));
        std::printf("  %-24s %10lld samples%s\n", l.name, static_cast<long long>(samples),
                    sIsLineSelected_DB(d, l.symb) ? "" : "  (not selected)");
    }
    std::printf("channels (%zu):\n", chans.size());
    std::printf("  %-24s %-8s %5s %-8s %10s\n", "name", "type", "width", "units", "samples");
    for (auto& c : chans) {
        int32_t width = 1;
        char units[64] = "";
        sGetInfoSymb_DB(d, c.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        sGetInfoSymb_DB(d, c.symb, DB_INFO_UNITS, -64, units);
        int64_t samples = 0;
        for (auto& l : lines) samples += std::max(0, lGetLength_DB(d, l.symb, c.symb));
        std::printf("  %-24s %-8s %5d %-8s %10lld\n", c.name, type_name(sChanType_DB(d, c.symb)).c_str(), width,
                    *units ? units : "-", static_cast<long long>(samples));
    }
    // Statistics of the numeric single-value channels over the selected lines.
    std::printf("statistics over the selected lines:\n");
    std::printf("  %-24s %10s %14s %14s %14s %14s\n", "channel", "values", "minimum", "maximum", "mean", "std dev");
    for (auto& c : chans) {
        int32_t width = 1;
        sGetInfoSymb_DB(d, c.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        if (sChanType_DB(d, c.symb) < 0 || width != 1) continue;
        h_st st = hCreat_ST();
        if (st && sStat_DB(d, c.symb, st) == 0) {
            auto num = [&](int16_t code) {
                double v = sGetInfo_ST(st, code);
                char b[32];
                if (v == GS_R8DM) return std::string("*");
                std::snprintf(b, sizeof b, "%.6g", v);
                return std::string(b);
            };
            std::printf("  %-24s %10.0f %14s %14s %14s %14s\n", c.name, sGetInfo_ST(st, ST_ITEMS), num(ST_MIN).c_str(),
                        num(ST_MAX).c_str(), num(ST_MEAN).c_str(), num(ST_STDDEV).c_str());
        }
        Destr_ST(st);
    }
    print_errors(ap.get());
    return sNumErrors_AP(ap.get()) ? 1 : 0;
}

int cmd_dump(const std::string& file, const std::string& line, const std::string& user) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    {
        std::unique_ptr<vexo_db_, DbCloser> db(open_db(ap.get(), file, user));
        if (!db) return 1;
        DB_SYMB l = hFindSymb_DB(db.get(), line.c_str(), DB_SYMB_LINE);
        if (l == NULLSYMB) {
            std::fprintf(stderr, "vexo db dump: %s has no line \"%s\"\n", file.c_str(), line.c_str());
            return 1;
        }
        for (auto& c : list(db.get(), DB_SYMB_CHAN)) {
            if (lGetLength_DB(db.get(), l, c.symb) <= 0) continue;
            Vec v(hCreat_VV(GS_DOUBLE, 0));
            double start = 0, incr = 0;
            if (sLockSymb_DB(db.get(), c.symb, DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0)
                sReadData_DB(db.get(), l, c.symb, v.get(), &start, &incr);
            std::printf("channel %s: %d values, fiducial start %g, increment %g\n", c.name, Len_VV(v.get()), start, incr);
        }
    }
    try {
        survey::export_csv(ap.get(), file, user, password(), line, {}, std::cout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo db dump: %s\n", e.what());
        return 1;
    }
    return 0;
}

void add_data_commands(CLI::App& app) {
    struct Args {
        std::string in, out, user = "SUPER", format, line, channels, file;
        survey::ReadOptions read;
        bool replace = false;
    };
    auto args = std::make_shared<Args>();

    auto* imp = app.add_subcommand("import", "Import a CSV or XYZ survey file into a new database");
    imp->add_option("FILE", args->in, "CSV file (header row of channel names) or XYZ file")->required();
    imp->add_option("--db", args->out, "Database to create (.vdb)")->required();
    imp->add_option("--line-column", args->read.line_column, "Split lines by the values of this column");
    imp->add_option("--x", args->read.x, "Current X channel (default: the first of x, easting)");
    imp->add_option("--y", args->read.y, "Current Y channel (default: the first of y, northing)");
    imp->add_option("--format", args->format, "csv or xyz (default: from the extension or the content)")
        ->check(CLI::IsMember({"csv", "xyz"}));
    imp->add_option("--user", args->user, "Database owner (password from VEXO_DB_PASSWORD)");
    imp->add_flag("--replace", args->replace, "Replace an existing database file");
    imp->callback([args] { set_exit_status(cmd_import(args->in, args->out, args->user, args->format, args->read, args->replace)); });

    auto* exp = app.add_subcommand("export", "Export one line of a database to CSV");
    exp->add_option("DB", args->file, "Database file")->required();
    exp->add_option("--line", args->line, "Line to export")->required();
    exp->add_option("--channels", args->channels, "Channels A,B,... (default: all with data on the line)");
    exp->add_option("--out", args->out, "CSV file to write (default: standard output)");
    exp->add_option("--user", args->user, "Database access user (password from VEXO_DB_PASSWORD)");
    exp->callback([args] { set_exit_status(cmd_export(args->file, args->line, args->channels, args->out, args->user)); });

    auto* db = app.add_subcommand("db", "Inspect a database");
    db->require_subcommand(1);
    auto* info = db->add_subcommand("info", "Lines, channels (types, widths, units, samples), current X/Y, statistics");
    info->add_option("DB", args->file, "Database file")->required();
    info->add_option("--user", args->user, "Database access user (password from VEXO_DB_PASSWORD)");
    info->callback([args] { set_exit_status(cmd_info(args->file, args->user)); });
    auto* dump = db->add_subcommand("dump", "Print the series of one line");
    dump->add_option("DB", args->file, "Database file")->required();
    dump->add_option("--line", args->line, "Line to print")->required();
    dump->add_option("--user", args->user, "Database access user (password from VEXO_DB_PASSWORD)");
    dump->callback([args] { set_exit_status(cmd_dump(args->file, args->line, args->user)); });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_data_commands);

}  // namespace vexo::app

// Survey data on the command line: vexo import, vexo export, vexo db info, vexo db dump.
// Results go to standard output; confirmations, warnings, progress and errors to standard error,
// with control characters from files and names escaped.
//
// The database access user is "SUPER" unless --user says otherwise; the password is taken from
// the environment variable VEXO_DB_PASSWORD (empty when unset), never from the command line,
// where other users of the machine could read it.
#include "host/ap.h"
#include "host/db.h"
#include "host/st.h"
#include "host/vv.h"
#include "vexo/app/commands.h"
#include "vexo/core/crs_transform.h"
#include "vexo/core/database_files.h"
#include "vexo/core/printable_text.h"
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

// Deleters for the unique_ptrs below, one per host handle type. A unique_ptr calls its deleter
// only for a non-null pointer, so a handle that failed to open or create needs no check here.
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

// getenv gives null for an unset variable, and a std::string must not be built from null, hence
// the empty string.
std::string password() {
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    return p ? p : "";
}

// A message on standard error: "vexo COMMAND: TEXT".
void say(const char* command, const std::string& text) {
    // The whole text is escaped here, so callers join file, line and channel names as they are and
    // must not escape them beforehand.
    std::fprintf(stderr, "vexo %s: %s\n", command, printable(text).c_str());
}

// Prints every registered error of the application to stderr, with its number as the README's
// table of errors lists it.
void print_errors(h_ap ap) {
    char buf[2048];
    // Walks the error list by index and prints just the entries whose text can be fetched (status
    // 0). A non-zero `file` marks the number as a module's own rather than the host's.
    for (int16_t i = 0; i < sNumErrors_AP(ap); ++i) {
        int16_t file = 0;
        int32_t number = lGetErrorNumber_AP(ap, i, &file);
        if (sGetErrorText_AP(ap, i, buf, sizeof buf) == 0)
            std::fprintf(stderr, "vexo: [%s %d] %s\n", file ? "module error" : "host error",
                         static_cast<int>(number), buf);
    }
}

// "A,B,C" as names (empty entries dropped).
std::vector<std::string> split_list(const std::string& text) {
    // Cuts at commas alone and trims nothing: "A,,B" gives A and B, while "A, B" gives "A" and "
    // B" with its blank. Empty text gives an empty list, which cmd_export reports as "all lines".
    std::vector<std::string> names;
    std::stringstream ss(text);
    for (std::string n; std::getline(ss, n, ',');)
        if (!n.empty()) names.push_back(n);
    return names;
}

// Names joined by ", ", at most `most` of them, then "and N more".
std::string name_list(const std::vector<std::string>& names, size_t most = 12) {
    std::string out;
    // With 14 names and the default limit the result is the first 12 joined by ", " and then " and
    // 2 more"; with exactly 12 nothing is added.
    for (size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > most) out += " and " + std::to_string(names.size() - most) + " more";
    return out;
}

// A number with ten significant digits: centimetres of UTM coordinates stay visible
// (2476410.53), very large and very small values take an exponent.
std::string number_text(double v) {
    // The dummy value is shown as "*" and is tested first, because it would otherwise be printed
    // as an ordinary number.
    if (v == GS_R8DM) return "*";
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// A bar on stderr for long reads, only when stderr is a terminal.
class ProgressBar {
public:
    // The bar stays off for totals under 8 MiB (8 << 20 bytes) and when descriptor 2 is not a
    // terminal, so a redirected stderr gets no carriage returns. The label may hold a file name
    // and is therefore escaped once, here.
    ProgressBar(uint64_t total, const std::string& label)
        : total_(total), label_(printable(label)), on_(total >= (8u << 20) && ::isatty(2)) {}
    // Ends the bar's line, but only if a bar was drawn. When a read throws, this runs during
    // unwinding, so the handler's message starts on a line of its own.
    ~ProgressBar() {
        if (on_ && drawn_) std::fprintf(stderr, "\n");
    }
    // May be called as often as the reader likes: the bar is redrawn only when the whole
    // percentage changes. A zero total returns early, which also keeps the division below valid.
    void update(uint64_t done) {
        if (!on_ || total_ == 0) return;
        // Capped at 100 so that a count beyond the total cannot make the number of blanks, 40 -
        // fill, negative; cast to size_t that would become a huge string length.
        int pct = static_cast<int>(std::min<uint64_t>(100, done * 100 / total_));
        if (pct == last_) return;
        last_ = pct;
        drawn_ = true;
        // The bar is 40 characters wide and the division rounds down: 37 % gives 1480 / 100 = 14
        // marks and 26 blanks.
        int fill = pct * 40 / 100;
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(static_cast<size_t>(fill), '#').c_str(),
                     std::string(static_cast<size_t>(40 - fill), ' ').c_str(), pct);
        // The text ends without a newline and the leading carriage return overwrites the previous
        // bar, so the flush makes each step visible at once.
        std::fflush(stderr);
    }

private:
    uint64_t total_;
    std::string label_;
    bool on_, drawn_ = false;
    // Starts at -1, a value no percentage takes, so that 0 % is drawn too.
    int last_ = -1;
};

// Opens read-only and returns null on failure, after printing the host's errors; callers only have
// to return. The caller owns the handle and must close it before the application handle.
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
    // Text channels have a negative type whose magnitude is the text size, so -24 becomes
    // "text24".
    default: return "text" + std::to_string(-t);
    }
}

// Copies the symbols of one kind, lines or channels, out of the host's vector into a plain one, so
// the result outlives that vector. A failed creation or listing gives an empty result, the same as
// a database without such symbols.
std::vector<DB_SYMB_LST> list(h_db db, int16_t kind) {
    Vec v(hCreat_VV(DB_SYMB_LST_TYPE, 0));
    std::vector<DB_SYMB_LST> out;
    if (!v || sListSymb_DB(db, v.get(), kind)) return out;
    out.resize(static_cast<size_t>(Len_VV(v.get())));
    for (size_t i = 0; i < out.size(); ++i) GetE_VV(v.get(), static_cast<int32_t>(i), &out[i]);
    return out;
}

// The channels of a read survey for the confirmation: "X, Y, Mag, EM[4], Id (text)".
std::string channel_summary(const survey::Survey& s) {
    std::vector<std::string> names;
    for (const auto& ch : s.channels)
        names.push_back(ch.name + (ch.text        ? " (text)"
                                   : ch.width > 1 ? "[" + std::to_string(ch.width) + "]"
                                                  : ""));
    return name_list(names);
}

// Holds the options as typed. The delimiter, units, format and reference system stay text until
// cmd_import checks and converts them, while the line column and the X and Y names go straight
// into `read`.
struct ImportArgs {
    std::string in, out, user = "SUPER", format, delimiter, crs;
    std::vector<std::string> units;
    survey::ReadOptions read;
    bool replace = false;
};

// --delimiter: ",", ";", "tab" (or a tab), "blank" (runs of blanks); false for anything else.
bool parse_delimiter(const std::string& text, char& sep) {
    // No --delimiter counts as valid and leaves `sep` untouched, so the default of the read
    // options stands.
    if (text.empty()) return true;
    if (text == "," || text == ";")
        sep = text[0];
    else if (text == "tab" || text == "\t")
        sep = '\t';
    else if (text == "blank" || text == "space" || text == " ")
        sep = ' ';
    else
        return false;
    return true;
}

// An explicit --format wins over the extension, and the extension over detection from the content.
// "Site.CSV" is read as CSV because the ending is lowered first; "site.txt" gives Auto.
survey::Format format_of(const std::string& in, const std::string& format) {
    // The length must exceed 4, so a name that is nothing but ".csv" has no extension here and
    // ends as Auto.
    std::string ext = in.size() > 4 ? in.substr(in.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return format == "csv"   ? survey::Format::Csv
           : format == "xyz" ? survey::Format::Xyz
           : ext == ".csv"   ? survey::Format::Csv
           : ext == ".xyz"   ? survey::Format::Xyz
                             : survey::Format::Auto;
}

// Checks the options first and returns 2 for a bad one before any file is opened; a failure to
// open, read or import returns 1. The survey is read whole before the database is touched.
int cmd_import(ImportArgs& a) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    survey::ReadOptions opt = a.read;
    if (!parse_delimiter(a.delimiter, opt.delimiter)) {
        say("import", "--delimiter takes \",\", \";\", tab or blank, not \"" + a.delimiter + "\"");
        return 2;
    }
    survey::ImportOptions io;
    for (const std::string& u : a.units) {
        // Splits at the first "=", so "Mag=nT" gives Mag and nT, and a later "=" belongs to the
        // units. "=nT" and "Mag=" are refused, since both sides must be non-empty.
        size_t eq = u.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == u.size()) {
            say("import", "--units takes CHANNEL=UNITS, not \"" + u + "\"");
            return 2;
        }
        io.units.emplace_back(u.substr(0, eq), u.substr(eq + 1));
    }
    if (!a.crs.empty()) {
        try {
            io.crs = grid::check_crs(a.crs);
        } catch (const std::exception& e) {
            say("import", std::string("--crs: ") + e.what());
            return 2;
        }
    }
    std::ifstream f(a.in, std::ios::binary);
    if (!f) {
        say("import", "cannot open " + a.in);
        return 1;
    }
    f.seekg(0, std::ios::end);
    // tellg gives -1 when the position cannot be told; clamping to 0 keeps that from becoming an
    // enormous unsigned size. A size of 0 simply leaves the bar off.
    auto size = static_cast<uint64_t>(std::max<std::streamoff>(0, f.tellg()));
    f.seekg(0);
    opt.format = format_of(a.in, a.format);
    try {
        ProgressBar bar(size, "reading " + a.in);
        // The callback refers to `bar`, which lives only in this block, while `opt` outlives it.
        // opt.progress must therefore not be called after the block ends.
        opt.progress = [&](uint64_t done) { bar.update(done); };
        // A read that throws goes to the handler before import_survey is given the output name, so
        // a bad input file never gets as far as --replace.
        survey::Survey s = survey::read_survey(f, a.in, opt);
        size_t rows = 0;
        for (auto& l : s.lines) rows += l.rows;
        say("import", a.in + ": " + survey::describe_layout(s) + "; " +
                          std::to_string(s.lines.size()) + " lines, " + std::to_string(rows) +
                          " samples; channels " + channel_summary(s));
        for (const std::string& note : s.notes) say("import", "warning: " + note);
        io.user = a.user;
        io.password = password();
        io.replace = a.replace;
        survey::import_survey(ap.get(), s, a.out, a.in, io);
        say("import", "imported " + a.in + " into " + a.out + ": " +
                          std::to_string(s.lines.size()) + " lines, " +
                          std::to_string(s.channels.size()) + " channels, " + std::to_string(rows) +
                          " samples");
        return 0;
    } catch (const std::exception& e) {
        say("import", e.what());
        return 1;
    }
}

// `line` names a single line and `lines` a comma list; the command line lets only one of them be
// given.
struct ExportArgs {
    std::string file, line, lines, channels, out, user = "SUPER";
};

// Refuses an output file that is a database: the one being read (under any name), or any other.
void check_export_target(const std::string& db, const std::string& out) {
    // Tested before the general check, because the database being read is itself a database and
    // would otherwise get the less exact message.
    if (db::same_file(db, out))
        throw std::runtime_error(out + " is the database being exported; choose another file");
    if (db::looks_like_database(out))
        throw std::runtime_error(
            out + " is a database; the CSV is not written over it (choose another file)");
}

// Writes straight to standard output when no file is named. Otherwise it writes a temporary file,
// checks it and renames it to the target; a failure on the way removes the temporary and returns
// 1.
int cmd_export(const ExportArgs& a) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    std::vector<std::string> names = split_list(a.channels);
    // --line is taken whole, so a comma in it is part of the line's name, whereas --lines is
    // split.
    std::vector<std::string> lines =
        a.line.empty() ? split_list(a.lines) : std::vector<std::string>{a.line};
    // The Line column depends on which option was used, not on the number of lines: "--lines L1"
    // has the column, "--line L1" does not.
    bool line_column = a.line.empty();
    std::string tmp;
    try {
        if (a.out.empty() || a.out == "-") {
            // No confirmation follows here, and any error goes to stderr, so standard output
            // carries nothing but the CSV.
            survey::export_csv(ap.get(), a.file, a.user, password(), lines, line_column, names,
                               std::cout);
            return 0;
        }
        check_export_target(a.file, a.out);
        // Written beside the target and renamed, so an interrupted export leaves no half file.
        db::remove_stale_temporaries(a.out, "part");
        // `tmp` stays empty until this point, and the handler uses that to tell whether there is a
        // temporary file to remove.
        tmp = db::temporary_name(a.out, "part");
        size_t rows;
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            if (!f) throw std::runtime_error("cannot write " + tmp);
            rows = survey::export_csv(ap.get(), a.file, a.user, password(), lines, line_column,
                                      names, f);
            // Closed by hand because closing flushes the last buffered rows, and a full disk may
            // show only then. The destructor would close too, but without a way to report the
            // failure; the stream is tested before the rename puts the file in place.
            f.close();
            if (!f) throw std::runtime_error("cannot write " + tmp);
        }
        check_export_target(a.file, a.out);  // nothing took its place meanwhile
        if (!db::rename_durably(tmp, a.out))
            throw std::runtime_error("cannot rename " + tmp + " to " + a.out);
        // The wording follows the request: "line L1" for --line or a list of one, "3 lines" for a
        // list of three, "all lines" for none.
        std::string what = !a.line.empty()     ? "line " + a.line
                           : lines.empty()     ? "all lines"
                           : lines.size() == 1 ? "line " + lines[0]
                                               : std::to_string(lines.size()) + " lines";
        say("export", "exported " + what + " of " + a.file + " to " + a.out + " (" +
                          std::to_string(rows) + (rows == 1 ? " row)" : " rows)"));
        return 0;
    } catch (const std::exception& e) {
        say("export", e.what());
        if (!tmp.empty()) std::remove(tmp.c_str());
        return 1;
    }
}

// The lines the statistics cover: the selected ones.
std::string selection_text(h_db d, const std::vector<DB_SYMB_LST>& lines) {
    std::vector<std::string> chosen;
    for (auto& l : lines)
        if (sIsLineSelected_DB(d, l.symb)) chosen.push_back(l.name);
    if (chosen.empty()) return "no line is selected";
    std::string n = std::to_string(chosen.size()) + (chosen.size() == 1 ? " line" : " lines");
    // With 3 of 5 lines selected the text reads "3 lines of 5", with all of them "all 5 lines".
    std::string of =
        chosen.size() == lines.size() ? "all " + n : n + " of " + std::to_string(lines.size());
    return "over the selected lines (" + of + "): " + name_list(chosen);
}

// Prints one row for each numeric channel of width 1. A channel whose statistics cannot be
// computed gets no row, and the others still follow.
void print_statistics(h_db d, const std::vector<DB_SYMB_LST>& lines,
                      const std::vector<DB_SYMB_LST>& chans) {
    std::printf("statistics %s\n", printable(selection_text(d, lines)).c_str());
    std::printf("  %-24s %10s %16s %16s %16s %16s\n", "channel", "values", "minimum", "maximum",
                "mean", "std dev");
    for (auto& c : chans) {
        int32_t width = 1;
        sGetInfoSymb_DB(d, c.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        // A negative type means text, which has no minimum or mean, and array channels are passed
        // over as well.
        if (sChanType_DB(d, c.symb) < 0 || width != 1) continue;
        // Each channel gets a statistics object of its own, so the figures of one cannot mix with
        // those of the next.
        h_st st = hCreat_ST();
        if (st && sStat_DB(d, c.symb, st) == 0)
            std::printf("  %-24s %10.0f %16s %16s %16s %16s\n", printable(c.name).c_str(),
                        sGetInfo_ST(st, ST_ITEMS), number_text(sGetInfo_ST(st, ST_MIN)).c_str(),
                        number_text(sGetInfo_ST(st, ST_MAX)).c_str(),
                        number_text(sGetInfo_ST(st, ST_MEAN)).c_str(),
                        number_text(sGetInfo_ST(st, ST_STDDEV)).c_str());
        Destr_ST(st);
    }
}

// Returns 1 when the database cannot be opened, and also when the host has registered an error by
// the end, although the tables have been printed by then.
int cmd_info(const std::string& file, const std::string& user) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    // Declared after `ap` on purpose: locals are destroyed in reverse order, so the database is
    // closed while the application handle it was opened with still exists.
    std::unique_ptr<vexo_db_, DbCloser> db(open_db(ap.get(), file, user));
    if (!db) return 1;
    h_db d = db.get();
    auto lines = list(d, DB_SYMB_LINE);
    auto chans = list(d, DB_SYMB_CHAN);
    char x[64], y[64];
    sGetXYZChan_DB(d, 0, x, sizeof x);
    sGetXYZChan_DB(d, 1, y, sizeof y);
    std::printf("database %s\n", printable(file).c_str());
    std::printf("  current X: %s   current Y: %s\n", *x ? printable(x).c_str() : "(none)",
                *y ? printable(y).c_str() : "(none)");
    std::printf("  capacity: %d lines, %d channels, %d blobs\n", sInfo_DB(d, DB_INFO_LINES_MAX),
                sInfo_DB(d, DB_INFO_CHANS_MAX), sInfo_DB(d, DB_INFO_BLOBS_MAX));
    std::printf("lines (%zu):\n", lines.size());
    for (auto& l : lines) {
        int64_t samples = 0;
        // A line's sample count is that of its longest channel: lengths of 100 and 400 give 400.
        // Starting from 0 makes a line without data show 0.
        for (auto& c : chans) samples = std::max<int64_t>(samples, lGetLength_DB(d, l.symb, c.symb));
        std::printf("  %-24s %10lld samples%s\n", printable(l.name).c_str(),
                    static_cast<long long>(samples),
                    sIsLineSelected_DB(d, l.symb) ? "" : "  (not selected)");
    }
    std::printf("channels (%zu):\n", chans.size());
    std::printf("  %-24s %-8s %5s %-8s %10s\n", "name", "type", "width", "units", "samples");
    for (auto& c : chans) {
        int32_t width = 1;
        char units[64] = "";
        sGetInfoSymb_DB(d, c.symb, DB_INFO_ARRAY_WIDTH, GS_LONG, &width);
        // The negative type asks for text, with the size of `units` as its magnitude; change the
        // two together.
        sGetInfoSymb_DB(d, c.symb, DB_INFO_UNITS, -64, units);
        int64_t samples = 0;
        // A channel's count is the sum over the lines, unlike the longest-channel figure above.
        // Negative lengths count as 0, so 100, -1 and 50 add up to 150.
        for (auto& l : lines) samples += std::max(0, lGetLength_DB(d, l.symb, c.symb));
        std::printf("  %-24s %-8s %5d %-8s %10lld\n", printable(c.name).c_str(),
                    type_name(sChanType_DB(d, c.symb)).c_str(), width,
                    *units ? printable(units).c_str() : "-", static_cast<long long>(samples));
    }
    print_statistics(d, lines, chans);
    print_errors(ap.get());
    return sNumErrors_AP(ap.get()) ? 1 : 0;
}

// Prints a summary of each channel with data on the line, then the line's values as CSV. The inner
// block closes this function's database handle before export_csv is called with the file name.
int cmd_dump(const std::string& file, const std::string& line, const std::string& user) {
    std::unique_ptr<vexo_ap_, ApCloser> ap(hCreat_AP("vexo", "0.1"));
    {
        std::unique_ptr<vexo_db_, DbCloser> db(open_db(ap.get(), file, user));
        if (!db) return 1;
        DB_SYMB l = hFindSymb_DB(db.get(), line.c_str(), DB_SYMB_LINE);
        // An unknown line is reported here, before anything has been written to standard output.
        if (l == NULLSYMB) {
            say("db dump", file + " has no line \"" + line + "\"");
            return 1;
        }
        for (auto& c : list(db.get(), DB_SYMB_CHAN)) {
            if (lGetLength_DB(db.get(), l, c.symb) <= 0) continue;
            Vec v(hCreat_VV(GS_DOUBLE, 0));
            double start = 0, incr = 0;
            // The data are read only under a read lock on the channel. If the lock is refused, the
            // vector stays empty and the summary shows 0 values with start and increment 0.
            if (sLockSymb_DB(db.get(), c.symb, DB_LOCK_READONLY, DB_WAIT_INFINITY) == 0)
                sReadData_DB(db.get(), l, c.symb, v.get(), &start, &incr);
            std::printf("channel %s: %d values, fiducial start %s, increment %s\n",
                        printable(c.name).c_str(), Len_VV(v.get()), number_text(start).c_str(),
                        number_text(incr).c_str());
        }
    }
    try {
        // The empty list names no channels, which leaves the choice of columns to export_csv.
        survey::export_csv(ap.get(), file, user, password(), line, {}, std::cout);
    } catch (const std::exception& e) {
        say("db dump", e.what());
        return 1;
    }
    return 0;
}

void add_import(CLI::App& app) {
    // The options are bound to fields of this object and filled in at parsing, after this function
    // has returned. The callback holds a copy of the shared pointer, which keeps the object alive
    // until then.
    auto a = std::make_shared<ImportArgs>();
    auto* imp = app.add_subcommand("import", "Import a CSV or XYZ survey file into a new database");
    imp->add_option("FILE", a->in, "CSV file (header row of channel names) or XYZ file")
        ->required();
    imp->add_option("--db", a->out, "Database to create (.vdb)")->required();
    imp->add_option("--line-column", a->read.line_column,
                    "Split lines by the values of this column");
    imp->add_option("--x", a->read.x, "Current X channel (default: the first of x, easting)");
    imp->add_option("--y", a->read.y, "Current Y channel (default: the first of y, northing)");
    imp->add_option("--format", a->format,
                    "csv or xyz (default: from the extension or the content)")
        ->check(CLI::IsMember({"csv", "xyz"}));
    // Has no check attached, unlike --format: cmd_import tests the value itself and returns 2 with
    // its own message.
    imp->add_option(
        "--delimiter", a->delimiter,
        "CSV delimiter: \",\", \";\", tab or blank (default: found from the header row)");
    imp->add_option("--units", a->units,
                    "Units of a channel, CHANNEL=UNITS (repeatable), e.g. Mag=nT");
    imp->add_option("--crs", a->crs,
                    "The site's coordinate reference system, kept in the database: EPSG:NNNN "
                    "(e.g. EPSG:32617, UTM 17N), a WKT or a +proj= string");
    imp->add_option("--user", a->user, "Database owner (password from VEXO_DB_PASSWORD)");
    imp->add_flag("--replace", a->replace, "Replace an existing database file");
    imp->callback([a] { set_exit_status(cmd_import(*a)); });
}

void add_export(CLI::App& app) {
    auto a = std::make_shared<ExportArgs>();
    auto* exp = app.add_subcommand("export", "Export lines of a database to one CSV file");
    exp->add_option("DB", a->file, "Database file")->required();
    // The option is kept in `one` so that --lines can exclude it; giving both is then a
    // command-line error.
    auto* one = exp->add_option("--line", a->line, "Export this one line, without a line column");
    exp->add_option("--lines", a->lines,
                    "Lines A,B,... into one CSV with a Line column (default: every line)")
        ->excludes(one);
    exp->add_option("--channels", a->channels,
                    "Channels A,B,... (default: all with data on the lines)");
    exp->add_option("--out", a->out, "CSV file to write (default: standard output)");
    exp->add_option("--user", a->user, "Database access user (password from VEXO_DB_PASSWORD)");
    exp->callback([a] { set_exit_status(cmd_export(*a)); });
}

void add_db(CLI::App& app) {
    struct Args {
        std::string file, line, user = "SUPER";
    };
    // Both subcommands write into this one object. They can share it because exactly one of them
    // is required per run; `line` is filled only by dump.
    auto a = std::make_shared<Args>();
    auto* db = app.add_subcommand("db", "Inspect a database");
    db->require_subcommand(1);
    auto* info = db->add_subcommand("info", "Lines, channels (types, widths, units, samples), current X/Y, statistics");
    info->add_option("DB", a->file, "Database file")->required();
    info->add_option("--user", a->user, "Database access user (password from VEXO_DB_PASSWORD)");
    info->callback([a] { set_exit_status(cmd_info(a->file, a->user)); });
    auto* dump = db->add_subcommand("dump", "Print the series of one line");
    dump->add_option("DB", a->file, "Database file")->required();
    dump->add_option("--line", a->line, "Line to print")->required();
    dump->add_option("--user", a->user, "Database access user (password from VEXO_DB_PASSWORD)");
    dump->callback([a] { set_exit_status(cmd_dump(a->file, a->line, a->user)); });
}

void add_data_commands(CLI::App& app) {
    add_import(app);
    add_export(app);
    add_db(app);
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_data_commands);

}  // namespace vexo::app

// Reading CSV and XYZ survey files.
#include "vexo/core/survey_text.h"

#include "host/db.h"
#include "vexo/core/database.h"
#include "vexo/core/element.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>

namespace vexo::survey {
namespace {

// A column stays Unknown while it has shown nothing but dummies and refused values. Unknown at the
// end counts as numeric, because finish() and add_row() only ask whether the kind is Text, so an
// entirely empty column becomes a numeric channel of dummies.
enum class Kind { Unknown, Number, Text };

struct Column {
    std::string header;  // as in the file
    std::string base;    // name without "[k]"
    int index = -1;      // k of "NAME[k]", -1 for a plain column
    const char* axis = nullptr;  // "X" or "Y" for the column of the current X or Y
    Kind kind = Kind::Unknown;
    // Nonzero means earlier cells were already turned into doubles and their spelling is lost,
    // which is what forces a second reading when text turns up later.
    size_t numbers = 0;   // numbers read so far
    size_t bad_line = 0;  // file line of the first NaN, infinity or out-of-range number
    std::string bad_text;
};

// Values of one line, per source column.
struct Acc {
    std::string name;
    size_t rows = 0;
    // num and txt both have an entry for each source column, but a column fills only the one that
    // matches its kind; the other stays empty.
    std::vector<std::vector<double>> num;
    std::vector<std::vector<std::string>> txt;
};

// A plain column that held numbers meets a value that is not one: the file is read again with the
// column taken as text, so that its earlier values keep their text as written.
struct ReadAsText {
    size_t column;
    std::string note;
};

// True when `v` is a whole number that a 32-bit integer holds.
bool whole_int32(double v) { return v >= INT32_MIN && v <= INT32_MAX && v == std::trunc(v); }

// A "*" counts only when it is the sole non-blank character, because the first and last positions
// must coincide: " * " is a dummy, while "**" and "*5" go on to be parsed as values.
bool is_dummy_text(std::string_view v) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t\r");
    return a == std::string_view::npos || (b == a && v[a] == '*');
}

// The carriage return is stripped as well because std::getline can leave it at the end of a record
// from a file with CRLF line ends.
std::string trim(std::string_view v) {
    size_t a = v.find_first_not_of(" \t\r"), b = v.find_last_not_of(" \t\r");
    return a == std::string_view::npos ? std::string() : std::string(v.substr(a, b - a + 1));
}

enum class Cell { Number, Bad, Text };

// A cell's value: a finite number, a number a double cannot hold (NaN, infinity, beyond the
// range of a double), or text.
Cell classify(std::string_view text, double& v) {
    // The steps below only see what parse_number refuses; they tell real text from a number that
    // is malformed only in its size or finiteness.
    if (data::parse_number(text, v)) return Cell::Number;
    std::string t = trim(text);
    std::string_view n = t;
    // std::from_chars accepts a leading minus but no plus, so the plus is dropped for this check.
    if (!n.empty() && n[0] == '+') n.remove_prefix(1);
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), parsed);
    // The whole text has to be consumed, so "12abc" is text. For an out-of-range number from_chars
    // still moves ptr past the matched characters, so "1e400" passes this test and is judged
    // below.
    if (n.empty() || ptr != n.data() + n.size()) return Cell::Text;
    if (ec == std::errc()) return Cell::Bad;  // NaN or infinity
    // Out of range: too large is refused; too small (below the least double) reads as 0.
    v = std::strtod(t.c_str(), nullptr);
    // strtod turns "1e400" into infinity, which is refused, and "1e-400" into zero, which is kept.
    if (std::isfinite(v)) return Cell::Number;
    return Cell::Bad;
}

// Gathers rows into lines and columns, then builds the Survey. The calls have an order:
// set_header() once, then add_row() for the rows, then finish() once, since finish() moves the
// texts out. Options and text columns are held by reference and must outlive the object.
class Reader {
public:
    Reader(const std::string& label, const ReadOptions& options,
           const std::set<size_t>& text_columns)
        : label_(label), opt_(options), text_columns_(text_columns) {}

    [[noreturn]] void error(size_t line, const std::string& what) const {
        throw InputError(label_ + ":" + std::to_string(line) + ": " + what);
    }
    // Takes a zero-based column and prints it one-based. It reads the header from cols_, so the
    // column must already be stored there.
    [[noreturn]] void column_error(size_t line, size_t c, const std::string& what) const {
        error(line, "column " + std::to_string(c + 1) + " (" + cols_[c].header + "): " + what);
    }

    bool has_header() const { return !cols_.empty(); }

    void set_header(const std::vector<std::string>& names, size_t line) {
        if (names.empty()) error(line, "the header names no channel");
        std::unordered_map<std::string, size_t> seen;
        for (size_t c = 0; c < names.size(); ++c) {
            // The column is stored before its name is checked, because column_error() looks up its
            // header in cols_.
            cols_.push_back(parse_header(names[c]));
            // Columns that an earlier pass found to hold text start as text, so add_row() never
            // converts their cells and "007" stays "007".
            if (text_columns_.count(c)) cols_.back().kind = Kind::Text;
            std::string why;
            if (!db::valid_name(cols_[c].base, why))
                column_error(line, c, "not a channel name: " + why);
            // Duplicates are judged on the full header, so "Mag[0]" and "Mag[1]" may stand side by
            // side while "Mag" and "MAG" collide. "Mag[0]" and "Mag[00]" pass here and are caught
            // in channels().
            auto [it, fresh] = seen.emplace(db::lower_ascii(cols_[c].header), c);
            if (!fresh) column_error(line, c, "the same name as column " + std::to_string(it->second + 1));
        }
        // Marking the axes now lets number() refuse text in an X or Y column at the very cell,
        // instead of starting a second reading that could only fail later. It has to follow the
        // loop, since it searches the stored columns.
        mark_axis(opt_.x, {"x", "easting"}, "X");
        mark_axis(opt_.y, {"y", "northing"}, "Y");
        if (!opt_.line_column.empty()) {
            for (size_t c = 0; c < cols_.size(); ++c)
                if (data::iequals(cols_[c].header, opt_.line_column)) line_col_ = static_cast<int>(c);
            if (line_col_ < 0) error(line, "there is no column \"" + opt_.line_column + "\" to split lines by");
        }
    }

    // The line a CSV row belongs to.
    std::string line_of_row(const std::vector<std::string>& f, size_t line) {
        if (line_col_ < 0) return opt_.default_line;
        // The width is checked before the line column is indexed; a short row would otherwise be
        // read past its end.
        check_width(f, line);
        const std::string& v = f[static_cast<size_t>(line_col_)];
        if (is_dummy_text(v)) column_error(line, static_cast<size_t>(line_col_), "the row has no line");
        double n;
        // Whole numbers go through an integer, so "12" and "12.0" name the same line. Anything
        // else must be a valid name as it stands.
        if (data::parse_number(v, n) && whole_int32(n)) {
            char name[64];
            SetLineName_DB(static_cast<int32_t>(n), DB_LINE_TYPE_NORMAL, 0, name, sizeof name);
            return name;
        }
        std::string name = trim(v), why;
        if (!db::valid_name(name, why)) column_error(line, static_cast<size_t>(line_col_), "not a line name: " + why);
        return name;
    }

    void check_width(const std::vector<std::string>& f, size_t line) const {
        if (f.size() != cols_.size())
            error(line, "expected " + std::to_string(cols_.size()) + " values (one per column of the header), found " +
                            std::to_string(f.size()));
    }

    void add_row(const std::vector<std::string>& f, size_t line, const std::string& line_name) {
        check_width(f, line);
        // The reference stays good for this row because no line is added inside the loop; a later
        // line_acc() call may move the elements of acc_.
        Acc& a = line_acc(line_name);
        for (size_t c = 0; c < f.size(); ++c) {
            Column& col = cols_[c];
            bool dummy = is_dummy_text(f[c]);
            double v = GS_R8DM;
            if (!dummy && col.kind != Kind::Text) v = number(c, f[c], line);
            // The kind is tested again because number() may just have turned an Unknown column
            // into text. In that case v is ignored and the cell's own text is stored.
            if (col.kind == Kind::Text) a.txt[c].push_back(dummy ? std::string() : trim(f[c]));
            else a.num[c].push_back(v);
        }
        // Counted after all cells are stored. During a row the columns differ in length by one, so
        // code called from the loop must use the length of a column and not this count.
        ++a.rows;
    }

    // Starts (or continues) a line named by a header of the file.
    void start_line(const std::string& name) { current_ = name; }
    // A line header only changes this name. The line itself is created by its first row, so a
    // header with no rows under it leaves no line in the survey.
    const std::string& current_line() const { return current_; }

    Survey finish(size_t last_line) {
        // Refused values are judged only now, because a later text cell may still have turned the
        // column into text, where "nan" is an ordinary value. Reporting at the first sight of one
        // would make the outcome depend on row order.
        for (size_t c = 0; c < cols_.size(); ++c)
            if (cols_[c].kind != Kind::Text && cols_[c].bad_line)
                column_error(
                    cols_[c].bad_line, c,
                    "\"" + cols_[c].bad_text +
                        "\" is not a finite number (NaN, infinity and numbers beyond 1.8e308 are "
                        "refused; write * or leave the cell empty for a missing value)");
        Survey s;
        // Channels come first: take_line() lays out values by them, and pick() needs their width
        // and text flag.
        s.channels = channels(last_line);
        for (Channel& ch : s.channels) {
            ch.width = static_cast<int32_t>(ch.columns.size());
            ch.text = ch.width == 1 && cols_[ch.columns[0]].kind == Kind::Text;
            // The longest text has to be measured before take_line() moves the strings out of
            // acc_.
            if (ch.text) ch.text_bytes = text_bytes(ch, last_line);
        }
        for (Acc& a : acc_) s.lines.push_back(take_line(s, a));
        s.x = pick(s, opt_.x, {"x", "easting"}, "X");
        s.y = pick(s, opt_.y, {"y", "northing"}, "Y");
        return s;
    }

private:
    static Column parse_header(const std::string& name) {
        Column col;
        col.header = trim(name);
        col.base = col.header;
        // NAME[k] belongs to array channel NAME.
        if (col.header.size() > 3 && col.header.back() == ']') {
            // For "Mag[12]" the bracket is at 3 and the length is 7, so the digits are the 7 - 3 -
            // 2 = 2 characters from position 4.
            size_t open = col.header.rfind('[');
            std::string digits = open == std::string::npos
                                     ? ""
                                     : col.header.substr(open + 1, col.header.size() - open - 2);
            // At most five digits keeps std::stoi far from overflow. A header that fails any of
            // these tests, such as "Mag[x]" or "[0]", stays a plain column under its full name.
            if (open != std::string::npos && open > 0 && !digits.empty() && digits.size() <= 5 &&
                digits.find_first_not_of("0123456789") == std::string::npos) {
                col.base = trim(col.header.substr(0, open));
                col.index = std::stoi(digits);
            }
        }
        return col;
    }

    // Marks the first plain column that will be the current X (or Y), as pick() chooses it.
    void mark_axis(const std::string& wanted, std::initializer_list<const char*> defaults,
                   const char* axis) {
        for (Column& col : cols_) {
            bool match =
                wanted.empty()
                    ? std::any_of(defaults.begin(), defaults.end(),
                                  [&](const char* d) { return data::iequals(col.base, d); })
                    : data::iequals(col.base, wanted);
            if (!match) continue;
            // An array element is left unmarked but still ends the search: number() refuses text
            // in arrays anyway, and pick() will reject the array as an axis.
            if (col.index < 0) col.axis = axis;
            return;
        }
    }

    // The number in cell `text` of a column that is not text (yet); the dummy for a refused value.
    double number(size_t c, const std::string& text, size_t line) {
        Column& col = cols_[c];
        double v = GS_R8DM;
        switch (classify(text, v)) {
        case Cell::Number:
            // A number seen here fixes the column as numeric for the rest of this pass; text met
            // afterwards can only be an error or a new reading.
            ++col.numbers;
            col.kind = Kind::Number;
            return v;
        case Cell::Bad:
            // Only the first refused value is kept for the message. The dummy returned keeps the
            // column as long as its neighbours until finish() decides.
            if (!col.bad_line) {
                col.bad_line = line;
                col.bad_text = trim(text);
            }
            return GS_R8DM;
        case Cell::Text: break;
        }
        std::string quoted = "\"" + trim(text) + "\" is not a number";
        // Arrays and axes are refused before the text fallback is considered, since neither may
        // ever become text.
        if (col.index >= 0) column_error(line, c, quoted + " (array channels hold numbers)");
        if (col.axis)
            column_error(line, c,
                         quoted + " (" + col.base + " is the current " + col.axis +
                             ", which holds numbers)");
        // Earlier cells exist only as doubles or, for refused values, as dummies, so their text
        // cannot be restored here. The exception abandons the pass and read_survey() starts again
        // with this column as text.
        if (col.numbers || col.bad_line)
            throw ReadAsText{c, "column " + std::to_string(c + 1) + " (" + col.header +
                                    ") is read as text: \"" + trim(text) + "\" on line " +
                                    std::to_string(line) + " is not a number"};
        // Only dummies came before, so nothing is lost and the pass can go on without a second
        // reading.
        decide_text(c);
        return GS_R8DM;
    }

    // A column of dummies so far becomes text: the dummies read so far become empty texts.
    void decide_text(size_t c) {
        cols_[c].kind = Kind::Text;
        // The kind belongs to the column across the whole file, so the lines gathered earlier are
        // converted too, not just the current one. The cell being read is not yet in num;
        // add_row() appends it afterwards.
        for (Acc& a : acc_) {
            a.txt[c].assign(a.num[c].size(), std::string());
            a.num[c].clear();
        }
    }

    // Channels from the columns: plain columns and arrays NAME[0..n-1], in order of appearance.
    std::vector<Channel> channels(size_t last_line) const {
        std::vector<Channel> out;
        // Holds positions in out rather than pointers, because out grows in the loop. Keys are
        // lower case, so "Mag[0]" and "MAG[1]" form one array named after the column that comes
        // first.
        std::unordered_map<std::string, size_t> by_base;
        for (size_t c = 0; c < cols_.size(); ++c) {
            auto it = by_base.find(db::lower_ascii(cols_[c].base));
            if (it == by_base.end()) {
                it = by_base.emplace(db::lower_ascii(cols_[c].base), out.size()).first;
                out.emplace_back().name = cols_[c].base;
            }
            Channel& ch = out[it->second];
            if (!ch.columns.empty() &&
                (cols_[c].index >= 0) != (cols_[ch.columns.front()].index >= 0))
                column_error(last_line, c,
                             "\"" + ch.name + "\" is both a plain column and an array");
            ch.columns.push_back(c);
        }
        for (Channel& ch : out) {
            if (cols_[ch.columns.front()].index < 0) continue;
            // Elements may stand in any order in the file; after sorting, ch.columns lists them
            // from [0] upwards.
            std::sort(ch.columns.begin(), ch.columns.end(),
                      [&](size_t a, size_t b) { return cols_[a].index < cols_[b].index; });
            // With the indices sorted, element k must carry index k, which catches gaps and
            // repeats at once: [0], [2] fails at k = 1, and so does [0], [00].
            for (size_t k = 0; k < ch.columns.size(); ++k)
                if (cols_[ch.columns[k]].index != static_cast<int>(k))
                    column_error(last_line, ch.columns[k],
                                 "array \"" + ch.name + "\" needs elements [0] to [" +
                                     std::to_string(ch.columns.size() - 1) + "] once each");
        }
        return out;
    }

    int32_t text_bytes(const Channel& ch, size_t last_line) const {
        size_t longest = 1;
        for (const Acc& a : acc_)
            for (const std::string& t : a.txt[ch.columns[0]]) longest = std::max(longest, t.size());
        if (longest > 4095)
            column_error(last_line, ch.columns[0], "a text of more than 4095 bytes");
        // Adds the closing NUL and rounds up to a multiple of 8: 5 bytes give 8, 8 bytes give 16,
        // and the limit of 4095 gives 4096.
        return static_cast<int32_t>((longest + 1 + 7) / 8 * 8);
    }

    static Line take_line(const Survey& s, Acc& a) {
        Line l;
        l.name = a.name;
        l.rows = a.rows;
        for (const Channel& ch : s.channels) {
            // Both vectors get an entry for each channel, so values, texts and channels share one
            // index; the entry that does not apply stays empty.
            l.values.emplace_back();
            l.texts.emplace_back();
            if (ch.text) {
                l.texts.back() = std::move(a.txt[ch.columns[0]]);
                continue;
            }
            auto& v = l.values.back();
            // Samples are stored row by row: with three elements per sample, element 1 of row 2
            // lands at 2 * 3 + 1 = 7.
            v.resize(a.rows * ch.columns.size());
            for (size_t k = 0; k < ch.columns.size(); ++k)
                for (size_t r = 0; r < a.rows; ++r)
                    v[r * ch.columns.size() + k] = a.num[ch.columns[k]][r];
        }
        return l;
    }

    Acc& line_acc(const std::string& name) {
        // Lines are matched without regard to ASCII case and keep the spelling met first. Rows
        // that return to an earlier line are appended to it.
        std::string key = db::lower_ascii(name);
        auto it = acc_index_.find(key);
        if (it != acc_index_.end()) return acc_[it->second];
        acc_index_.emplace(key, acc_.size());
        Acc a;
        a.name = name;
        // Sized from the header, so set_header() must have run before the first row.
        a.num.resize(cols_.size());
        a.txt.resize(cols_.size());
        acc_.push_back(std::move(a));
        return acc_.back();
    }

    int pick(const Survey& s, const std::string& wanted, std::initializer_list<const char*> defaults,
             const char* axis) const {
        for (size_t i = 0; i < s.channels.size(); ++i) {
            const Channel& ch = s.channels[i];
            bool match = wanted.empty() ? std::any_of(defaults.begin(), defaults.end(),
                                                      [&](const char* d) { return data::iequals(ch.name, d); })
                                        : data::iequals(ch.name, wanted);
            if (!match) continue;
            // The first channel that matches settles the matter: an array X[0], X[1] is refused
            // even when X is just a default name, and a later "easting" is not tried in its place.
            if (ch.text || ch.width != 1)
                throw InputError(label_ + ": channel \"" + ch.name + "\" cannot be the current " + axis +
                                 ": it is not a plain numeric column");
            return static_cast<int>(i);
        }
        // A name that was asked for must exist, while missing default names simply leave the
        // survey without that axis.
        if (!wanted.empty()) throw InputError(label_ + ": there is no column \"" + wanted + "\" for the current " + axis);
        return -1;
    }

    std::string label_;
    const ReadOptions& opt_;
    const std::set<size_t>& text_columns_;
    std::vector<Column> cols_;
    int line_col_ = -1;
    std::vector<Acc> acc_;
    std::unordered_map<std::string, size_t> acc_index_;
    std::string current_;
};

// Splits a CSV record (RFC 4180 quoting). False when a quote is still open at the end.
bool split_csv(const std::string& rec, char sep, std::vector<std::string>& out) {
    // Starting with one empty field makes n separators yield n + 1 fields, so empty cells at
    // either end are kept. It also clears the result of an earlier attempt on a shorter record.
    out.assign(1, std::string());
    bool quoted = false;
    for (size_t i = 0; i < rec.size(); ++i) {
        char c = rec[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote character; the second is skipped
            // so that it does not close the value.
            if (c == '"' && i + 1 < rec.size() && rec[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            // A quote opens a quoted part anywhere in a field, so ab"c,d" reads as the single
            // value abc,d.
            quoted = true;
        } else if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return !quoted;
}

// Commas count as blanks and runs collapse, so "1,,2" gives two fields. An empty cell cannot be
// expressed this way; a missing value needs "*".
void split_blanks(const std::string& rec, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < rec.size()) {
        while (i < rec.size() && (rec[i] == ' ' || rec[i] == '\t' || rec[i] == ',' || rec[i] == '\r')) ++i;
        size_t j = i;
        while (j < rec.size() && rec[j] != ' ' && rec[j] != '\t' && rec[j] != ',' && rec[j] != '\r') ++j;
        if (j > i) out.emplace_back(rec.substr(i, j - i));
        i = j;
    }
}

// The delimiter of a CSV header row: the most frequent of ",", ";" and tab outside quotes (in that
// order when equal); runs of blanks when there is none of them and the row holds several words.
char find_delimiter(const std::string& header) {
    size_t n[3] = {0, 0, 0};
    bool quoted = false;
    for (char c : header) {
        // A doubled quote flips the state twice and so changes nothing.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            ++n[0];
        else if (!quoted && c == ';')
            ++n[1];
        else if (!quoted && c == '\t')
            ++n[2];
    }
    const char seps[3] = {',', ';', '\t'};
    size_t best = std::max_element(n, n + 3) - n;
    if (n[best] > 0) return seps[best];
    std::vector<std::string> words;
    split_blanks(header, words);
    return words.size() > 1 ? ' ' : ',';
}

// "Line N" / "Tie N" with a whole N, without judging anything else (format detection).
bool looks_like_line_header(const std::vector<std::string>& t) {
    // Requiring a number keeps a CSV header such as "Line,X,Y" from being taken for an XYZ line
    // header.
    double n;
    return t.size() >= 2 && (data::iequals(t[0], "line") || data::iequals(t[0], "tie")) &&
           data::parse_number(t[1], n) && whole_int32(n);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

// "Line N" / "Tie N": the line's name, or empty when the record is not a line header.
std::string line_header(const std::vector<std::string>& t, const Reader& r, size_t line) {
    if (t.empty()) return {};
    int32_t type;
    if (data::iequals(t[0], "line")) type = DB_LINE_TYPE_NORMAL;
    else if (data::iequals(t[0], "tie")) type = DB_LINE_TYPE_TIE;
    else return {};
    double n;
    // Once the first word is "Line" or "Tie" the record is never treated as data, so a bad number
    // is an error here. Words after the number are ignored.
    if (t.size() < 2 || !data::parse_number(t[1], n) || !whole_int32(n) || n < 0)
        r.error(line, "the line header \"" + t[0] + (t.size() > 1 ? " " + t[1] : std::string()) +
                          "\" needs a whole line number");
    char name[64];
    SetLineName_DB(static_cast<int32_t>(n), type, 0, name, sizeof name);
    return name;
}

// One pass over the input.
class Pass {
public:
    Pass(std::istream& in, const std::string& label, const ReadOptions& o,
         const std::set<size_t>& text_columns)
        : in_(in), label_(label), opt_(o), r_(label, o, text_columns), format_(o.format) {}

    Survey run() {
        std::string rec;
        r_.start_line(opt_.default_line);
        while (std::getline(in_, rec)) {
            ++lineno_;
            // The added byte stands for the newline that getline removes.
            bytes_ += rec.size() + 1;
            if (lineno_ == 1 && rec.compare(0, 3, "\xEF\xBB\xBF") == 0)
                rec.erase(0, 3);  // UTF-8 byte-order mark
            // Blank records are dropped before format detection, so detect() and xyz_record() can
            // rely on a non-blank character. Blank lines inside a quoted value are not affected,
            // as csv_record() reads those itself.
            if (blank(rec)) continue;
            if (format_ == Format::Auto) format_ = detect(rec);
            if (format_ == Format::Csv)
                csv_record(rec);
            else
                xyz_record(rec);
            if (++rows_ % 4096 == 0 && opt_.progress) opt_.progress(bytes_);
        }
        // The loop ends in the same way at the end of the file and on a read error; without this
        // test a partly read file would pass as complete.
        if (in_.bad()) throw InputError(label_ + ": the file cannot be read");
        if (!r_.has_header()) throw InputError(label_ + ": no header row of channel names");
        if (opt_.progress) opt_.progress(bytes_);
        // The last line number serves as the place for faults that belong to no single row, such
        // as an incomplete array.
        Survey s = r_.finish(lineno_);
        s.format = format_ == Format::Xyz ? Format::Xyz : Format::Csv;
        s.delimiter = format_ == Format::Xyz ? ' ' : sep_;
        return s;
    }

private:
    static Format detect(const std::string& rec) {
        std::vector<std::string> t;
        split_blanks(rec, t);
        size_t first = rec.find_first_not_of(" \t");
        return rec[first] == '/' || looks_like_line_header(t) ? Format::Xyz : Format::Csv;
    }

    void csv_record(std::string& rec) {
        // A quoted value may span several file lines; errors name the line where the record began.
        size_t start = lineno_;
        if (!r_.has_header()) sep_ = opt_.delimiter ? opt_.delimiter : find_delimiter(rec);
        if (sep_ == ' ') {
            split_blanks(rec, fields_);
        } else {
            std::string more;
            while (!split_csv(rec, sep_, fields_)) {
                if (!std::getline(in_, more)) r_.error(start, "a quoted value is not closed");
                ++lineno_;
                bytes_ += more.size() + 1;
                // Puts back the line break that getline removed, so it stays part of the value.
                // The longer record is then split again from its start.
                rec += '\n' + more;
            }
        }
        if (!r_.has_header()) return r_.set_header(fields_, start);
        r_.add_row(fields_, start, r_.line_of_row(fields_, start));
    }

    void xyz_record(const std::string& rec) {
        size_t first = rec.find_first_not_of(" \t");
        if (rec[first] == '/') {
            // Comments are kept only as candidates for the channel names; once the names are set,
            // later ones are skipped.
            if (!r_.has_header()) {
                split_blanks(rec.substr(first + 1), fields_);
                comments_.push_back(fields_);
            }
            return;
        }
        split_blanks(rec, fields_);
        if (fields_.empty()) return;  // separators only: nothing on this record
        std::string header = line_header(fields_, r_, lineno_);
        // Handled before the names are looked for, so line headers may come ahead of them and do
        // not count as the first data row.
        if (!header.empty()) return r_.start_line(header);
        if (!r_.has_header()) {
            // Searched backwards, so the nearest comment above the data with as many words as the
            // row has values wins. For a row of three values, "/ X Y Mag" is found even when a
            // one-word comment follows it.
            auto names = std::find_if(comments_.rbegin(), comments_.rend(),
                                      [&](const auto& c) { return c.size() == fields_.size(); });
            if (names == comments_.rend())
                r_.error(lineno_,
                         "no channel names: put a comment line \"/ X Y ...\" with one name for "
                         "each of the " +
                             std::to_string(fields_.size()) + " columns before the data");
            r_.set_header(*names, lineno_);
        }
        r_.add_row(fields_, lineno_, r_.current_line());
    }

    std::istream& in_;
    const std::string& label_;
    const ReadOptions& opt_;
    Reader r_;
    Format format_;
    char sep_ = ',';
    std::vector<std::string> fields_;
    std::vector<std::vector<std::string>> comments_;  // XYZ comment lines before the data
    size_t lineno_ = 0, rows_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

Survey read_survey(std::istream& in, const std::string& label, const ReadOptions& options) {
    if (options.delimiter && !std::strchr(",;\t ", options.delimiter))
        throw InputError(label + ": the delimiter must be \",\", \";\", a tab or a blank");
    // The position on entry, which need not be the start of the stream; a stream that cannot be
    // positioned gives -1.
    const std::streampos begin = in.tellg();
    std::set<size_t> text_columns;
    std::vector<std::string> notes;
    for (;;) {
        try {
            Survey s = Pass(in, label, options, text_columns).run();
            s.notes = std::move(notes);
            return s;
        } catch (const ReadAsText& t) {
            // Each column turns to text at most once, so this ends after at most one pass a column.
            in.clear();
            // A second pass needs the same input again, so a pipe works only as long as no column
            // with numbers turns to text.
            if (begin == std::streampos(-1) || !in.seekg(begin))
                throw InputError(label + ": " + t.note +
                                 ", and the input cannot be read a second time to take "
                                 "the column as text; give a file");
            // The set carries over to the next Pass, which otherwise starts from nothing.
            text_columns.insert(t.column);
            notes.push_back(label + ": " + t.note);
        }
    }
}

std::string describe_layout(const Survey& s) {
    // Tested before the delimiter, because an XYZ survey carries a blank there and would be
    // described as CSV separated by blanks.
    if (s.format == Format::Xyz) return "XYZ";
    switch (s.delimiter) {
    case ';': return "CSV separated by \";\"";
    case '\t': return "CSV separated by tabs";
    case ' ': return "CSV separated by blanks";
    default: return "CSV separated by \",\"";
    }
}

}  // namespace vexo::survey

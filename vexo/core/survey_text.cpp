// Reading CSV and XYZ survey files.
#include "vexo/core/survey_text.h"

#include "host/db.h"
#include "vexo/core/database.h"
#include "vexo/core/element.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vexo::survey {
namespace {

enum class Kind { Unknown, Number, Text };

struct Column {
    std::string header;  // as in the file
    std::string base;    // name without "[k]"
    int index = -1;      // k of "NAME[k]", -1 for a plain column
    Kind kind = Kind::Unknown;
    size_t decided_at = 0;  // file line of the value that fixed the kind
};

// Values of one line, per source column.
struct Acc {
    std::string name;
    size_t rows = 0;
    std::vector<std::vector<double>> num;
    std::vector<std::vector<std::string>> txt;
};

// True when `v` is a whole number that a 32-bit integer holds.
bool whole_int32(double v) { return v >= INT32_MIN && v <= INT32_MAX && v == std::trunc(v); }

bool is_dummy_text(std::string_view v) {
    size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t\r");
    return a == std::string_view::npos || (b == a && v[a] == '*');
}

std::string trim(std::string_view v) {
    size_t a = v.find_first_not_of(" \t\r"), b = v.find_last_not_of(" \t\r");
    return a == std::string_view::npos ? std::string() : std::string(v.substr(a, b - a + 1));
}

class Reader {
public:
    Reader(const std::string& label, const ReadOptions& options) : label_(label), opt_(options) {}

    [[noreturn]] void error(size_t line, const std::string& what) const {
        throw InputError(label_ + ":" + std::to_string(line) + ": " + what);
    }
    [[noreturn]] void column_error(size_t line, size_t c, const std::string& what) const {
        error(line, "column " + std::to_string(c + 1) + " (" + cols_[c].header + "): " + what);
    }

    bool has_header() const { return !cols_.empty(); }

    void set_header(const std::vector<std::string>& names, size_t line) {
        if (names.empty()) error(line, "the header names no channel");
        std::unordered_map<std::string, size_t> seen;
        for (size_t c = 0; c < names.size(); ++c) {
            Column col;
            col.header = trim(names[c]);
            col.base = col.header;
            // NAME[k] belongs to array channel NAME.
            if (col.header.size() > 3 && col.header.back() == ']') {
                size_t open = col.header.rfind('[');
                std::string digits = open == std::string::npos ? "" : col.header.substr(open + 1, col.header.size() - open - 2);
                if (open != std::string::npos && open > 0 && !digits.empty() && digits.size() <= 5 &&
                    digits.find_first_not_of("0123456789") == std::string::npos) {
                    col.base = trim(col.header.substr(0, open));
                    col.index = std::stoi(digits);
                }
            }
            cols_.push_back(col);
            std::string why;
            if (!db::valid_name(col.base, why)) column_error(line, c, "not a channel name: " + why);
            auto [it, fresh] = seen.emplace(db::lower_ascii(col.header), c);
            if (!fresh) column_error(line, c, "the same name as column " + std::to_string(it->second + 1));
        }
        if (!opt_.line_column.empty()) {
            for (size_t c = 0; c < cols_.size(); ++c)
                if (data::iequals(cols_[c].header, opt_.line_column)) line_col_ = static_cast<int>(c);
            if (line_col_ < 0) error(line, "there is no column \"" + opt_.line_column + "\" to split lines by");
        }
    }

    // The line a CSV row belongs to.
    std::string line_of_row(const std::vector<std::string>& f, size_t line) {
        if (line_col_ < 0) return opt_.default_line;
        check_width(f, line);
        const std::string& v = f[static_cast<size_t>(line_col_)];
        if (is_dummy_text(v)) column_error(line, static_cast<size_t>(line_col_), "the row has no line");
        double n;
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
        Acc& a = line_acc(line_name);
        for (size_t c = 0; c < f.size(); ++c) {
            Column& col = cols_[c];
            bool dummy = is_dummy_text(f[c]);
            double v = GS_R8DM;
            if (!dummy && col.kind != Kind::Text) {
                if (data::parse_number(f[c], v)) {
                    if (col.kind == Kind::Unknown) decide(c, Kind::Number, line);
                } else if (col.kind == Kind::Number) {
                    column_error(line, c, "\"" + trim(f[c]) + "\" is not a number (the column holds numbers from line " +
                                               std::to_string(col.decided_at) + ")");
                } else if (col.index >= 0) {
                    column_error(line, c, "\"" + trim(f[c]) + "\" is not a number (array channels hold numbers)");
                } else {
                    decide(c, Kind::Text, line);
                }
            }
            if (col.kind == Kind::Text) a.txt[c].push_back(dummy ? std::string() : trim(f[c]));
            else a.num[c].push_back(v);
        }
        ++a.rows;
    }

    // Starts (or continues) a line named by a header of the file.
    void start_line(const std::string& name) { current_ = name; }
    const std::string& current_line() const { return current_; }

    Survey finish(size_t last_line) {
        Survey s;
        std::unordered_map<std::string, size_t> by_base;
        for (size_t c = 0; c < cols_.size(); ++c) {
            std::string key = db::lower_ascii(cols_[c].base);
            auto it = by_base.find(key);
            if (it == by_base.end()) {
                it = by_base.emplace(key, s.channels.size()).first;
                Channel ch;
                ch.name = cols_[c].base;
                s.channels.push_back(ch);
            }
            Channel& ch = s.channels[it->second];
            if (!ch.columns.empty() && (cols_[c].index >= 0) != (cols_[ch.columns.front()].index >= 0))
                column_error(last_line, c, "\"" + ch.name + "\" is both a plain column and an array");
            ch.columns.push_back(c);
        }
        for (Channel& ch : s.channels) {
            if (cols_[ch.columns.front()].index >= 0) {
                std::sort(ch.columns.begin(), ch.columns.end(),
                          [&](size_t a, size_t b) { return cols_[a].index < cols_[b].index; });
                for (size_t k = 0; k < ch.columns.size(); ++k)
                    if (cols_[ch.columns[k]].index != static_cast<int>(k))
                        column_error(last_line, ch.columns[k], "array \"" + ch.name + "\" needs elements [0] to [" +
                                                                   std::to_string(ch.columns.size() - 1) + "] once each");
            }
            ch.width = static_cast<int32_t>(ch.columns.size());
            ch.text = ch.width == 1 && cols_[ch.columns[0]].kind == Kind::Text;
            if (ch.text) {
                size_t longest = 1;
                for (const Acc& a : acc_)
                    for (const std::string& t : a.txt[ch.columns[0]]) longest = std::max(longest, t.size());
                if (longest > 4095) column_error(last_line, ch.columns[0], "a text of more than 4095 bytes");
                ch.text_bytes = static_cast<int32_t>((longest + 1 + 7) / 8 * 8);
            }
        }
        for (Acc& a : acc_) {
            Line l;
            l.name = a.name;
            l.rows = a.rows;
            for (const Channel& ch : s.channels) {
                l.values.emplace_back();
                l.texts.emplace_back();
                if (ch.text) {
                    l.texts.back() = std::move(a.txt[ch.columns[0]]);
                    continue;
                }
                auto& v = l.values.back();
                v.resize(a.rows * ch.columns.size());
                for (size_t k = 0; k < ch.columns.size(); ++k)
                    for (size_t r = 0; r < a.rows; ++r) v[r * ch.columns.size() + k] = a.num[ch.columns[k]][r];
            }
            s.lines.push_back(std::move(l));
        }
        s.x = pick(s, opt_.x, {"x", "easting"}, "X");
        s.y = pick(s, opt_.y, {"y", "northing"}, "Y");
        return s;
    }

private:
    void decide(size_t c, Kind kind, size_t line) {
        cols_[c].kind = kind;
        cols_[c].decided_at = line;
        if (kind != Kind::Text) return;
        for (Acc& a : acc_) {  // the dummies read so far become empty texts
            a.txt[c].assign(a.num[c].size(), std::string());
            a.num[c].clear();
        }
    }

    Acc& line_acc(const std::string& name) {
        std::string key = db::lower_ascii(name);
        auto it = acc_index_.find(key);
        if (it != acc_index_.end()) return acc_[it->second];
        acc_index_.emplace(key, acc_.size());
        Acc a;
        a.name = name;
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
            if (ch.text || ch.width != 1)
                throw InputError(label_ + ": channel \"" + ch.name + "\" cannot be the current " + axis +
                                 ": it is not a plain numeric column");
            return static_cast<int>(i);
        }
        if (!wanted.empty()) throw InputError(label_ + ": there is no column \"" + wanted + "\" for the current " + axis);
        return -1;
    }

    std::string label_;
    const ReadOptions& opt_;
    std::vector<Column> cols_;
    int line_col_ = -1;
    std::vector<Acc> acc_;
    std::unordered_map<std::string, size_t> acc_index_;
    std::string current_;
};

// Splits a CSV record (RFC 4180 quoting). False when a quote is still open at the end.
bool split_csv(const std::string& rec, char sep, std::vector<std::string>& out) {
    out.assign(1, std::string());
    bool quoted = false;
    for (size_t i = 0; i < rec.size(); ++i) {
        char c = rec[i];
        if (quoted) {
            if (c == '"' && i + 1 < rec.size() && rec[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return !quoted;
}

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

// "Line N" / "Tie N" with a whole N, without judging anything else (format detection).
bool looks_like_line_header(const std::vector<std::string>& t) {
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
    if (t.size() < 2 || !data::parse_number(t[1], n) || !whole_int32(n) || n < 0)
        r.error(line, "the line header \"" + t[0] + (t.size() > 1 ? " " + t[1] : std::string()) +
                          "\" needs a whole line number");
    char name[64];
    SetLineName_DB(static_cast<int32_t>(n), type, 0, name, sizeof name);
    return name;
}

}  // namespace

Survey read_survey(std::istream& in, const std::string& label, const ReadOptions& options) {
    Reader r(label, options);
    Format format = options.format;
    std::string rec, more;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> comments;  // XYZ comment lines before the data
    size_t lineno = 0, rows = 0;
    uint64_t bytes = 0;
    char sep = ',';
    r.start_line(options.default_line);
    while (std::getline(in, rec)) {
        ++lineno;
        bytes += rec.size() + 1;
        if (blank(rec)) continue;
        if (format == Format::Auto) {
            std::vector<std::string> t;
            split_blanks(rec, t);
            bool xyz = rec.find_first_not_of(" \t") != std::string::npos && rec[rec.find_first_not_of(" \t")] == '/';
            format = xyz || looks_like_line_header(t) ? Format::Xyz : Format::Csv;
        }
        if (format == Format::Csv) {
            size_t start = lineno;
            if (!r.has_header() && rec.find(',') == std::string::npos && rec.find('\t') != std::string::npos) sep = '\t';
            while (!split_csv(rec, sep, fields)) {
                if (!std::getline(in, more)) r.error(start, "a quoted value is not closed");
                ++lineno;
                bytes += more.size() + 1;
                rec += '\n' + more;
            }
            if (!r.has_header()) {
                r.set_header(fields, start);
                continue;
            }
            r.add_row(fields, start, r.line_of_row(fields, start));
        } else {
            size_t first = rec.find_first_not_of(" \t");
            if (rec[first] == '/') {
                if (!r.has_header()) {
                    split_blanks(rec.substr(first + 1), fields);
                    comments.push_back(fields);
                }
                continue;
            }
            split_blanks(rec, fields);
            if (fields.empty()) continue;  // separators only: nothing on this record
            std::string header = line_header(fields, r, lineno);
            if (!header.empty()) {
                r.start_line(header);
                continue;
            }
            if (!r.has_header()) {
                auto names = std::find_if(comments.rbegin(), comments.rend(),
                                          [&](const auto& c) { return c.size() == fields.size(); });
                if (names == comments.rend())
                    r.error(lineno, "no channel names: put a comment line \"/ X Y ...\" with one name for each of the " +
                                        std::to_string(fields.size()) + " columns before the data");
                r.set_header(*names, lineno);
            }
            r.add_row(fields, lineno, r.current_line());
        }
        if (++rows % 4096 == 0 && options.progress) options.progress(bytes);
    }
    if (in.bad()) throw InputError(label + ": the file cannot be read");
    if (!r.has_header()) throw InputError(label + ": no header row of channel names");
    if (options.progress) options.progress(bytes);
    return r.finish(lineno);
}

}  // namespace vexo::survey

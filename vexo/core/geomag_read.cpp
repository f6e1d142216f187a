// Readers of the coefficient files: IAGA-format IGRF tables and World Magnetic Model JSON.
//
// An IAGA file has comment lines starting with "#", then two header lines and one line per
// coefficient:
//   c/s deg ord  IGRF IGRF ... DGRF ... IGRF  SV
//   g/h n   m    1900.0 1905.0 ...   2025.0  2025-30
//   g   1   0    -31543 -31464 ...  -29350.0  12.6
// The second header line gives the epochs of the main-field columns and, last, the span of the
// secular-variation column (nT/year), which is also the end of the file's validity.
#include "vexo/core/geomag.h"

#include "host/sys.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexo::geomag {
namespace {

// Splits on runs of whitespace, so no token is ever empty; a blank line gives an empty vector,
// which read_iaga skips.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw Error(file + ":" + std::to_string(line) + ": " + what);
}

// A whole token as a finite number.
bool number(const std::string& t, double* v) {
    // Without this test an empty token would pass the check below as 0, because strtod would stop
    // at its start, which is also its end.
    if (t.empty()) return false;
    // strtod sets errno on a range error but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    *v = std::strtod(t.c_str(), &end);
    // The end test refuses trailing text such as "12.6x", and the finite test refuses "nan" and
    // "inf", which strtod accepts.
    return end == t.c_str() + t.size() && errno == 0 && std::isfinite(*v);
}

bool digits(const std::string& t, size_t from, size_t count) {
    if (from + count > t.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

bool integer(const std::string& t, int* v) {
    double d;
    // Goes through number(), so "2.0" also passes as 2. The 1e6 limit keeps the cast to int in
    // range.
    if (!number(t, &d) || d != std::floor(d) || std::fabs(d) > 1e6) return false;
    *v = static_cast<int>(d);
    return true;
}

// What the second header line yields. read_header returns it with at least one epoch, strictly
// increasing.
struct Header {
    std::vector<double> epochs;
    double sv_end = 0;  // 0: no secular-variation column
};

// "2025-30" or "2025-2030": the secular variation from the first year to the second.
bool sv_span(const std::string& t, double last_epoch, double* end) {
    // For a token shorter than 5 characters this wraps to a huge value, but the length test on the
    // next line short-circuits before w is used. Past that test w is 2 or 4.
    const size_t w = t.size() - 5;  // width of the second year
    if ((t.size() != 7 && t.size() != 9) || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, w))
        return false;
    const int from = std::stoi(t.substr(0, 4));
    int to = std::stoi(t.substr(5));
    // A two-digit end year takes the century of the first year, or the next century when it is
    // smaller than the first year's last two digits: "2025-30" gives 30 + 2000 = 2030, "1995-00"
    // gives 0 + 1900 + 100 = 2000.
    if (w == 2) to += from / 100 * 100 + (to < from % 100 ? 100 : 0);
    // The span must start at the last main-field epoch, since Model::at applies the secular
    // variation from there.
    if (from != static_cast<int>(last_epoch) || to <= from) return false;
    *end = to;
    return true;
}

Header read_header(const std::vector<std::string>& kinds, const std::vector<std::string>& cols,
                   const std::string& file, int line) {
    if (cols.size() < 4 || cols[0] != "g/h" || cols[1] != "n" || cols[2] != "m")
        fail(file, line, "expected the header \"g/h n m\" followed by the epochs");
    // The kinds themselves are not interpreted, only counted. read_iaga has already checked that
    // there are at least 4, so the subtraction in the message cannot wrap.
    if (kinds.size() != cols.size())
        fail(file, line,
             "the two header lines have " + std::to_string(kinds.size() - 3) + " and " +
                 std::to_string(cols.size() - 3) + " columns");
    Header h;
    for (size_t i = 3; i < cols.size(); ++i) {
        double e;
        // A span such as "2025-30" is not a whole number token, so it falls through to the next
        // branch. That branch accepts it only in the last column and has an empty body because
        // sv_span has already stored the end year.
        if (number(cols[i], &e)) {
            // Model::at searches the epochs by bisection and divides by the difference of
            // neighbours, so they must increase strictly.
            if (e < 1000 || e > 9999 || (!h.epochs.empty() && e <= h.epochs.back()))
                fail(file, line, "epoch \"" + cols[i] + "\" is not a year after the one before");
            h.epochs.push_back(e);
        } else if (i + 1 == cols.size() && !h.epochs.empty() &&
                   sv_span(cols[i], h.epochs.back(), &h.sv_end)) {
        } else {
            fail(file, line,
                 "column " + std::to_string(i + 1) + " \"" + cols[i] +
                     "\" is neither an epoch nor the secular-variation span of the last one");
        }
    }
    return h;
}

}  // namespace

namespace {

// One coefficient line, kept until the whole file is read because the arrays cannot be sized
// before the highest degree is known.
struct Row {
    int line;
    bool is_h;
    int n, m;
    std::vector<double> values;  // one per column after "g/h n m"
};

Row read_row(const std::vector<std::string>& t, size_t want, const std::string& file, int line) {
    if (t.size() != want)
        fail(file, line,
             "expected " + std::to_string(want) + " fields, found " + std::to_string(t.size()));
    Row r;
    r.line = line;
    if ((t[0] != "g" && t[0] != "h") || !integer(t[1], &r.n) || !integer(t[2], &r.m))
        fail(file, line, "expected \"g\" or \"h\", a degree and an order");
    r.is_h = t[0] == "h";
    // These bounds keep GaussSet::index inside the arrays built later and the degree within the
    // recursion tables of synthesise. An h of order 0 is refused because it would multiply sin 0
    // and have no effect.
    if (r.n < 1 || r.n > kMaxDegree || r.m < 0 || r.m > r.n || (r.is_h && r.m == 0))
        fail(file, line,
             "no coefficient " + t[0] + " " + t[1] + " " + t[2] + " (degree 1-" +
                 std::to_string(kMaxDegree) + ", order 0-degree, h from order 1)");
    for (size_t k = 3; k < t.size(); ++k) {
        double v;
        if (!number(t[k], &v))
            fail(file, line,
                 "field " + std::to_string(k + 1) + " \"" + t[k] + "\" is not a number");
        r.values.push_back(v);
    }
    return r;
}

}  // namespace

// Reads in two passes: the loop checks the headers and collects rows, then the rows are placed in
// arrays sized by the highest degree found. Which header is still awaited follows from kinds being
// empty and have_header being false. Every failure throws, so no partial model is returned.
Model read_iaga(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    std::vector<std::string> kinds;
    Header head;
    bool have_header = false;
    std::vector<Row> rows;
    while (std::getline(in, raw)) {
        ++line;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::vector<std::string> t = split(raw);
        // Comment and blank lines are skipped anywhere in the file, but they still count in the
        // line numbers of messages.
        if (t.empty() || t[0][0] == '#') continue;
        if (kinds.empty()) {
            if (t.size() < 4 || t[0] != "c/s" || t[1] != "deg" || t[2] != "ord")
                fail(file, line,
                     "expected the IAGA header \"c/s deg ord\" followed by the model kinds");
            kinds = t;
        } else if (!have_header) {
            head = read_header(kinds, t, file, line);
            have_header = true;
        } else {
            // The comparison adds 1 when there is a secular-variation column: 26 epochs from 1900
            // to 2025 with a span make 3 + 26 + 1 = 30 fields per row.
            rows.push_back(read_row(t, 3 + head.epochs.size() + (head.sv_end > 0), file, line));
        }
    }
    if (kinds.empty())
        fail(file, std::max(line, 1),
             "no IAGA header: the file is empty or not a coefficient table");
    if (!have_header) fail(file, line, "the file ends after the first header line");
    if (rows.empty()) fail(file, line, "the file ends before the first coefficient");

    int nmax = 0;
    for (const Row& r : rows) nmax = std::max(nmax, r.n);
    Model model;
    model.epochs = head.epochs;
    model.fields.resize(head.epochs.size());
    for (GaussSet& s : model.fields) s.resize(nmax);
    model.secular.resize(nmax);
    // The first half is for g, the second for h. With nmax 13 each half has 14 * 15 / 2 = 105
    // entries, so h(n, m) is at 105 + i. Lines count from 1, so 0 means not seen.
    std::vector<int> seen(2 * GaussSet::index(nmax + 1, 0), 0);  // line of each g, then each h
    for (const Row& r : rows) {
        const size_t i = GaussSet::index(r.n, r.m);
        int& where = seen[(r.is_h ? seen.size() / 2 : 0) + i];
        // A repeated coefficient is refused rather than letting the later line overwrite the
        // earlier one.
        if (where)
            fail(file, r.line,
                 std::string("coefficient ") + (r.is_h ? "h " : "g ") + std::to_string(r.n) + " " +
                     std::to_string(r.m) + " was given on line " + std::to_string(where));
        where = r.line;
        for (size_t k = 0; k < r.values.size(); ++k) {
            // Columns follow the header order, so value k belongs to epoch k and the one after the
            // last epoch is the secular variation.
            GaussSet& s = k < head.epochs.size() ? model.fields[k] : model.secular;
            (r.is_h ? s.h : s.g)[i] = r.values[k];
        }
    }
    // Every g and h up to nmax must have had a row; a gap would otherwise stay as a silent zero
    // from resize.
    for (int n = 1; n <= nmax; ++n)
        for (int m = 0; m <= n; ++m) {
            const size_t i = GaussSet::index(n, m);
            const bool g_ok = seen[i], h_ok = m == 0 || seen[seen.size() / 2 + i];
            if (!g_ok || !h_ok)
                fail(file, line,
                     "the file ends without coefficient " + std::string(g_ok ? "h " : "g ") +
                         std::to_string(n) + " " + std::to_string(m) + " (truncated?)");
        }
    // The sets may end up with different degrees after this; Model::at combines them by treating
    // the missing entries as zero.
    for (GaussSet& s : model.fields) s.trim();
    model.secular.trim();
    model.valid_from = head.epochs.front();
    // Without a span column the model ends at its last epoch, and the secular set, still all zero,
    // has been trimmed to degree 0.
    model.valid_to = head.sv_end > 0 ? head.sv_end : head.epochs.back();
    // "igrf14coeffs.txt" is IGRF-14; other names keep the file's name.
    const std::string base = file.substr(file.find_last_of('/') + 1);
    const int generation = igrf_generation(base);
    model.name = generation >= 0 ? "IGRF-" + std::to_string(generation) : base;
    model.file = file;
    return model;
}

namespace {

// The key is tested before it is read because operator[] on a const JSON object requires the key
// to exist.
double json_number(const nlohmann::json& j, const char* key, const std::string& file) {
    if (!j.contains(key) || !j[key].is_number())
        throw Error(file + ": \"" + key + "\" is missing or not a number");
    const double v = j[key].get<double>();
    if (!std::isfinite(v)) throw Error(file + ": \"" + key + "\" is not finite");
    return v;
}

// Demands exactly `size` values, since they are used directly in GaussSet order. The position in
// the message is that flat index: value 4 is degree 2, order 1 (2 * 3 / 2 + 1).
std::vector<double> json_array(const nlohmann::json& j, const char* key, size_t size,
                               const std::string& file) {
    if (!j.contains(key) || !j[key].is_array())
        throw Error(file + ": \"" + key + "\" is missing or not an array");
    const auto& a = j[key];
    if (a.size() != size)
        throw Error(file + ": \"" + key + "\" has " + std::to_string(a.size()) +
                    " values, expected " + std::to_string(size));
    std::vector<double> out(size);
    for (size_t i = 0; i < size; ++i) {
        if (!a[i].is_number() || !std::isfinite(a[i].get<double>()))
            throw Error(file + ": \"" + key + "\" value " + std::to_string(i) + " is not a number");
        out[i] = a[i].get<double>();
    }
    return out;
}

// "2019-12-10T08:00:00.000Z" as a decimal year (0 when absent or not a date).
double json_date(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_string()) return 0;
    int y, mo, d;
    // Only the leading date is matched; the time after it is ignored.
    if (std::sscanf(j[key].get<std::string>().c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return 0;
    const double v = dDateValue_SYS(y, mo, d);
    return v == GS_R8DM ? 0 : v;
}

}  // namespace

Model read_wmm_json(const std::string& text, const std::string& file) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The byte position gives the line.
        const size_t upto = std::min(text.size(), static_cast<size_t>(e.byte));
        // Counts the newlines before the error and adds 1. The position is capped at the text size
        // because an error at the end of input can lie past the last byte.
        const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + upto, '\n'));
        fail(file, line, "not valid JSON");
    } catch (const nlohmann::json::exception&) {
        // This handler must come after the one for parse_error, which derives from the same
        // exception class.
        throw Error(file + ": a number is out of range");  // e.g. 1e400
    }
    if (!j.is_object()) throw Error(file + ": not a World Magnetic Model coefficient object");
    const double nd = json_number(j, "n_max", file);
    if (nd < 1 || nd > kMaxDegree || nd != std::floor(nd))
        throw Error(file + ": \"n_max\" must be a degree from 1 to " + std::to_string(kMaxDegree));
    const int nmax = static_cast<int>(nd);
    // The number of entries for degrees 0 to nmax: n_max 12 needs 13 * 14 / 2 = 91 values in each
    // of the four arrays.
    const size_t size = GaussSet::index(nmax + 1, 0);
    Model model;
    const double epoch = json_number(j, "epoch", file);
    if (epoch < 1000 || epoch > 9999) throw Error(file + ": \"epoch\" is not a year");
    model.epochs = {epoch};
    model.fields.resize(1);
    GaussSet& main = model.fields[0];
    // The degree is set directly instead of through resize, because json_array supplies whole
    // vectors of the matching size.
    main.nmax = model.secular.nmax = nmax;
    main.g = json_array(j, "main_field_coeff_g", size, file);
    main.h = json_array(j, "main_field_coeff_h", size, file);
    model.secular.g = json_array(j, "secular_var_coeff_g", size, file);
    model.secular.h = json_array(j, "secular_var_coeff_h", size, file);
    // Whatever the file holds for degree 0 is dropped, to keep the GaussSet rule that this entry
    // is zero.
    main.g[0] = main.h[0] = model.secular.g[0] = model.secular.h[0] = 0.0;
    main.trim();
    model.secular.trim();
    // A WMM release is valid for five years from its epoch.
    model.valid_from = epoch;
    model.valid_to = epoch + 5.0;
    model.issued = json_date(j, "start_date");
    model.name = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>()
                                                             : "WMM-" + std::to_string(int(epoch));
    model.file = file;
    return model;
}

int igrf_generation(const std::string& name) {
    std::string t = name;
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string head = "igrf", tail = "coeffs.txt";
    // The length of the part between head and tail: "igrf14coeffs.txt" has 16 characters, less 4 +
    // 10, leaving 2. The min stops the subtraction wrapping, so a shorter name gives 0 and is
    // refused.
    const size_t n = t.size() - std::min(t.size(), head.size() + tail.size());
    // At most 4 digits are accepted, so stoi cannot overflow.
    if (n == 0 || n > 4 || t.compare(0, 4, head) != 0 ||
        t.compare(4 + n, std::string::npos, tail) != 0 || !digits(t, 4, n))
        return -1;
    return std::stoi(t.substr(4, n));
}

Model load_model_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot be opened");
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // The first character that is not blank decides the format. An empty file goes to read_iaga,
    // which reports the absent header.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') return read_wmm_json(text, path);
    return read_iaga(text, path);
}

}  // namespace vexo::geomag

/*
 * Turns delimited text into a checked list of picks, stopping with an InputError at the first
 * thing it cannot accept. read_picks takes the stream line by line and drives one Reader: the
 * first line that is neither blank nor a comment becomes the header, which fixes the delimiter and
 * the column positions, and later ones are rows read through those positions. Values and repeated
 * IDs are checked as a row arrives; cluster checks need the complete list and wait for finish,
 * which moves the list out and so ends the Reader's use.
 */
#include "vexo/lib/fit_picks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace vexo::fit {
namespace {

// Indexes both kNames and Reader::col_, so the order here must match theirs; kColumns is the count
// and stays last.
enum Column { kId, kX, kY, kMask, kFixedZ, kCluster, kColumns };
constexpr const char* kNames[kColumns] = {"ID", "X", "Y", "Mask", "FIXED_Z", "Cluster"};

// Splits a record at `sep` (quotes as in RFC 4180). False when a quote is not closed.
bool split(std::string_view rec, char sep, std::vector<std::string>& out) {
    // Starting from one empty value gives one value more than there are separators outside quotes:
    // 1,,3 gives three values, the middle one empty.
    out.assign(1, std::string());
    bool quoted = false;
    for (size_t i = 0; i < rec.size(); ++i) {
        char c = rec[i];
        // Tested before the plain quote: inside quotes a doubled quote is one literal character
        // and must not end the quoted part.
        if (quoted && c == '"' && i + 1 < rec.size() && rec[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == sep && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return !quoted;
}

// The delimiter found most often outside quotes (ties: ',' then ';' then tab).
char detect_delimiter(std::string_view header) {
    const char candidates[] = {',', ';', '\t'};
    size_t count[3] = {0, 0, 0};
    bool quoted = false;
    for (char c : header) {
        if (c == '"') quoted = !quoted;
        for (int k = 0; k < 3 && !quoted; ++k) count[k] += c == candidates[k];
    }
    int best = 0;
    // The strict comparison lets the earlier candidate win a tie. ID;X;Y counts 0, 2, 0 and gives
    // ';', while a header with none of the three falls back to ','.
    for (int k = 1; k < 3; ++k)
        if (count[k] > count[best]) best = k;
    return candidates[best];
}

bool empty_value(std::string_view v) { return v.empty() || v == "*"; }

class Reader {
public:
    explicit Reader(const std::string& label) : label_(label) {}

    [[noreturn]] void fail(size_t line, const std::string& what) const {
        throw InputError(label_ + ":" + std::to_string(line) + ": " + what);
    }
    // Only for a column the header has: an absent one holds -1 in col_, which is no index into
    // header_. Positions are stored from 0 and reported from 1.
    [[noreturn]] void fail_at(size_t line, int c, const std::string& what) const {
        size_t at = static_cast<size_t>(col_[c]);
        fail(line, "column " + std::to_string(at + 1) + " (" + header_[at] + "): " + what);
    }

    void header(std::string_view rec, size_t line) {
        list_.delimiter = detect_delimiter(rec);
        if (!split(rec, list_.delimiter, header_)) fail(line, "a quoted name is not closed");
        for (auto& h : header_) h = std::string(trim(h));
        for (size_t i = 0; i < header_.size(); ++i)
            for (int c = 0; c < kColumns; ++c) {
                if (!same_name(header_[i], kNames[c])) continue;
                // Only the known columns must be unique; other names may repeat, since nothing
                // looks them up.
                if (col_[c] >= 0)
                    fail(line, "column " + std::to_string(i + 1) + " (" + header_[i] +
                                   ") names " + kNames[c] + " again (column " +
                                   std::to_string(col_[c] + 1) + ")");
                col_[c] = static_cast<int>(i);
            }
        for (int c : {kId, kX, kY})
            if (col_[c] < 0) fail(line, "the header has no column " + std::string(kNames[c]) +
                                            " (it names " + names() + ")");
        list_.has_mask = col_[kMask] >= 0;
        list_.has_fixed_z = col_[kFixedZ] >= 0;
        list_.has_cluster = col_[kCluster] >= 0;
    }

    void row(std::string_view rec, size_t line) {
        if (!split(rec, list_.delimiter, f_)) fail(line, "a quoted value is not closed");
        // A trailing delimiter counts as one more, empty value, so 1,2,3, has four values and is
        // refused under a three-column header. Equal widths also keep the index in value() within
        // f_.
        if (f_.size() != header_.size())
            fail(line, "expected " + std::to_string(header_.size()) +
                           " values (one per column of the header), found " +
                           std::to_string(f_.size()));
        Pick p;
        p.line = line;
        identifier(line, p);
        p.x = number(line, kX);
        p.y = number(line, kY);
        if (col_[kMask] >= 0) p.mask = mask(line);
        // The emptiness test comes first because number() refuses a missing value; here it means
        // that fixed_z keeps its GS_R8DM default.
        if (col_[kFixedZ] >= 0 && !empty_value(value(kFixedZ))) p.fixed_z = number(line, kFixedZ);
        if (col_[kCluster] >= 0) p.cluster = cluster(line);
        list_.picks.push_back(std::move(p));
    }

    PickList finish() {
        if (header_.empty()) throw InputError(label_ + ": no header row naming ID, X and Y");
        if (list_.picks.empty()) throw InputError(label_ + ": no picks after the header");
        check_clusters();
        return std::move(list_);
    }
    bool has_header() const { return !header_.empty(); }

private:
    // The view points into f_, so it holds only until the next row is split.
    std::string_view value(int c) const { return trim(f_[static_cast<size_t>(col_[c])]); }

    std::string names() const {
        std::string s;
        for (const auto& h : header_) s += (s.empty() ? "\"" : ", \"") + shown(h) + "\"";
        return s;
    }

    double number(size_t line, int c) const {
        std::string_view v = value(c);
        double d;
        if (empty_value(v)) fail_at(line, c, "the value is missing");
        // A decimal comma is allowed only when the comma does not separate values: with ';' the
        // text 12,5 is one number.
        if (!parse_number(v, d, list_.delimiter != ','))
            fail_at(line, c, "\"" + shown(v) + "\" is not a number");
        return d;
    }

    int32_t mask(size_t line) const {
        std::string_view v = value(kMask);
        if (empty_value(v)) return GS_S4DM;
        double d;
        // The upper bound is 32767, and the truncation test refuses fractions: 2.0 passes as 2,
        // 2.5 fails.
        if (!parse_number(v, d, list_.delimiter != ',') || d <= GS_S2DM || d > INT16_MAX ||
            d != std::trunc(d))
            fail_at(line, kMask, "\"" + shown(v) + "\" is not a mask value (a whole number, 0 or "
                                 "empty to skip the target)");
        return static_cast<int32_t>(d);
    }

    std::string cluster(size_t line) const {
        std::string_view v = value(kCluster);
        if (v.size() > 63)
            fail_at(line, kCluster, "the cluster \"" + shown(v) + "\" is longer than 63 bytes");
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
        // control characters where char is signed.
        for (char c : v)
            if (static_cast<unsigned char>(c) < 0x20)
                fail_at(line, kCluster,
                        "the cluster \"" + shown(v) + "\" contains a control character");
        return std::string(v);
    }

    // The targets of a cluster are fitted together: at most three of them, all with one Mask
    // value (the targets selected together).
    void check_clusters() const {
        // names and members run in parallel, in order of first appearance. The pointers stay valid
        // because picks no longer grows at this point.
        std::vector<std::string> names;
        std::vector<std::vector<const Pick*>> members;
        for (const Pick& p : list_.picks) {
            if (p.cluster.empty()) continue;
            const size_t at =
                size_t(std::find(names.begin(), names.end(), p.cluster) - names.begin());
            if (at == names.size()) {
                names.push_back(p.cluster);
                members.emplace_back();
            }
            members[at].push_back(&p);
        }
        for (size_t c = 0; c < names.size(); ++c) {
            const std::string name = "the cluster \"" + shown(names[c]) + "\" ";
            const auto& m = members[c];
            if (m.size() > 3) {
                std::string lines;
                for (const Pick* p : m)
                    lines += (lines.empty() ? "" : ", ") + std::to_string(p->line);
                throw InputError(label_ + ": " + name + "has " + std::to_string(m.size()) +
                                 " targets (lines " + lines +
                                 "); at most three are fitted together");
            }
            for (const Pick* p : m)
                if (p->mask != m[0]->mask)
                    throw InputError(label_ + ":" + std::to_string(p->line) + ": " + name +
                                     "mixes mask groups: Mask " + mask_text(p->mask) + " here, " +
                                     mask_text(m[0]->mask) + " on line " +
                                     std::to_string(m[0]->line) +
                                     " (the targets of a cluster are fitted together: give them "
                                     "one Mask value)");
        }
    }
    static std::string mask_text(int32_t mask) {
        return mask == GS_S4DM ? "empty" : std::to_string(mask);
    }

    void identifier(size_t line, Pick& p) {
        std::string_view v = value(kId);
        if (v.empty()) fail_at(line, kId, "the ID is empty");
        if (v.size() > 63)
            fail_at(line, kId, "the ID \"" + shown(v) + "\" is longer than 63 bytes");
        for (char c : v)
            if (static_cast<unsigned char>(c) < 0x20)
                fail_at(line, kId, "the ID \"" + shown(v) + "\" contains a control character");
        std::string_view head = v.substr(0, v.find_first_of(" \t_"));
        int64_t n = 0;
        // Ten digits are enough for an int32_t, and the limit keeps n far from overflowing its 64
        // bits. An ID such as _a has an empty head and fails here.
        bool whole = !head.empty() && head.size() <= 10;
        for (size_t k = 0; whole && k < head.size(); ++k) {
            whole = head[k] >= '0' && head[k] <= '9';
            n = n * 10 + (head[k] - '0');
        }
        // The largest number accepted is 2147483646, as INT32_MAX itself is refused.
        if (!whole || n >= INT32_MAX)
            fail_at(line, kId, "the ID \"" + shown(v) + "\" does not begin with a whole number "
                               "(it numbers the target's subset lines)");
        p.id = std::string(v);
        p.number = static_cast<int32_t>(n);
        // emplace leaves an existing entry alone, so on a repeat the iterator gives the line of
        // the first use.
        auto [at, fresh] = ids_.emplace(p.id, line);
        if (!fresh) fail_at(line, kId, "the ID \"" + shown(v) + "\" is already the ID of line " +
                                           std::to_string(at->second));
        // Catches different IDs with equal numbers, such as 7 and 007_b. Identical IDs have
        // already failed above with the plainer message.
        auto [nat, nfresh] = numbers_.emplace(p.number, line);
        if (!nfresh)
            fail_at(line, kId, "the ID \"" + shown(v) + "\" has the number " +
                                   std::to_string(p.number) + " of the ID on line " +
                                   std::to_string(nat->second) +
                                   " (the number names the target's subset lines)");
    }

    std::string label_;
    std::vector<std::string> header_, f_;
    // Position of each known column in the header, counted from 0, or -1 while not found.
    int col_[kColumns] = {-1, -1, -1, -1, -1, -1};
    PickList list_;
    std::unordered_map<std::string, size_t> ids_;
    std::unordered_map<int32_t, size_t> numbers_;
};

}  // namespace

PickList read_picks(std::istream& in, const std::string& label) {
    Reader r(label);
    std::string rec;
    size_t line = 0;
    // A record is exactly one line, so a quoted value cannot run over a line end; it fails as not
    // closed.
    while (std::getline(in, rec)) {
        ++line;
        std::string_view t = rec;
        // Left in place, the mark would become part of the first column name, which would then not
        // match.
        if (line == 1 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
        // Runs before comments are skipped, so a NUL byte in a comment line is refused too.
        if (t.find('\0') != std::string_view::npos) r.fail(line, "a NUL byte (not a text file)");
        std::string_view body = trim(t);
        if (body.empty() || body.front() == '#') continue;
        // The reader gets the untrimmed line, because blanks at its ends can be delimiters: a
        // trailing tab marks an empty last value.
        if (!r.has_header()) r.header(t, line);
        else r.row(t, line);
    }
    // Tells a read failure from the normal end of the input; otherwise a list cut short could pass
    // as complete.
    if (in.bad()) throw InputError(label + ": the file cannot be read");
    return r.finish();
}

PickList read_picks_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": the pick list cannot be opened");
    return read_picks(in, path);
}

}  // namespace vexo::fit

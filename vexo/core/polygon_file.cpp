// The text of polygon files (layout in host/ply.h).
#include "vexo/core/polygon.h"

#include "vexo/core/element.h"

#include <charconv>
#include <cstdio>

namespace vexo::geo {
namespace {

// '\r' counts as blank so that files with CRLF line ends read like those with LF. '\n' is not
// needed, as the text is split on it beforehand.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A line as it may be quoted in a message: at most 40 bytes, control characters as '?'.
std::string shown(std::string_view s) {
    std::string out(s.substr(0, 40));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    // The dots come on top of the 40 bytes, so a cut line takes 43.
    return s.size() > 40 ? out + "..." : out;
}

// Reads a number at the front of `s` (a leading '+' allowed) and removes it.
bool take_number(std::string_view& s, double& v) {
    // Work goes on in a copy, so `s` keeps its text when no number is found.
    std::string_view t = s;
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        // from_chars takes a '-' but no '+', hence the removal above. Without this test "+-5"
        // would then pass as -5.
        if (!t.empty() && t.front() == '-') return false;
    }
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A number too large for a double fails here as well. "nan" and "inf" do parse, and vertex()
    // turns them away through valid_coordinate.
    if (ec != std::errc() || end == t.data()) return false;
    // Measured from the start of `s`, so the '+' is removed too: "+12 7" leaves " 7".
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return true;
}

// Builds a set line by line. `ring_` is the ring being filled, or null between rings; start() and
// finish() both end it through close(), which checks it. Call line() for each line in order, stop
// at the first false, and call finish() once after the last, or the last ring stays unchecked.
class Parser {
public:
    explicit Parser(PolygonSet& out) : out_(out) {}

    // False with `error_` set.
    bool line(std::string_view text, size_t n) {
        std::string_view t = trim(text);
        if (t.empty() || t.front() == '#') return true;
        if (data::iequals(t, "polygon")) return start(n, false);
        if (data::iequals(t, "hole")) return start(n, true);
        return vertex(t, n);
    }
    bool finish() { return close(); }
    const std::string& error() const { return error_; }

private:
    bool fail(size_t n, const std::string& what) {
        error_ = "line " + std::to_string(n) + ": " + what;
        return false;
    }

    bool start(size_t n, bool hole) {
        // The previous ring must end before a new one begins. This also clears `ring_` before the
        // vectors below grow, which could move the ring it points to.
        if (!close()) return false;
        if (hole && out_.polygons.empty())
            return fail(n, "a hole before any polygon (a hole belongs to the polygon before it)");
        if (!hole) out_.polygons.emplace_back();
        ring_ = hole ? &out_.polygons.back().holes.emplace_back() : &out_.polygons.back().outer;
        ring_line_ = n;
        hole_ = hole;
        return true;
    }

    bool vertex(std::string_view t, size_t n) {
        double v[2];
        std::string_view rest = t;
        bool ok = take_number(rest, v[0]);
        if (ok) {
            std::string_view sep = trim(rest);
            // The numbers need a blank or a comma between them: "5 7", "5,7" and "5 , 7" pass. In
            // "5-7" the rest is "-7", where trimming removes nothing and no comma leads, so it
            // fails.
            ok = sep.size() < rest.size() || (!sep.empty() && sep.front() == ',');
            if (!sep.empty() && sep.front() == ',') sep = trim(sep.substr(1));
            rest = sep;
        }
        // Nothing may follow the second number, so "1 2 3" is refused.
        ok = ok && take_number(rest, v[1]) && trim(rest).empty();
        if (!ok)
            return fail(n, "\"" + shown(t) +
                               "\" is not a vertex: expected two numbers X Y, or the word polygon "
                               "or hole");
        // Text that reads as numbers but holds an unusable value gets its own message, apart from
        // the one for bad syntax.
        for (double c : v)
            if (!valid_coordinate(c))
                return fail(n, std::string(c == GS_R8DM ? "the dummy value" : "a value") +
                                   " is not a coordinate: \"" + shown(t) + "\"");
        if (!ring_) {  // vertices before any keyword: the outer ring of a first polygon
            ring_ = &out_.polygons.emplace_back().outer;
            ring_line_ = n;
            hole_ = false;
        }
        ring_->push_back({v[0], v[1]});
        return true;
    }

    // Ends the ring being read: repeats of the first vertex at the end are dropped, three vertices
    // are needed.
    bool close() {
        // No open ring is fine: a text of only comments and blank lines gives an empty set.
        if (!ring_) return true;
        while (ring_->size() > 1 && ring_->front() == ring_->back()) ring_->pop_back();
        // Reported at the line where the ring began, since the shortage shows only at the next
        // keyword or the end of the text.
        if (ring_->size() < 3)
            return fail(ring_line_, std::string(hole_ ? "the hole" : "the polygon") +
                                        " that starts here has " + std::to_string(ring_->size()) +
                                        " vertices; a ring needs at least 3");
        ring_ = nullptr;
        return true;
    }

    PolygonSet& out_;
    Ring* ring_ = nullptr;
    size_t ring_line_ = 0;
    bool hole_ = false;
    std::string error_;
};

void append_number(std::string& s, double v) {
    char buf[32];
    // Without a format or precision, to_chars writes the shortest text that reads back to the same
    // double, which the round trip through parse_polygons depends on. Such text fits well within
    // 32 bytes.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, ec == std::errc() ? end : buf);
}

void append_ring(std::string& s, const char* keyword, const Ring& r) {
    s += keyword;
    s += '\n';
    for (const Vertex& v : r) {
        append_number(s, v.x);
        s += ' ';
        append_number(s, v.y);
        s += '\n';
    }
}

}  // namespace

bool parse_polygons(std::string_view text, PolygonSet& out, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
    // Everything goes into a local set, and `out` is replaced only after finish() succeeds.
    PolygonSet set;
    Parser p(set);
    size_t n = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' takes all that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.find('\0') != std::string_view::npos) {
            // `n` is raised only in the call below, so this line's number is still n + 1.
            error = "line " + std::to_string(n + 1) + ": a NUL byte (not a text file)";
            return false;
        }
        if (!p.line(line, ++n)) {
            error = p.error();
            return false;
        }
    }
    if (!p.finish()) {
        error = p.error();
        return false;
    }
    out = std::move(set);
    return true;
}

std::string format_polygons(const PolygonSet& set) {
    // Both header lines start with '#', so the parser skips them on reading.
    std::string s =
        "# vexo polygon file: \"polygon\" starts a polygon, \"hole\" a hole in the polygon "
        "before it,\n# then one vertex \"X Y\" a line; rings close implicitly\n";
    for (const Polygon& p : set.polygons) {
        append_ring(s, "polygon", p.outer);
        for (const Ring& h : p.holes) append_ring(s, "hole", h);
    }
    return s;
}

}  // namespace vexo::geo

/*
 * Holds a map as views with groups of drawing items, and reads and writes it as lines of text.
 * Opening parses the file into views and then rebuilds live extension objects from their saved
 * bytes. Saving goes the other way: the objects are turned back into bytes first, then the whole
 * text is written. View handles point into their map, so they must be destroyed before it.
 * Destroying a changed writable map saves it.
 */
#include "vexo/map/map_file.h"

#include "vexo/map/map_items.h"

#include "host/ap.h"
#include "host/map.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/host_dirs.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexo::map {
namespace {

// Two lower-case digits per byte, high half first: 0x4C becomes "4c".
std::string hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Takes digits in either case, so "4C" is 4 * 16 + 12 = 76. An odd length or another character
// returns false, and out may then hold part of the bytes.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
    if (s.size() % 2) return false;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int a = v(s[i]), b = v(s[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<uint8_t>(a * 16 + b));
    }
    return true;
}

// Writes what parse_item reads. The attributes must come before "at", because the parser takes all
// words after it as coordinates.
std::string item_line(const Item& i) {
    std::string out = "item " + i.kind;
    for (const auto& [k, v] : i.attrs) out += " " + k + " " + quote_text(v);
    if (!i.xy.empty()) {
        out += " at";
        for (double v : i.xy) out += " " + number_text(v);
    }
    return out;
}

// The whole word must be a finite number, so "12x", "inf" and "nan" are refused. from_chars
// ignores the locale, so the decimal sign is a point on any machine.
bool read_number(const std::string& word, double& v) {
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    return ec == std::errc() && p == word.data() + word.size() && std::isfinite(v);
}

// Moves p past the blanks as a side effect, so after a false answer it stands on the next token.
bool at_end(const std::string& t, size_t& p) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    return p >= t.size();
}

// "item KIND [KEY VALUE]... [at X Y ...]"; false with `err` on a broken line.
bool parse_item(const std::string& t, size_t p, Item& item, std::string& err) {
    if (!read_token(t, p, item.kind, err)) return false;
    std::string key, value;
    while (!at_end(t, p)) {
        if (!read_token(t, p, key, err)) return false;
        // "at" ends the attributes, so it cannot serve as an attribute key.
        if (key == "at") {
            for (std::string w; !at_end(t, p);) {
                if (!read_token(t, p, w, err)) return false;
                double v;
                if (!read_number(w, v)) {
                    err = "\"" + w + "\" is not a coordinate";
                    return false;
                }
                item.xy.push_back(v);
            }
            // Coordinates are stored flat as X, Y pairs, and code that walks them in steps of two
            // relies on an even count.
            if (item.xy.size() % 2) {
                err = "a drawing item has an odd number of coordinates";
                return false;
            }
            break;
        }
        if (at_end(t, p)) {
            err = "the attribute \"" + key + "\" has no value";
            return false;
        }
        if (!read_token(t, p, value, err)) return false;
        // A repeated key is stored twice, and Item::get answers with the first.
        item.attrs.emplace_back(key, value);
    }
    return true;
}

// Writes the numbers straight into place. After a failure some may be filled in, but parse() then
// throws away the whole view.
bool parse_place(const std::string& t, size_t p, Placement& place, std::string& err) {
    for (double* v : {&place.base[0], &place.base[1], &place.base[2], &place.base[3],
                      &place.data[0], &place.data[1], &place.data[2], &place.data[3]}) {
        std::string w;
        if (!read_token(t, p, w, err) || !read_number(w, *v)) {
            err = "a view's place needs eight numbers (base X0 X1 Y0 Y1, data X0 X1 Y0 Y1)";
            return false;
        }
    }
    // The comparisons are strict, so a rectangle of zero width or height is refused.
    if (!(place.base[1] > place.base[0] && place.base[3] > place.base[2] &&
          place.data[1] > place.data[0] && place.data[3] > place.data[2])) {
        err = "a view's place has an empty rectangle";
        return false;
    }
    place.set = true;
    return true;
}

}  // namespace

// A missing key gives a shared empty string, so callers cannot tell it from an empty value. The
// reference to a found value lasts until the attributes change.
const std::string& Item::get(const std::string& key) const {
    static const std::string none;
    for (const auto& [k, v] : attrs)
        if (k == key) return v;
    return none;
}

// The fallback covers a missing key, an empty value and text that is not a finite number.
double Item::number(const std::string& key, double fallback) const {
    double v;
    const std::string& t = get(key);
    return !t.empty() && read_number(t, v) ? v : fallback;
}

// An existing key keeps its place in the list, so the order in the file does not change. Returning
// the item lets calls be chained.
Item& Item::set(const std::string& key, const std::string& value) {
    for (auto& [k, v] : attrs)
        if (k == key) {
            v = value;
            return *this;
        }
    attrs.emplace_back(key, value);
    return *this;
}

// Ignores ASCII case. Views are held by pointer, so the result stays valid when other views are
// added.
View* Map::find(const std::string& name) {
    for (auto& v : views_)
        if (upper_ascii(v->name) == upper_ascii(name)) return v.get();
    return nullptr;
}

View& Map::add(const std::string& name) {
    // An existing view is emptied in place instead of being replaced by a new object, so handles
    // already open on it still point to a live view. It also takes the new spelling of the name.
    for (auto& v : views_)
        if (upper_ascii(v->name) == upper_ascii(name)) {
            *v = View{};
            v->name = name;
            dirty_ = true;
            return *v;
        }
    views_.push_back(std::make_unique<View>());
    views_.back()->name = name;
    dirty_ = true;
    return *views_.back();
}

std::string Map::serialise() const {
    std::ostringstream out;
    out << "# vexo map\nmap 1\n";
    for (const auto& v : views_) {
        out << "view " << quote_text(v->name) << '\n';
        if (v->place.set) {
            out << "place";
            for (double b : v->place.base) out << ' ' << number_text(b);
            for (double d : v->place.data) out << ' ' << number_text(d);
            out << '\n';
        }
        for (const auto& g : v->grids) out << "grid " << quote_text(g) << '\n';
        // Items follow their group's line because parse() puts an item into the group read last.
        for (const auto& g : v->groups) {
            out << "group " << quote_text(g.name) << '\n';
            for (const auto& i : g.items) out << item_line(i) << '\n';
        }
        for (const auto& [kind, bytes] : v->extensions)
            out << "ext " << kind << ' ' << hex(bytes) << '\n';
        // Lines that parse() did not know are written back, so they survive a load and save,
        // though they move to the end of their view.
        for (const auto& u : v->unknown) out << u << '\n';
    }
    return out.str();
}

bool Map::parse(const std::string& text, std::string* error) {
    // The views are built here and moved into the map after the last line, so a failed parse
    // leaves the map as it was.
    std::vector<std::unique_ptr<View>> views;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    bool header = false;
    // Captures n by reference, so the message names the line being read when the error came up.
    auto fail = [&](const std::string& what) {
        if (error) *error = file_ + ", line " + std::to_string(n) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++n;
        // getline splits at the newline, so a file with Windows line ends leaves a carriage return
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = trim_blanks(line);
        if (t.empty() || t[0] == '#') continue;
        size_t p = 0;
        std::string word, arg, err;
        read_token(t, p, word, err);
        if (!header) {
            // The first line that is neither blank nor a comment must be the version line.
            if (word != "map" || !read_token(t, p, arg, err) || arg != "1")
                return fail("not a map file of this version (expected \"map 1\")");
            header = true;
            continue;
        }
        if (word == "view") {
            if (!read_token(t, p, arg, err)) return fail(err);
            views.push_back(std::make_unique<View>());
            views.back()->name = arg;
            continue;
        }
        if (views.empty()) return fail("\"" + word + "\" before the first view");
        // Lines belong to the view opened last, so a "view" line has to come before its contents.
        View& v = *views.back();
        if (word == "item") {
            if (v.groups.empty()) return fail("a drawing item outside a group");
            Item item;
            if (!parse_item(t, p, item, err)) return fail(err);
            v.groups.back().items.push_back(std::move(item));
        } else if (word == "place") {
            if (!parse_place(t, p, v.place, err)) return fail(err);
        } else if (word == "grid" || word == "group") {
            if (!read_token(t, p, arg, err)) return fail(err);
            if (word == "grid") v.grids.push_back(arg);
            else
                v.groups.push_back(Group{arg, {}});
        } else if (word == "ext") {
            std::string kind, bytes;
            if (!read_token(t, p, kind, err) || !read_token(t, p, bytes, err)) return fail(err);
            std::vector<uint8_t> b;
            if (!unhex(bytes, b)) return fail("the saved extension " + kind + " is not hexadecimal");
            // A second line of the same kind within a view replaces the first.
            v.extensions[kind] = std::move(b);
        } else {
            v.unknown.push_back(t);
        }
    }
    // Reached without a header when the file holds nothing but blank lines and comments.
    if (!header) return fail("empty file, not a map");
    views_ = std::move(views);
    // The map now matches its text, so nothing needs saving yet.
    dirty_ = false;
    return true;
}

bool Map::load(std::string* error) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        if (error) *error = "the file cannot be read";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return parse(s.str(), error);
}

bool Map::save(std::string* error) {
    // A read-only map reports success without writing anything.
    if (!writable_) return true;
    // Must come before serialise(), which writes the stored bytes and knows nothing of the live
    // objects.
    save_extensions();
    if (!write_file_atomically(file_, serialise(), error)) return false;
    // The marks are cleared after the file is written, so a failed save leaves the map dirty and
    // it can be tried again.
    dirty_ = false;
    for (auto& v : views_) v->extension.mark_saved();
    return true;
}

// Extension objects keep their own mark, so a change inside one counts even if the map itself was
// not touched.
bool Map::dirty() const {
    if (dirty_) return true;
    for (const auto& v : views_)
        if (v->extension.dirty()) return true;
    return false;
}

std::string Map::describe(const View& v) const {
    return "view \"" + v.name + "\" of map \"" + file_ + "\"";
}

// Restores the objects saved under kExtKind; other kinds, such as the map link, stay as bytes. A
// failed restore does not stop the map from opening.
void Map::restore_extensions() {
    for (auto& v : views_) {
        auto saved = v->extensions.find(kExtKind);
        if (saved != v->extensions.end())
            ext::restore_reported(ap_, v->extension, saved->second, describe(*v), "hCreat_MAP");
    }
}

void Map::save_extensions() {
    for (auto& v : views_) {
        // Without a live object the bytes already stored stay as they are and are written back.
        if (!v->extension.attached()) continue;
        std::vector<uint8_t> saved;
        // If an object cannot be saved, its earlier bytes are kept and the other views are still
        // handled.
        if (ext::save_reported(ap_, v->extension, saved, describe(*v), "sSave_MAP"))
            v->extensions[kExtKind] = std::move(saved);
    }
}

// Casts without a check, so the handle must be null or come from hCreat_MAP and not yet be
// destroyed.
Map* map_of(h_map m) { return reinterpret_cast<Map*>(m); }
ViewHandle* view_of(h_mview v) { return reinterpret_cast<ViewHandle*>(v); }

}  // namespace vexo::map

using vexo::map::Map;
using vexo::map::map_of;
using vexo::map::view_of;

namespace {
void register_open_error(h_ap ap, const char* name, const std::string& why) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", name ? name : "");
    SetParmS_AP(ap, "%2", why.c_str());
    RegistErr_AP(ap, 20104, "hCreat_MAP");
}
}  // namespace

// MAP_NEW starts empty without reading a file of that name, and MAP_WRITE_OLD does so if there is
// none. Otherwise the file must exist and parse. The caller owns the handle and ends it with
// Destr_MAP.
h_map hCreat_MAP(h_ap ap, const char* name, int32_t mode) {
    if (!name || !*name) {
        register_open_error(ap, name, "no map name was given.");
        return nullptr;
    }
    auto m = std::make_unique<Map>(ap, name, mode != MAP_READ);
    std::error_code ec;
    // This form of exists() reports through ec instead of throwing, and a failed query counts as
    // no file.
    bool exists = std::filesystem::exists(name, ec);
    if (mode == MAP_NEW || (mode == MAP_WRITE_OLD && !exists)) {
        // Marks the new map as changed, so it is written at the end even if no view is added.
        m->touch();
    } else {
        std::string err;
        if (!exists) {
            register_open_error(ap, name, "the map does not exist.");
            return nullptr;
        }
        if (!m->load(&err)) {
            register_open_error(ap, name, err);
            return nullptr;
        }
        // Needs the parsed views, so it follows load().
        m->restore_extensions();
    }
    return reinterpret_cast<h_map>(m.release());
}

// Returns 0 for a read-only map too, since save() has nothing to do there.
int16_t sSave_MAP(h_map map) {
    Map* m = map_of(map);
    if (!m) return 1;
    std::string err;
    if (m->save(&err)) return 0;
    if (m->ap()) {
        SetParmS_AP(m->ap(), "%1", m->file().c_str());
        SetParmS_AP(m->ap(), "%2", err.c_str());
        RegistErr_AP(m->ap(), 22003, "sSave_MAP");
    }
    return 1;
}

void Destr_MAP(h_map map) {
    Map* m = map_of(map);
    if (!m) return;
    // The map is freed whatever the save returns; a failure shows up as a registered error.
    if (m->writable() && m->dirty()) sSave_MAP(map);
    delete m;
}

// The text belongs to the map and must not be used after Destr_MAP.
const char* szGetName_MAP(h_map map) { return map_of(map) ? map_of(map)->file().c_str() : ""; }
int32_t lNumViews_MAP(h_map map) {
    return map_of(map) ? static_cast<int32_t>(map_of(map)->views().size()) : 0;
}
int16_t sGetViewName_MAP(h_map map, int32_t index, char* name, int32_t size) {
    Map* m = map_of(map);
    if (!m || index < 0 || static_cast<size_t>(index) >= m->views().size()) return 1;
    vexo::copy_bounded(m->views()[static_cast<size_t>(index)]->name, name, size);
    return 0;
}

// MVIEW_WRITE_NEW empties a view that already exists, MVIEW_WRITE_OLD keeps it or creates it if
// missing, and MVIEW_READ needs it to exist. A writing mode also needs a writable map.
h_mview hCreat_MVIEW(h_map map, const char* name, int32_t mode) {
    Map* m = map_of(map);
    if (!m || !name || !*name) return nullptr;
    vexo::map::View* v = m->find(name);
    if (mode != MVIEW_READ && !m->writable()) {
        register_open_error(m->ap(), name, "the map is open for reading only.");
        return nullptr;
    }
    if (mode == MVIEW_WRITE_NEW || (mode == MVIEW_WRITE_OLD && !v)) v = &m->add(name);
    if (!v) {
        register_open_error(m->ap(), name, "the map has no view of this name.");
        return nullptr;
    }
    // Destr_MVIEW takes this count back, so the two calls must be paired.
    ++m->open_views;
    auto* handle = new vexo::map::ViewHandle{m, v, mode != MVIEW_READ, {}};
    // Extension objects belong to the view, not the handle: any handle of the view reaches them,
    // and a map open for writing saves them.
    vexo::ext::bind(handle,
                    vexo::ext::Binding{&v->extension, m->ap(), m->writable(), m->describe(*v)});
    return reinterpret_cast<h_mview>(handle);
}

void Destr_MVIEW(h_mview view) {
    auto* v = view_of(view);
    if (!v) return;
    // The binding is registered under the handle's address, so it is removed before that memory is
    // freed and can be reused.
    vexo::ext::unbind(v);
    --v->map->open_views;
    delete v;
}

const char* szGetName_MVIEW(h_mview view) { return view_of(view) ? view_of(view)->view->name.c_str() : ""; }
h_map hGetMAP_MVIEW(h_mview view) {
    return view_of(view) ? reinterpret_cast<h_map>(view_of(view)->map) : nullptr;
}

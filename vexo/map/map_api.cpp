// The host's calls for a view's groups, drawing items, aggregates, colour transforms and colour
// bars, and for rendering maps (host/map.h), over the map model and renderer of vexo/map.
#include "host/ap.h"
#include "host/map.h"
#include "host/vv.h"
#include "vexo/core/bounded_text.h"
#include "vexo/map/grid_store.h"
#include "vexo/map/map_items.h"
#include "vexo/map/render.h"

#include <cctype>
#include <memory>

namespace vexo::map {
namespace {

// A view's group seen as a list of its layers. It keeps the group's index instead of a pointer,
// because the groups vector may move when it grows. The index holds while the groups keep their
// places, and the view handle must outlive this object.
struct Aggregate {
    ViewHandle* view;
    size_t group;
    // Held by pointer so that a Layer keeps its address while the vector grows; h_lay handles are
    // these addresses.
    std::vector<std::unique_ptr<struct Layer>> layers;
};
struct Layer {
    Aggregate* agg;
    size_t item;
    // Looks the item up afresh on each call and checks no range, so the group and the item must
    // still be where hMakeAGG_MVIEW found them.
    Item& item_ref() { return agg->view->view->groups[agg->group].items[item]; }
};
// A copy of a layer's colours, free of the layer itself. Changes to it reach the map when
// sSetITR_LAY writes them back.
struct ColourTransform {
    std::string table;
    Zones zones;
    double bright = 0;
};

// Handles are plain pointer casts, so a null handle becomes a null pointer that callers can test.
Aggregate* agg_of(h_agg a) { return reinterpret_cast<Aggregate*>(a); }
Layer* layer_of(h_lay l) { return reinterpret_cast<Layer*>(l); }
ColourTransform* itr_of(h_itr i) { return reinterpret_cast<ColourTransform*>(i); }

void report(h_ap ap, const std::string& what, const std::string& why, const char* function) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", what.c_str());
    SetParmS_AP(ap, "%2", why.c_str());
    RegistErr_AP(ap, 10000, function);
}

// Ignores ASCII case and returns the first match. The pointer is good until a group is added or
// deleted.
Group* find_group(View& v, const std::string& name) {
    for (auto& g : v.groups)
        if (upper_ascii(g.name) == upper_ascii(name)) return &g;
    return nullptr;
}

// The current group of a writable view handle, or null.
Group* current(h_mview view) {
    auto* v = view_of(view);
    // The handle remembers the current group by name, so after that group is deleted the lookup
    // gives null instead of a stale pointer. The name is empty until sGroupStream_MVIEW or
    // sAggregate_MVIEW sets it.
    if (!v || !v->writable || v->draw.group.empty()) return nullptr;
    return find_group(*v->view, v->draw.group);
}

// Adds an item to the current group; 1 when there is none.
int16_t add(h_mview view, Item item) {
    Group* g = current(view);
    if (!g) return 1;
    g->items.push_back(std::move(item));
    view_of(view)->map->touch();
    return 0;
}

// Flattens two vectors into X, Y pairs up to the shorter length, leaving out a pair when either
// value is the dummy. X of 1, dummy, 3 with Y of 4, 5, 6 gives 1, 4, 3, 6, with no mark of the
// gap. A null vector gives no points.
std::vector<double> points_of(h_vv x, h_vv y) {
    std::vector<double> xy;
    const int32_t n = x && y ? std::min(Len_VV(x), Len_VV(y)) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const double a = dGetE_VV(x, i), b = dGetE_VV(y, i);
        if (a == GS_R8DM || b == GS_R8DM) continue;
        xy.push_back(a);
        xy.push_back(b);
    }
    return xy;
}

// Copies the handle's line colour and width into the item, so a later style call leaves items
// already drawn as they are.
Item styled(const ViewHandle& v, const char* kind, std::vector<double> xy) {
    Item i;
    i.kind = kind;
    i.set("colour", v.draw.line_colour).set("width", number_text(v.draw.line_width));
    i.xy = std::move(xy);
    return i;
}

void extend(double* box, double x, double y) {
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
}

// Codes other than 1 and 2 fall back to linear zones.
Zoning zoning_of(int32_t code) {
    return code == 1 ? Zoning::EqualArea : code == 2 ? Zoning::Log : Zoning::Linear;
}

}  // namespace
}  // namespace vexo::map

using namespace vexo::map;

int32_t lNumGroups_MVIEW(h_mview view) {
    auto* v = view_of(view);
    return v ? static_cast<int32_t>(v->view->groups.size()) : 0;
}

int16_t sGetGroupName_MVIEW(h_mview view, int32_t index, char* name, int32_t size) {
    auto* v = view_of(view);
    if (!v || index < 0 || static_cast<size_t>(index) >= v->view->groups.size()) return 1;
    // Also returns 1 when copy_bounded reports failure.
    return vexo::copy_bounded(v->view->groups[static_cast<size_t>(index)].name, name, size) ? 0 : 1;
}

int32_t lFindGroup_MVIEW(h_mview view, const char* name) {
    auto* v = view_of(view);
    if (!v || !name) return -1;
    for (size_t i = 0; i < v->view->groups.size(); ++i)
        if (vexo::upper_ascii(v->view->groups[i].name) == vexo::upper_ascii(name))
            return static_cast<int32_t>(i);
    return -1;
}

// Deleting a group that does not exist counts as success.
int16_t sDeleteGroup_MVIEW(h_mview view, const char* name) {
    auto* v = view_of(view);
    if (!v || !v->writable || !name) return 1;
    const int32_t i = lFindGroup_MVIEW(view, name);
    if (i >= 0) {
        // Later groups move down by one, so indexes fetched before this call no longer fit.
        v->view->groups.erase(v->view->groups.begin() + i);
        v->map->touch();
    }
    return 0;
}

// Makes the named group the target of the drawing calls, creating it if needed. MVIEW_GROUP_NEW
// empties an existing group; other modes add to what it holds.
int16_t sGroupStream_MVIEW(h_mview view, const char* name, int32_t mode) {
    auto* v = view_of(view);
    if (!v || !v->writable || !name || !*name) return 1;
    Group* g = find_group(*v->view, name);
    if (!g) {
        v->view->groups.push_back(Group{name, {}});
        // Taken after push_back, which may have moved the vector's elements.
        g = &v->view->groups.back();
    } else if (mode == MVIEW_GROUP_NEW) {
        g->items.clear();
    }
    v->draw.group = g->name;
    v->map->touch();
    return 0;
}

int16_t sGetGroupExtent_MVIEW(h_mview view, const char* name, double* x0, double* y0, double* x1,
                              double* y1) {
    // The box starts inside out, so the first point sets both its minimum and its maximum.
    double box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    auto* v = view_of(view);
    const Group* g = v && name ? find_group(*v->view, name) : nullptr;
    if (g)
        for (const Item& i : g->items) {
            for (size_t k = 0; k + 1 < i.xy.size(); k += 2) extend(box, i.xy[k], i.xy[k + 1]);
            // A colour bar stores one corner, so its size is added here with room for labels. With
            // the defaults, text size 11 gives 20 + 55 = 75 to the right and 200 + 16.5 = 216.5
            // upwards.
            if (i.kind == "colour_bar" && i.points() == 1) {
                const double text = i.number("text_size", 11);
                extend(box, i.xy[0] + i.number("width", 20) + 5 * text,
                       i.xy[1] + i.number("height", 200) + 1.5 * text);
            }
            // A layer's extent comes from its grid. A grid that cannot be opened adds nothing, and
            // the rest of the group still counts.
            if (i.kind == "layer") try {
                    const auto e = GridStore::get(i.get("grid"))->extent();
                    extend(box, e.x0, e.y0);
                    extend(box, e.x1, e.y1);
                } catch (const std::exception&) {}
        }
    // True if nothing touched the box, since -infinity is not at least +infinity. The outputs then
    // get 1e32 and the call returns 1.
    const bool empty = !(box[2] >= box[0]);
    double* out[4] = {x0, y0, x1, y1};
    for (int k = 0; k < 4; ++k)
        if (out[k]) *out[k] = empty ? 1e32 : box[k];
    return empty ? 1 : 0;
}

// Joins the parts that are not empty with underscores, then turns characters other than letters,
// digits and underscores into underscores. "A", "" and "b c" give "A_b_c".
int16_t sGenGroupName_MVIEW(h_ap, const char* prefix, const char* kind, const char* name, char* out,
                            int32_t size) {
    std::string n;
    for (const char* part : {prefix, kind, name})
        if (part && *part) n += (n.empty() ? "" : "_") + std::string(part);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return vexo::copy_bounded(n, out, size) ? 0 : 1;
}

int16_t sSetTextSize_MVIEW(h_mview view, double size) {
    // A current group is required, so sGroupStream_MVIEW comes before the style calls. Writing the
    // test as !(size > 0) refuses NaN as well.
    if (!current(view) || !(size > 0)) return 1;
    view_of(view)->draw.text_size = size;
    return 0;
}

int16_t sSetLineStyle_MVIEW(h_mview view, const char* colour, double width) {
    Rgb c;
    if (!current(view) || !colour || !(width >= 0)) return 1;
    const std::string t = colour;
    // "none" bypasses the colour parser. For other texts the first seven characters are parsed,
    // while the whole text is stored.
    if (t != "none" && !parse_colour(t.substr(0, 7), c)) return 1;
    view_of(view)->draw.line_colour = t;
    view_of(view)->draw.line_width = width;
    return 0;
}

int16_t sSetFill_MVIEW(h_mview view, const char* colour) {
    Rgb c;
    if (!current(view) || !colour) return 1;
    const std::string t = colour;
    if (t != "none" && !parse_colour(t.substr(0, 7), c)) return 1;
    view_of(view)->draw.fill = t;
    return 0;
}

// Builds the item from the handle's style first; add() then refuses it if the view is read-only or
// has no current group.
int16_t sSymbols_MVIEW(h_mview view, h_vv x, h_vv y, const char* shape, double size) {
    auto* v = view_of(view);
    if (!v || !shape) return 1;
    Item i = styled(*v, "symbol", points_of(x, y));
    i.set("shape", shape).set("size", number_text(size)).set("fill", v->draw.fill);
    return add(view, std::move(i));
}

int16_t sLine_MVIEW(h_mview view, h_vv x, h_vv y) {
    auto* v = view_of(view);
    return v ? add(view, styled(*v, "line", points_of(x, y))) : 1;
}

int16_t sPolygon_MVIEW(h_mview view, h_vv x, h_vv y) {
    auto* v = view_of(view);
    if (!v) return 1;
    Item i = styled(*v, "polygon", points_of(x, y));
    i.set("fill", v->draw.fill);
    return add(view, std::move(i));
}

int16_t sText_MVIEW(h_mview view, const char* text, double x, double y) {
    auto* v = view_of(view);
    if (!v || !text) return 1;
    Item i = styled(*v, "text", {x, y});
    i.set("text", text).set("text_size", number_text(v->draw.text_size));
    return add(view, std::move(i));
}

// Replaces the contents of the named group with a single grid layer. An empty table name means
// "rainbow", and a contour interval that is not positive is stored as 0.
int16_t sAggregate_MVIEW(h_mview view, const char* group, const char* grid, const char* table,
                         int32_t zoning, double brightness, int32_t shade, double contour) {
    auto* v = view_of(view);
    if (!v || !v->writable || !group || !*group || !grid || !*grid) return 1;
    LayerStyle s;
    s.table = table && *table ? table : "rainbow";
    s.zoning = zoning_of(zoning);
    s.bright = brightness;
    s.shade = shade != 0;
    s.contour = contour > 0 ? contour : 0;
    // sGroupStream_MVIEW changes the current group, so the old name is kept and put back after the
    // layer is added. If there was none, the new group stays current.
    const std::string keep = v->draw.group;
    sGroupStream_MVIEW(view, group, MVIEW_GROUP_NEW);
    const int16_t rc = add(view, layer_item(grid, s));
    v->draw.group = keep.empty() ? v->draw.group : keep;
    // The view lists a grid once however many layers use it; names are compared exactly, case
    // included.
    if (std::find(v->view->grids.begin(), v->view->grids.end(), grid) == v->view->grids.end())
        v->view->grids.push_back(grid);
    return rc;
}

int16_t sSetPlace_MVIEW(h_mview view, const double* base, const double* data) {
    auto* v = view_of(view);
    // Both rectangles are in the order X0, X1, Y0, Y1 and must have a positive width and height.
    // parse_place applies the same test, so a place accepted here can be loaded again.
    if (!v || !v->writable || !base || !data ||
        !(base[1] > base[0] && base[3] > base[2] && data[1] > data[0] && data[3] > data[2]))
        return 1;
    Placement& p = v->view->place;
    p.set = true;
    std::copy(base, base + 4, p.base);
    std::copy(data, data + 4, p.data);
    v->map->touch();
    return 0;
}

// Collects the group's items of kind "layer" and returns null when there are none. The caller owns
// the result and frees it with Destr_AGG.
h_agg hMakeAGG_MVIEW(h_mview view, int32_t group) {
    auto* v = view_of(view);
    if (!v || group < 0 || static_cast<size_t>(group) >= v->view->groups.size()) return nullptr;
    auto agg = std::make_unique<Aggregate>();
    agg->view = v;
    agg->group = static_cast<size_t>(group);
    const auto& items = v->view->groups[agg->group].items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == "layer")
            agg->layers.push_back(std::make_unique<Layer>(Layer{agg.get(), i}));
    if (agg->layers.empty()) return nullptr;
    return reinterpret_cast<h_agg>(agg.release());
}

// Frees the layers too, so handles from hGetLayer_AGG end here.
void Destr_AGG(h_agg agg) { delete agg_of(agg); }

int32_t lNumLayers_AGG(h_agg agg) {
    return agg ? static_cast<int32_t>(agg_of(agg)->layers.size()) : 0;
}

h_lay hGetLayer_AGG(h_agg agg, int32_t index) {
    auto* a = agg_of(agg);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->layers.size()) return nullptr;
    return reinterpret_cast<h_lay>(a->layers[static_cast<size_t>(index)].get());
}

// Returns a new object that the caller frees with Destr_ITR. Exceptions from the table or the grid
// are turned into a registered error and null.
h_itr hGetITR_LAY(h_lay layer) {
    auto* l = layer_of(layer);
    if (!l) return nullptr;
    const Item& i = l->item_ref();
    try {
        const LayerStyle s = layer_style(i);
        // The result is dropped; the call is here so that a table that fails to load is reported
        // now.
        ColourTable::load(s.table);
        auto g = GridStore::get(i.get("grid"));
        return reinterpret_cast<h_itr>(
            new ColourTransform{s.table, Zones::for_grid(s.zoning, *g, s.lo, s.hi), s.bright});
    } catch (const std::exception& e) {
        report(l->agg->view->map->ap(), "Reading the colours of the layer of " + i.get("grid"),
               e.what(), "hGetITR_LAY");
        return nullptr;
    }
}

// Writes the colours into the attributes of the layer's item, from where they are saved with the
// map. The transform is only read and stays the caller's.
int16_t sSetITR_LAY(h_lay layer, h_itr itr) {
    auto* l = layer_of(layer);
    auto* t = itr_of(itr);
    if (!l || !t || !l->agg->view->writable) return 1;
    Item& i = l->item_ref();
    i.set("table", t->table)
        .set("zoning", zoning_name(t->zones.kind()))
        .set("bright", number_text(t->bright));
    // Limits are stored for linear and log zones; for equal-area zones the lo and hi attributes
    // are not touched.
    if (t->zones.kind() != Zoning::EqualArea)
        i.set("lo", number_text(t->zones.lo())).set("hi", number_text(t->zones.hi()));
    l->agg->view->map->touch();
    return 0;
}

// Builds a transform from given limits, with no grid and brightness 0. The caller frees it with
// Destr_ITR.
h_itr hCreat_ITR(const char* table, int32_t zoning, double lo, double hi) {
    if (!table || !*table) return nullptr;
    return reinterpret_cast<h_itr>(
        new ColourTransform{table, Zones::make(zoning_of(zoning), lo, hi), 0});
}

void Destr_ITR(h_itr itr) { delete itr_of(itr); }

void SetBright_ITR(h_itr itr, double brightness) {
    // Values outside the range are cut to its ends, so 3 is stored as 1.
    if (itr) itr_of(itr)->bright = std::clamp(brightness, -1.0, 1.0);
}

int16_t sColorBar_MVU(h_mview view, h_itr itr, h_itr, int32_t label_every, double text_scale,
                      double width, double box_height, double x, double y, int32_t flags) {
    auto* v = view_of(view);
    auto* t = itr_of(itr);
    if (!v || !t || flags != 0 || !(width > 0) || !(box_height > 0)) return 1;
    // The scale multiplies the handle's current text size; a scale of zero or less counts as 1.
    const double text = v->draw.text_size * (text_scale > 0 ? text_scale : 1);
    // The bar is passed six times box_height as its height, so a box height of 10 gives 60.
    Item bar =
        colour_bar_item(t->table, t->zones, t->bright, "", x, y, width, 6 * box_height, text);
    // Zero and negative label steps become 1.
    bar.set("label_every", std::to_string(std::max(1, label_every)));
    return add(view, std::move(bar));
}

// Draws straight into the caller's memory. Exceptions are caught here, so the host sees a return
// code and a registered error.
int16_t sRenderBits_MAP(h_map map, void* bits, int32_t width, int32_t height, int32_t stride,
                        const double* area, int32_t left, int32_t top, int32_t right,
                        int32_t bottom) {
    Map* m = map_of(map);
    // The format takes four bytes per pixel, so a row needs a stride of at least 4 * width.
    if (!m || !bits || !area || width <= 0 || height <= 0 || stride < 4 * width) return 1;
    try {
        // This QImage wraps bits without copying or owning them, so the buffer must stay valid
        // until the drawing ends.
        QImage image(static_cast<uchar*>(bits), width, height, stride, QImage::Format_RGB32);
        // The corners may come in either order. A QRect built from two points includes both, hence
        // the - 1: left 0 and right 100 cover pixels 0 to 99.
        const QRect pixels = QRect(QPoint(std::min(left, right), std::min(top, bottom)),
                                   QPoint(std::max(left, right) - 1, std::max(top, bottom) - 1));
        render(*m, image, {area[0], area[1], area[2], area[3]}, pixels);
        return 0;
    } catch (const std::exception& e) {
        report(m->ap(), "Drawing the map " + m->file(), e.what(), "sRenderBits_MAP");
        return 1;
    }
}

int16_t sExportPNG_MAP(h_map map, const char* file, int32_t width, int32_t height,
                       const double* area) {
    Map* m = map_of(map);
    if (!m || !file || width < 1 || height < 1) return 1;
    try {
        ensure_gui();
        QImage image(width, height, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so the background is filled before drawing.
        image.fill(Qt::white);
        // Without an area the whole page is exported.
        const vexo::grid::Region r =
            area ? vexo::grid::Region{area[0], area[1], area[2], area[3]} : page_of(*m);
        render(*m, image, r, QRect(0, 0, width, height));
        save_png(image, file);
        return 0;
    } catch (const std::exception& e) {
        report(m->ap(), "Writing the map " + m->file() + " to " + file, e.what(), "sExportPNG_MAP");
        return 1;
    }
}

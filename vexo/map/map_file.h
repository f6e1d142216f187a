// Maps behind h_map and h_mview: the views of a map file, their groups of drawing items, grid
// references and saved extension objects.
//
// File form (UTF-8 text), views in order, each with its content:
//
//     # vexo map
//     map 1
//     view "Data"
//     place 0 200 0 150 612300 612500 4812500 4812650   (base X0 X1 Y0 Y1, data X0 X1 Y0 Y1)
//     grid "site.grd"
//     group "Targets"
//     item symbol shape "cross" size "8px" label "T1" at 612310.5 4812520.25
//     ext LFMAPEXT 5658...   (the extension's saved bytes in hexadecimal)
//     ext EXT 56584558...    (the module extension object of the view, host/extmgr.h)
//
// A view shows its data area in a rectangle of the map's base units (the page, y up); without a
// "place" line its data units are base units. A drawing item is a kind, attributes as key and
// quoted value, and after "at" its points in the view's units (map_items.h lists the kinds).
//
// Lines of kinds this version does not know are kept and written back unchanged, so a map made by
// a later version keeps what it carries.
#pragma once

#include "host/host_base.h"
#include "host/map.h"
#include "vexo/core/extension_manager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexo::map {

// A drawing item: kind, attributes (kept in order) and points (x0 y0 x1 y1 ... in view units).
struct Item {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<double> xy;

    VEXO_API const std::string& get(const std::string& key) const;  // "" when absent
    VEXO_API double number(const std::string& key, double fallback) const;
    VEXO_API Item& set(const std::string& key, const std::string& value);
    size_t points() const { return xy.size() / 2; }
};

struct Group {
    std::string name;
    std::vector<Item> items;  // drawing items, in drawing order
};

// Where a view's data area lies on the map's page (base units, y up).
struct Placement {
    bool set = false;
    double base[4] = {0, 1, 0, 1};  // X0 X1 Y0 Y1 in base units
    double data[4] = {0, 1, 0, 1};  // X0 X1 Y0 Y1 in the view's data units
};

struct View {
    std::string name;
    Placement place;
    std::vector<std::string> grids;                       // referenced grid files
    std::vector<Group> groups;
    std::map<std::string, std::vector<uint8_t>> extensions;  // saved extension objects by kind
    std::vector<std::string> unknown;                     // lines kept as they were
    ext::Slot extension;  // the module object attached to the view (saved as kind kExtKind)
};

// Kind under which the view's module extension object is saved.
constexpr const char* kExtKind = "EXT";

class VEXO_API Map {
public:
    Map(h_ap ap, std::string file, bool writable) : ap_(ap), file_(std::move(file)),
                                                    writable_(writable) {}
    // Reads the file; false with `error` ("line N: ...") on failure.
    bool load(std::string* error);
    bool save(std::string* error);
    std::string serialise() const;
    bool parse(const std::string& text, std::string* error);

    View* find(const std::string& name);
    View& add(const std::string& name);  // replaces a view of that name
    const std::vector<std::unique_ptr<View>>& views() const { return views_; }

    h_ap ap() const { return ap_; }
    const std::string& file() const { return file_; }
    bool writable() const { return writable_; }
    void touch() { dirty_ = true; }
    // Changed since loaded or saved: its own content, or a newly attached extension object.
    bool dirty() const;
    // Rebuilds the extension objects saved with the views (failures reported with the map's
    // application; the map still opens), and saves the attached ones into their views.
    void restore_extensions();
    void save_extensions();
    // "view "Data" of map "m.map"", for messages.
    std::string describe(const View& v) const;
    int open_views = 0;

private:
    h_ap ap_;
    std::string file_;
    bool writable_;
    bool dirty_ = false;
    std::vector<std::unique_ptr<View>> views_;
};

// The style and current group of the drawing calls made through one view handle.
struct DrawState {
    std::string group;  // current group ("" none)
    std::string line_colour = "#000000", fill = "none";
    double line_width = 1, text_size = 11;  // base units
};

struct ViewHandle {
    Map* map;
    View* view;
    bool writable;
    DrawState draw;
};

VEXO_API Map* map_of(h_map m);
VEXO_API ViewHandle* view_of(h_mview v);

}  // namespace vexo::map

// Maps behind h_map and h_mview: the views of a map file, their groups of drawing items, grid
// references and saved extension objects.
//
// File form (UTF-8 text), views in order, each with its content:
//
//     # vexo map
//     map 1
//     view "Data"
//     grid "site.grd"
//     group "Targets"
//     item "symbol 10.0 20.0"
//     ext LFMAPEXT 5658...   (the extension's saved bytes in hexadecimal)
//
// Lines of kinds this version does not know are kept and written back unchanged, so a map made by
// a later version keeps what it carries.
#pragma once

#include "host/host_base.h"
#include "host/map.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexo::map {

struct Group {
    std::string name;
    std::vector<std::string> items;  // drawing items, in drawing order
};

struct View {
    std::string name;
    std::vector<std::string> grids;                       // referenced grid files
    std::vector<Group> groups;
    std::map<std::string, std::vector<uint8_t>> extensions;  // saved extension objects by kind
    std::vector<std::string> unknown;                     // lines kept as they were
};

class Map {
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
    bool dirty() const { return dirty_; }
    int open_views = 0;

private:
    h_ap ap_;
    std::string file_;
    bool writable_;
    bool dirty_ = false;
    std::vector<std::unique_ptr<View>> views_;
};

struct ViewHandle {
    Map* map;
    View* view;
    bool writable;
};

VEXO_API Map* map_of(h_map m);
VEXO_API ViewHandle* view_of(h_mview v);

}  // namespace vexo::map

// Rendering maps into images: a known grid's cells in known colours, the data-to-pixel transform
// and its inverse for the mouse, markers, colour bar and PNG export; map files keep views, places
// and drawing items.
#include "vexo/map/grid_store.h"
#include "vexo/map/render.h"
#include "vexo/map/site_map.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>

using namespace vexo::map;
using vexo::grid::Grid;
using vexo::grid::Region;

namespace {

// 4 x 3 nodes of 2 m on UTM coordinates; values 0..11 row by row from the south.
std::shared_ptr<Grid> known_grid() {
    auto g = std::make_shared<Grid>(4, 3, 612300, 4812500, 2, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) g->at(c, r) = static_cast<float>(r * 4 + c);
    g->at(3, 2) = std::nanf("");
    return g;
}

int grey_of(QRgb p) { return qRed(p); }

}  // namespace

TEST(Render, KnownGridCellsHaveTheirColours) {
    GridStore::hold("known", known_grid());
    // One view showing the grid's cells (8 x 6 m) exactly on an 80 x 60 image: 20 pixels a cell.
    Map m(nullptr, "", false);
    View& v = m.add("*data");
    v.place.set = true;
    const double base[4] = {0, 80, 0, 60}, data[4] = {612299, 612307, 4812499, 4812505};
    std::copy(base, base + 4, v.place.base);
    std::copy(data, data + 4, v.place.data);
    LayerStyle s;
    s.table = "grey";
    s.lo = 0;
    s.hi = 11;
    v.groups.push_back(Group{"AGG", {layer_item("known", s)}});
    QImage img(80, 60, QImage::Format_ARGB32);
    img.fill(Qt::white);
    render(m, img, {0, 80, 0, 60}, QRect(0, 0, 80, 60));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE("node " + std::to_string(c) + "," + std::to_string(r));
            // The cell of node (c, r) spans pixels 20c..20c+19 across and, from the top, rows
            // 20(2 - r)..+19; every pixel of it has the node's colour.
            for (auto [px, py] : {std::pair{20 * c + 1, 20 * (2 - r) + 1},
                                  std::pair{20 * c + 18, 20 * (2 - r) + 18}}) {
                const QRgb p = img.pixel(px, py);
                if (c == 3 && r == 2)
                    EXPECT_EQ(p, qRgb(255, 255, 255)) << "a blank node shows what is below";
                else
                    EXPECT_NEAR(grey_of(p), 255.0 * (r * 4 + c) / 11, 1.0);
            }
        }
    // The mouse maps back through the same transform: pixel (30, 10) lies in node (1, 2).
    const Transform t = view_transform(v, {0, 80, 0, 60}, QRect(0, 0, 80, 60));
    const auto [x, y] = t.at_pixel(30, 10);
    EXPECT_DOUBLE_EQ(x, 612299 + 30.5 / 10);
    EXPECT_DOUBLE_EQ(y, 4812505 - 10.5 / 10);
    const QPointF back = t.to_pixel(x, y);
    EXPECT_DOUBLE_EQ(back.x(), 30.5);
    EXPECT_DOUBLE_EQ(back.y(), 10.5);
    GridStore::forget("known");
}

TEST(Render, SiteMapShowsMarkersColourBarAndExports) {
    GridStore::hold("site", known_grid());
    SiteMapOptions o;
    o.grid = "site";
    o.channel = "Mag";
    o.units = "nT";
    o.style.table = "grey";
    o.targets = {{612302, 4812502, "T7"}};
    Map m = site_map(*known_grid(), o);
    const Region page = page_of(m);
    EXPECT_DOUBLE_EQ(page.x1, 800);
    QImage img(800, 600, QImage::Format_ARGB32);
    img.fill(Qt::white);
    render(m, img, page, QRect(0, 0, 800, 600));
    const View& data = *m.find(kDataView);
    const Transform t = view_transform(data, page, QRect(0, 0, 800, 600));
    EXPECT_NEAR(t.sx / -t.sy, 1, 1e-9) << "one scale in x and y";
    // The marker's centre is drawn in black.
    const QPointF c = t.to_pixel(612302, 4812502);
    bool black = false;
    for (int dx = -2; dx <= 2; ++dx)
        black = black ||
                qRed(img.pixel(static_cast<int>(c.x()) + dx, static_cast<int>(c.y()) + dx)) < 60;
    EXPECT_TRUE(black) << "marker at the target";
    // The colour bar runs from black (low) at its bottom to white (high) at its top.
    const auto& bar = m.find(kBaseView)->groups[0].items[0];
    const int bx = static_cast<int>(bar.xy[0] + 10), bottom = 600 - static_cast<int>(bar.xy[1]) - 3;
    const int top = 600 - static_cast<int>(bar.xy[1] + bar.number("height", 0)) + 3;
    EXPECT_LT(qRed(img.pixel(bx, bottom)), 20);
    EXPECT_GT(qRed(img.pixel(bx, top)), 235);

    const std::string file = std::filesystem::temp_directory_path() / "vexo-render-test.png";
    save_png(img, file);
    QImage back(QString::fromStdString(file));
    EXPECT_EQ(back.size(), img.size());
    EXPECT_EQ(back.pixel(400, 300), img.pixel(400, 300));
    std::filesystem::remove(file);
    EXPECT_THROW(save_png(img, "/no/such/folder/x.png"), MapError);
    GridStore::forget("site");
}

TEST(Render, MapFilesKeepPlacesAndItems) {
    Map m(nullptr, "", false);
    View& v = m.add("Data");
    v.place.set = true;
    v.place.data[0] = 612300.25;
    v.place.data[1] = 612400;
    v.groups.push_back(Group{
        "Targets", {symbol_item({612310.5, 4812520.125}, "cross", 8, {1, 2, 3}, "T \"1\"", 11)}});
    const std::string text = m.serialise();
    Map back(nullptr, "", false);
    std::string err;
    ASSERT_TRUE(back.parse(text, &err)) << err;
    EXPECT_EQ(back.serialise(), text);
    const View& bv = *back.find("data");
    EXPECT_TRUE(bv.place.set);
    EXPECT_DOUBLE_EQ(bv.place.data[0], 612300.25);
    const Item& i = bv.groups.at(0).items.at(0);
    EXPECT_EQ(i.get("label"), "T \"1\"");
    EXPECT_EQ(i.xy, (std::vector<double>{612310.5, 4812520.125}));
    for (const char* bad :
         {"map 1\nview \"V\"\ngroup \"G\"\nitem symbol at 1\n",
          "map 1\nview \"V\"\ngroup \"G\"\nitem symbol size\n",
          "map 1\nview \"V\"\ngroup \"G\"\nitem symbol at 1 x\n",
          "map 1\nview \"V\"\nplace 0 0 1 1 0 1 0 1\n", "map 1\nview \"V\"\nitem symbol\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(back.parse(bad, &err));
        EXPECT_NE(err.find("line"), std::string::npos) << err;
    }
}

/*
 * Shows a site's map in a window with a coordinate readout and the profile of the line nearest the
 * cursor. The widget's size and the current area determine the map, its transform and its clip
 * rectangle; relayout() rebuilds these together, and painting then draws from a cached image. A
 * mouse move goes through the transform to the readout, to the peers of the map link and to the
 * profile, while cursors from peers come back through a callback and are drawn over the cache. The
 * caller must have made the QApplication, and the content must outlive the window.
 */
#include "vexo/guilib/site_viewer.h"

#include "host/extmgr.h"
#include "host/ipj.h"
#include "host/link.h"
#include "host/map.h"
#include "vexo/core/point_index.h"
#include "vexo/map/profile_plot.h"
#include "vexo/map/render.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace vexo::gui {
namespace {

using grid::Region;

constexpr int kProfileHeight = 180;  // pixels

// The one place where the viewer reports the cursor over its map (site units): the host calls
// the mouse-move hook of an extension object attached to the view, and the cursor goes to the
// peers of the map link (the Add/Review window of the same site follows it).
void publish_cursor_move(h_mview view, h_link link, const std::string& crs, double x, double y) {
    if (view) lMouseMoved_MVIEW(view, x, y);
    // The coordinate system travels with the position, so a receiver can compare it with its own,
    // as linked_cursor() does.
    h_ipj ipj = hCreat_IPJ(nullptr);
    sSetCRS_IPJ(ipj, crs.c_str());
    if (h_lmsg m = hMoveCursor_LMSG(nullptr, x, y, GS_R8DM, ipj)) {
        MessagePeers_LINK(link, m);
        Destr_LMSG(m);
    }
    Destr_IPJ(ipj);
}

std::string decimals_text(double v, double resolution) {
    int dec = 0;
    if (resolution > 0)
        dec = std::max(0, std::min(6, static_cast<int>(std::ceil(-std::log10(resolution) - 1e-9))));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    return buf;
}

// The readings of every line flattened, for the nearest reading under the cursor.
struct Readings {
    // Parallel arrays: entry k holds one reading's position, its line and its place in that line,
    // and `index` answers with such a k.
    std::vector<double> x, y;
    std::vector<uint32_t> line, sample;
    grid::PointIndex index;

    explicit Readings(const site::SiteData& s) {
        for (size_t l = 0; l < s.lines.size(); ++l)
            for (size_t i = 0; i < s.lines[l].size(); ++i)
                if (!std::isnan(s.lines[l].x[i]) && !std::isnan(s.lines[l].y[i])) {
                    // Readings without a position are skipped, but `sample` keeps the original
                    // number within the line, so it still fits the line's full arrays.
                    x.push_back(s.lines[l].x[i]);
                    y.push_back(s.lines[l].y[i]);
                    line.push_back(static_cast<uint32_t>(l));
                    sample.push_back(static_cast<uint32_t>(i));
                }
        // Built last, from the completed arrays.
        index = grid::PointIndex(x, y, 1);
    }
};

class ProfileArea : public QWidget {
public:
    ProfileArea() { setFixedHeight(kProfileHeight); }
    QSize sizeHint() const override { return {400, 180}; }
    void show_profile(map::Profile p) {
        profile_ = std::move(p);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A fresh image at the current size for each paint, so a resized window needs no extra
        // handling here.
        QImage img(size(), QImage::Format_ARGB32);
        map::render_profile(img, profile_,
                            "Move the cursor over the map for the profile of the nearest line");
        QPainter(this).drawImage(0, 0, img);
    }

private:
    map::Profile profile_;
};

class MapArea : public QWidget {
public:
    MapArea(const ViewerContent& c, const ViewerOptions& o, QLabel* readout, ProfileArea* profile)
        : content_(c), options_(o), readout_(readout), profile_(profile), readings_(c.site) {
        // Without tracking, Qt reports moves only while a button is held, and the readout would
        // not follow the cursor.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(200, 150);
        setCursor(Qt::CrossCursor);
        link_ = hCreat_LINK(hGetGlobal_LSRV(nullptr), "MAPLINK", "GLOBAL");
        // The link keeps a bare pointer to this widget as the callback's target, so the destructor
        // has to destroy the link.
        SetNotify_LINK(link_, this, LINK_NOTIFY_ON, &MapArea::linked_cursor);
    }
    ~MapArea() override {
        // The link goes first, so no cursor callback finds a half-released widget. The view handle
        // goes while `map_`, on which it was made, still exists.
        Destr_LINK(link_);
        release_view();
    }
    QSize sizeHint() const override { return {options_.width, options_.height}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The map is rendered only after a change of size or area; other repaints, such as a moved
        // linked cursor, reuse the cached image.
        if (cache_.size() != size() || dirty_) redraw();
        QPainter painter(this);
        painter.drawImage(0, 0, cache_);
        if (has_linked_) paint_linked(painter);
        // Comes after redraw(), so the clip rectangle and area it prints are already laid out.
        if (options_.print_cursor && !announced_) announce();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (laid_out_ != size()) relayout();
        const QPoint p = e->position().toPoint();
        if (dragging_) {
            const double k = transform_.data_per_pixel();
            const QPoint d = p - last_;
            // The area moves against the drag so that the map follows the hand: 10 pixels to the
            // right at 2 units a pixel shifts it by -20 in x. The sign of y differs because pixels
            // count downward.
            move_area(-d.x() * k, d.y() * k);
            last_ = p;
            return;
        }
        report(p);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        dragging_ = true;
        last_ = e->position().toPoint();
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }
    void mouseDoubleClickEvent(QMouseEvent*) override { reset(); }
    void wheelEvent(QWheelEvent* e) override {
        // Qt reports 120 for one notch of a common wheel. One notch up gives 1.25^-1 = 0.8, so the
        // area shrinks to 80 percent; finer devices give fractions of a step.
        const double steps = e->angleDelta().y() / 120.0;
        if (steps != 0) zoom(std::pow(1.25, -steps), e->position().toPoint());
    }
    void keyPressEvent(QKeyEvent* e) override {
        const QPoint centre(width() / 2, height() / 2);
        // A fifth of the widget's width in data units, used for vertical steps as well.
        const double step = 0.2 * width() * transform_.data_per_pixel();
        switch (e->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal: zoom(0.8, centre); break;
        case Qt::Key_Minus: zoom(1.25, centre); break;
        case Qt::Key_Home: reset(); break;
        case Qt::Key_Left: move_area(-step, 0); break;
        case Qt::Key_Right: move_area(step, 0); break;
        case Qt::Key_Up: move_area(0, step); break;
        case Qt::Key_Down: move_area(0, -step); break;
        default: QWidget::keyPressEvent(e);
        }
    }
    void leaveEvent(QEvent*) override { readout_->setText(" "); }
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    // The cursor of a linked window (the Add/Review window's last click) in the site's
    // coordinates: a cross in a circle where it points.
    static void linked_cursor(void* target, void* message) {
        auto* self = static_cast<MapArea*>(target);
        double x = 0, y = 0;
        char crs[1024] = "";
        // Ignores messages that arrive while report() is publishing, so the viewer does not mark
        // its own cursor as a linked one.
        if (self->sending_ ||
            sGetCursor_LMSG(static_cast<h_lmsg>(message), &x, &y, nullptr, crs, sizeof crs) != 0)
            return;
        // The names are compared as plain text; a message that names no coordinate system is taken
        // to be in the site's.
        if (crs[0] && std::string(crs) != self->content_.site.crs) return;  // other coordinates
        self->has_linked_ = true;
        self->linked_x_ = x;
        self->linked_y_ = y;
        if (self->options_.print_cursor) {
            std::printf("linked %s\n", cursor_text(x, y, self->transform_.data_per_pixel(),
                                                   self->content_.map.xy_units)
                                           .c_str());
            std::fflush(stdout);
        }
        self->update();
    }
    void paint_linked(QPainter& p) {
        const QPointF c = transform_.to_pixel(linked_x_, linked_y_);
        if (!clip_.contains(c)) return;
        // The broad white stroke goes under the thin black one, so the mark stands out on both
        // dark and light colours.
        for (const auto& [colour, width] : {std::pair{Qt::white, 4.0}, {Qt::black, 1.5}}) {
            p.setPen(QPen(colour, width));
            p.drawEllipse(c, 9, 9);
            p.drawLine(c + QPointF(-13, 0), c + QPointF(13, 0));
            p.drawLine(c + QPointF(0, -13), c + QPointF(0, 13));
        }
    }
    // Dereferenced without a check: `map_` must come from viewer_map() before this is called, as
    // relayout() sees to.
    map::View& data_view() { return *map_.find(map::kDataView); }
    void release_view() {
        Destr_MVIEW(view_);
        // Cleared so that a later release does not destroy the same handle twice.
        view_ = nullptr;
    }

    // The map for the widget's size showing the current area, and its transform; the mouse maps
    // through the new transform at once, before the map is drawn again.
    void relayout() {
        // The handle was made on the old `map_`, so it is released before that map is replaced.
        release_view();
        map_ = viewer_map(content_, width(), height());
        view_ = hCreat_MVIEW(reinterpret_cast<h_map>(&map_), map::kDataView, MVIEW_READ);
        // An area that is not valid, as at the start or after reset(), leaves the map's own
        // extent. What the view then shows is read back into `area_`, so later moves and zooms
        // start from the real extent.
        if (area_.valid()) map::show_area(data_view(), area_);
        area_ = map::shown_area(data_view());
        const Region page = map::page_of(map_);
        const QRect pixels(0, 0, width(), height());
        transform_ = map::view_transform(data_view(), page, pixels);
        clip_ = map::view_pixels(data_view(), page, pixels);
        laid_out_ = size();
        dirty_ = true;
        update();
    }
    void redraw() {
        // Covers a paint that arrives before the layout matches the widget's size.
        if (laid_out_ != size()) relayout();
        cache_ = QImage(size(), QImage::Format_ARGB32);
        cache_.fill(Qt::white);
        try {
            map::render(map_, cache_, map::page_of(map_), QRect(0, 0, width(), height()));
        } catch (const std::exception& e) {
            // A failed render puts its message in the readout. The dirty flag is still cleared
            // below, so the same failure is not repeated on each repaint.
            readout_->setText(QString::fromStdString(e.what()));
        }
        dirty_ = false;
    }
    void move_area(double dx, double dy) {
        area_ = {area_.x0 + dx, area_.x1 + dx, area_.y0 + dy, area_.y1 + dy};
        relayout();
    }
    void zoom(double factor, QPoint at) {
        const auto [x, y] = transform_.at_pixel(at.x(), at.y());
        // Scales the distances from the cursor, which keeps the point under it in place. With x =
        // 30, an area of 0 to 100 and a factor of 0.8, the new area is 6 to 86, and 30 still lies
        // 30 percent of the way across.
        area_ = {x + (area_.x0 - x) * factor, x + (area_.x1 - x) * factor,
                 y + (area_.y0 - y) * factor, y + (area_.y1 - y) * factor};
        relayout();
    }
    void reset() {
        // Relies on a default Region not being valid(), which makes relayout() fall back to the
        // map's own extent.
        area_ = Region{};
        relayout();
    }
    void announce() {
        announced_ = true;
        const QPoint g = mapToGlobal(QPoint(0, 0));
        // The first two numbers are the widget's corner on the screen, the view is in widget
        // pixels and the area in data units, so a reading program can turn map positions into
        // screen positions. The flush matters because output to a pipe is buffered.
        std::printf("map %d %d %d %d view %.3f %.3f %.3f %.3f area %.9g %.9g %.9g %.9g\n", g.x(),
                    g.y(), width(), height(), clip_.left(), clip_.top(), clip_.right(),
                    clip_.bottom(), area_.x0, area_.x1, area_.y0, area_.y1);
        std::fflush(stdout);
    }
    void report(QPoint p) {
        // The half pixel tests the centre of the pixel rather than its corner.
        if (!clip_.contains(QPointF(p.x() + 0.5, p.y() + 0.5))) {
            readout_->setText(" ");
            return;
        }
        const auto [x, y] = transform_.at_pixel(p.x(), p.y());
        const std::string text =
            cursor_text(x, y, transform_.data_per_pixel(), content_.map.xy_units);
        readout_->setText(QString::fromStdString(text));
        if (options_.print_cursor) {
            std::printf("cursor %s\n", text.c_str());
            std::fflush(stdout);
        }
        // Set only around the publishing call, so that linked_cursor() still accepts cursors from
        // peers at other times.
        sending_ = true;
        publish_cursor_move(view_, link_, content_.site.crs, x, y);
        sending_ = false;
        show_profile(x, y);
    }
    void show_profile(double x, double y) {
        // The search radius is the larger of three line spacings and 20 pixels. With a spacing of
        // 50 it is 150 at 2 units a pixel and 200 at 10 units a pixel; an unknown (NaN) spacing
        // counts as 1.
        const double reach =
            std::max(3 * (std::isnan(content_.line_spacing) ? 1 : content_.line_spacing),
                     20 * transform_.data_per_pixel());
        const size_t k = readings_.index.nearest(x, y, reach);
        if (k == grid::PointIndex::npos) {
            // With no reading in reach, an empty profile replaces the last one.
            profile_->show_profile({});
            return;
        }
        const site::Line& line = content_.site.lines[readings_.line[k]];
        map::Profile p;
        p.title = "Line " + line.name + ": " + content_.map.channel +
                  (content_.map.units.empty() ? "" : " (" + content_.map.units + ")");
        p.distance_units = content_.map.xy_units;
        // Distances and values cover the whole line, including samples left out of the index, so
        // the marker's sample number points at the right place in both.
        p.distance = map::distance_along(line.x, line.y);
        p.value = line.value;
        p.marker = readings_.sample[k];
        profile_->show_profile(std::move(p));
    }

    // Held by reference, not copied: the caller's content must live as long as this widget.
    const ViewerContent& content_;
    ViewerOptions options_;
    QLabel* readout_;
    ProfileArea* profile_;
    Readings readings_;
    map::Map map_{nullptr, "", false};
    h_mview view_ = nullptr;  // the data view as the host's view handle, for its hooks
    h_link link_ = nullptr;   // the map link: the cursor goes to its peers and comes from them
    bool sending_ = false, has_linked_ = false;
    double linked_x_ = 0, linked_y_ = 0;
    Region area_;
    QImage cache_;
    map::Transform transform_;
    QRectF clip_;
    QSize laid_out_;
    bool dirty_ = true, dragging_ = false, announced_ = false;
    QPoint last_;
};

}  // namespace

std::string cursor_text(double x, double y, double resolution, const std::string& units) {
    return "X " + decimals_text(x, resolution) + "  Y " + decimals_text(y, resolution) +
           (units.empty() ? "" : " " + units);
}

map::Map viewer_map(const ViewerContent& content, int width, int height) {
    // Works on a copy, so the caller's options keep their own size. The grid pointer is
    // dereferenced and must be set.
    map::SiteMapOptions o = content.map;
    o.width = width;
    o.height = height;
    return map::site_map(*content.grid, o);
}

int run_viewer(const ViewerContent& content, const ViewerOptions& options) {
    QMainWindow window;
    window.setWindowTitle(QString::fromStdString(content.title));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* readout = new QLabel(" ");
    auto* profile = new ProfileArea;
    auto* map = new MapArea(content, options, readout, profile);
    // Stretch 1 against 0 gives extra height to the map, while the profile keeps its fixed height.
    layout->addWidget(map, 1);
    layout->addWidget(profile, 0);
    window.setCentralWidget(central);
    window.statusBar()->addWidget(readout, 1);
    // The map area opens at the size asked for; the profile and the status bar come below it.
    window.resize(options.width, options.height + kProfileHeight + layout->spacing() +
                                     window.statusBar()->sizeHint().height());
    window.show();
    map->setFocus();
    // The user's other vexo programs (the Add/Review window of the same site) share the cursor.
    h_lsrv server = hGetGlobal_LSRV(nullptr);
    std::unique_ptr<QSocketNotifier> peers;
    // When joining fails, the viewer runs on without cursors from other programs.
    if (sJoinPrograms_LSRV(server) == 0) {
        // The notifier fires from the event loop when the descriptor has data, so messages are
        // polled on the GUI thread, where linked_cursor() may touch the widget.
        peers = std::make_unique<QSocketNotifier>(iProgramsFd_LSRV(server), QSocketNotifier::Read);
        QObject::connect(peers.get(), &QSocketNotifier::activated,
                         [server] { lPollPrograms_LSRV(server); });
    }
    const int status = QApplication::exec();
    // The notifier is removed before the programs are left, so it no longer watches their
    // descriptor.
    peers.reset();
    LeavePrograms_LSRV(server);
    return status;
}

}  // namespace vexo::gui

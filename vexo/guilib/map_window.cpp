/*
 * Draws map files into images and shows them in Qt windows, either left open under a title or run
 * as a blocking polygon editor. Both ways go through render_map, which loads the file, fits its
 * page into the size asked for and paints it. Open windows sit in one static table of guarded
 * pointers, which turn null when a closed window deletes itself. The table has no lock and the
 * windows are Qt widgets, so calls belong on the GUI thread.
 */
#include "vexo/guilib/map_window.h"

#include "host/ap.h"
#include "vexo/map/map_file.h"
#include "vexo/map/render.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace vexo::gui {
namespace {

// The map's page rendered at the largest size within width x height that keeps its proportions.
struct Picture {
    QImage image;
    grid::Region area;
    QRect pixels;
};

bool render_map(const std::string& file, int width, int height, Picture& out, std::string* error,
                std::unique_ptr<map::Map>* keep = nullptr) {
    map::ensure_gui();
    auto m = std::make_unique<map::Map>(nullptr, file, false);
    if (!m->load(error)) {
        if (error) *error = file + ": " + *error;
        return false;
    }
    out.area = map::page_of(*m);
    const double w = out.area.x1 - out.area.x0, h = out.area.y1 - out.area.y0;
    // The tighter side sets the scale: a page of 200 x 100 in 900 x 700 gives min(4.5, 7) = 4.5,
    // so 900 x 450 pixels. The floor of 1 below keeps a very thin page from rounding to an empty
    // image.
    const double scale = std::min(width / w, height / h);
    out.pixels = QRect(0, 0, std::max(1, int(std::lround(w * scale))),
                       std::max(1, int(std::lround(h * scale))));
    out.image = QImage(out.pixels.size(), QImage::Format_RGB32);
    out.image.fill(Qt::white);
    try {
        map::render(*m, out.image, out.area, out.pixels);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    // Handed over only after a successful render; digitize_polygon needs the loaded map to look up
    // its view.
    if (keep) *keep = std::move(m);
    return true;
}

std::map<std::string, QPointer<QLabel>>& windows() {
    static std::map<std::string, QPointer<QLabel>> open;
    return open;
}

// The drawing surface of digitize_polygon.
class Digitizer : public QLabel {
public:
    Digitizer(Picture p, map::Transform t) : picture_(std::move(p)), transform_(t) {
        // Taken from the member, since `p` has already been moved from.
        setPixmap(QPixmap::fromImage(picture_.image));
        setFocusPolicy(Qt::StrongFocus);
    }
    std::vector<std::pair<double, double>> vertices;
    bool done = false;
    QEventLoop loop;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        const auto [x, y] = transform_.at_pixel(int(e->position().x()), int(e->position().y()));
        vertices.emplace_back(x, y);
        redraw();
    }
    // Qt delivers the first click of a double click as a normal press, so that vertex is already
    // in; this override keeps the second click from adding another.
    void mouseDoubleClickEvent(QMouseEvent*) override { finish(true); }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            finish(true);
        else if (e->key() == Qt::Key_Escape)
            finish(false);
        else if (e->key() == Qt::Key_Backspace && !vertices.empty()) {
            vertices.pop_back();
            redraw();
        }
    }
    void closeEvent(QCloseEvent* e) override {
        // Closing the window leaves `done` false, so digitize_polygon returns as cancelled.
        if (loop.isRunning()) loop.quit();
        QLabel::closeEvent(e);
    }

private:
    void finish(bool keep) {
        // Fewer than three vertices count as cancelled, even when ended with Enter.
        done = keep && vertices.size() >= 3;
        loop.quit();
    }
    void redraw() {
        // Painting on a copy keeps the rendered map clean, so a vertex taken back disappears from
        // the next picture.
        QImage shown = picture_.image;
        QPainter p(&shown);
        p.setPen(QPen(Qt::black, 2));
        QPolygonF poly;
        for (const auto& [x, y] : vertices) poly << transform_.to_pixel(x, y);
        p.drawPolyline(poly);
        for (const QPointF& q : poly) p.drawEllipse(q, 3, 3);
        setPixmap(QPixmap::fromImage(shown));
    }
    Picture picture_;
    map::Transform transform_;
};

}  // namespace

bool show_map_window(const std::string& file, const std::string& title, int width, int height,
                     std::string* error) {
    Picture p;
    if (!render_map(file, width, height, p, error)) return false;
    // A reference into the table: a new title gets a null entry, and a window the user closed has
    // left one, so both cases make a fresh label that is recorded at once.
    QPointer<QLabel>& w = windows()[title];
    if (!w) {
        w = new QLabel();
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(QString::fromStdString(title));
    }
    w->setPixmap(QPixmap::fromImage(p.image));
    w->resize(p.image.size());
    w->show();
    w->raise();
    return true;
}

int close_map_windows(const std::string& prefix) {
    int n = 0;
    for (auto it = windows().begin(); it != windows().end();) {
        // A prefix test: "Site" matches "Site 1", and an empty prefix matches all titles.
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            // Titles whose window is already gone are dropped from the table but not counted.
            if (it->second) {
                it->second->close();
                ++n;
            }
            it = windows().erase(it);
        } else {
            ++it;
        }
    }
    return n;
}

std::vector<std::string> map_window_titles() {
    std::vector<std::string> out;
    for (const auto& [title, w] : windows())
        if (w) out.push_back(title);
    return out;
}

bool digitize_polygon(const std::string& file, const std::string& view, const std::string& title,
                      std::vector<std::pair<double, double>>& vertices, std::string* error) {
    Picture p;
    std::unique_ptr<map::Map> m;
    if (!render_map(file, 900, 700, p, error, &m)) return false;
    const map::View* v = m->find(view);
    if (!v) {
        if (error) *error = file + ": no view \"" + view + "\"";
        return false;
    }
    // The transform ties the view's data units to the pixels of this picture, so clicks can be
    // turned into data coordinates and vertices back into pixels.
    Digitizer d(p, map::view_transform(*v, p.area, p.pixels));
    d.setWindowTitle(QString::fromStdString(title));
    d.resize(p.image.size());
    d.show();
    d.setFocus();
    // Blocks here, still handling events, until finish() or closeEvent() quits the loop; `done`
    // then tells the two outcomes apart.
    d.loop.exec();
    if (!d.done) return false;
    vertices = d.vertices;
    return true;
}

bool ask_text(const std::string& title, const std::string& prompt, std::string& value) {
    map::ensure_gui();
    bool ok = false;
    const QString v = QInputDialog::getText(nullptr, QString::fromStdString(title),
                                            QString::fromStdString(prompt), QLineEdit::Normal,
                                            QString::fromStdString(value), &ok);
    // On cancel the caller's text stays as it was.
    if (ok) value = v.toStdString();
    return ok;
}

}  // namespace vexo::gui

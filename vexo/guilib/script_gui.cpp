// Drawings over QImage and QPainter, and the form of labelled fields over Qt Widgets.
#include "vexo/guilib/script_gui.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>

namespace vexo::gui {
namespace {

// The Qt application the windows and the text of drawings need: the one of the process, or one
// made here (off screen when there is no display).
bool ensure_application() {
    // A process can hold one application object, so an existing one is used as it is; a plain
    // QCoreApplication gives false because it cannot serve windows or fonts.
    if (QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Must be set before the QApplication is made, which picks its platform when constructed.
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "vexo";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // kept for the life of the process
    return true;
}

QColor colour_of(const std::string& text) {
    return text.empty() ? QColor() : QColor(QString::fromStdString(text));
}

}  // namespace

struct Drawing::Impl {
    QImage image;
    // World y grows upward and pixel y downward, hence the swapped subtraction for y. Until
    // world() is called one unit is one pixel and the origin is the top left corner.
    double scale = 1, ox = 0, oy = 0;  // pixel = (x - ox) * scale, (oy - y) * scale
    QPointF at(double x, double y) const { return {(x - ox) * scale, (oy - y) * scale}; }
};

Drawing::Drawing(int width, int height) : impl_(std::make_unique<Impl>()) {
    ensure_application();
    impl_->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
    impl_->image.fill(Qt::white);
}

Drawing::~Drawing() = default;

int Drawing::width() const { return impl_->image.width(); }
int Drawing::height() const { return impl_->image.height(); }

void Drawing::world(double x0, double y0, double x1, double y1) {
    impl_->image.fill(Qt::white);
    // The corners may come in either order, and the floor of 1e-9 keeps a rectangle without width
    // or height from dividing by zero.
    const double w = std::max(std::abs(x1 - x0), 1e-9), h = std::max(std::abs(y1 - y0), 1e-9);
    // The smaller scale shows the whole rectangle, and the spare room is split between both sides.
    // For a 400 x 200 picture and the world (0, 0)-(100, 100), scale = min(4, 2) = 2, ox = 0 -
    // (200 - 100) / 2 = -50 and oy = 100, so (0, 0) lands on pixel (100, 200).
    impl_->scale = std::min(width() / w, height() / h);
    impl_->ox = std::min(x0, x1) - (width() / impl_->scale - w) / 2;
    impl_->oy = std::max(y0, y1) + (height() / impl_->scale - h) / 2;
}

void Drawing::rect(double x0, double y0, double x1, double y1, const std::string& fill,
                   const std::string& line) {
    QPainter p(&impl_->image);
    p.setRenderHint(QPainter::Antialiasing);
    // The y flip can put the first corner below the second, which would give a negative height;
    // normalized() sorts the corners.
    const QRectF r = QRectF(impl_->at(x0, y0), impl_->at(x1, y1)).normalized();
    if (!fill.empty()) p.fillRect(r, colour_of(fill));
    if (!line.empty()) {
        p.setPen(QPen(colour_of(line), 1.5));
        p.drawRect(r);
    }
}

void Drawing::line(double x0, double y0, double x1, double y1, const std::string& colour,
                   double width_px) {
    if (colour.empty()) return;
    QPainter p(&impl_->image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour_of(colour), width_px));
    p.drawLine(impl_->at(x0, y0), impl_->at(x1, y1));
}

void Drawing::text(double x, double y, const std::string& text, const std::string& colour,
                   int size_px, const std::string& align) {
    // Fonts need a GUI application, so without one the text is left out.
    if (colour.empty() || !ensure_application()) return;
    QPainter p(&impl_->image);
    QFont font("DejaVu Sans");
    font.setPixelSize(std::max(size_px, 4));
    p.setFont(font);
    p.setPen(colour_of(colour));
    const QString t = QString::fromStdString(text);
    const QPointF c = impl_->at(x, y);
    const double w = QFontMetricsF(font).horizontalAdvance(t), h = QFontMetricsF(font).height();
    // An align other than "left" or "right" centres. With the point at pixel 100 and a text 40
    // wide, the left edge is 100 for "left", 60 for "right" and 80 for centred.
    const double left = align == "right" ? c.x() - w : align == "left" ? c.x() : c.x() - w / 2;
    p.drawText(QRectF(left, c.y() - h / 2, w + 2, h), Qt::AlignLeft | Qt::AlignVCenter, t);
}

bool Drawing::save_png(const std::string& file) const {
    return impl_->image.save(QString::fromStdString(file), "PNG");
}

bool have_display() {
    if (!ensure_application()) return false;
    const QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}

FormResult edit_form(const std::string& title, std::vector<FormField>& fields,
                     const std::function<const Drawing*(const std::vector<std::string>&)>& draw) {
    // Line edits and dialogs are widgets, so a QGuiApplication that is not a QApplication is not
    // enough.
    if (!have_display() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return FormResult::NotShown;
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(title));
    auto* form = new QFormLayout;
    std::vector<QLineEdit*> edits;
    for (const FormField& f : fields) {
        auto* e = new QLineEdit(QString::fromStdString(f.value));
        form->addRow(QString::fromStdString(f.label), e);
        edits.push_back(e);
    }
    auto* picture = new QLabel;
    // Texts come in the order of `fields`, which lets the copy back at the end go by index.
    auto values = [&] {
        std::vector<std::string> v;
        for (QLineEdit* e : edits) v.push_back(e->text().toStdString());
        return v;
    };
    auto redraw = [&] {
        // An empty `draw` or a null drawing leaves the picture as it was. The pixmap is made at
        // once, so the drawing is not needed after this call.
        if (const Drawing* d = draw ? draw(values()) : nullptr)
            picture->setPixmap(QPixmap::fromImage(d->impl()->image));
    };
    for (QLineEdit* e : edits) QObject::connect(e, &QLineEdit::textChanged, &dialog, redraw);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* left = new QVBoxLayout;
    left->addLayout(form);
    left->addWidget(buttons);
    // Given the dialog as parent, this layout brings the nested layouts and their widgets under
    // the dialog, which deletes them when it goes out of scope.
    auto* top = new QHBoxLayout(&dialog);
    top->addLayout(left);
    top->addWidget(picture);
    // Gives the first picture before the user has changed a field.
    redraw();
    if (dialog.exec() != QDialog::Accepted) return FormResult::Cancelled;
    // Reached only after OK, so a cancelled form leaves the caller's values untouched; the edits
    // still exist because the dialog does.
    const std::vector<std::string> v = values();
    for (size_t i = 0; i < fields.size(); ++i) fields[i].value = v[i];
    return FormResult::Ok;
}

}  // namespace vexo::gui

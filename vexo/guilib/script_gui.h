// The drawings and forms host scripts show: a drawing in site units (metres, x to the right, y
// up, the same scale on both axes) rendered into an image, and a modal form of labelled text
// fields beside a drawing that is redrawn as the fields change.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexo::gui {

// Colours are "#rrggbb" texts; an empty text draws nothing.
class VEXO_API Drawing {
public:
    Drawing(int width, int height);  // pixels; a white picture
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    int width() const;
    int height() const;
    // Clears the picture and shows the world rectangle (x0, y0)-(x1, y1) whole, centred, with
    // equal scale on both axes.
    void world(double x0, double y0, double x1, double y1);
    void rect(double x0, double y0, double x1, double y1, const std::string& fill,
              const std::string& line);
    void line(double x0, double y0, double x1, double y1, const std::string& colour,
              double width_px);
    // Text at a world point: `align` "left", "centre" or "right" of the point, `size_px` high.
    void text(double x, double y, const std::string& text, const std::string& colour, int size_px,
              const std::string& align);
    // PNG file; false when it cannot be written.
    bool save_png(const std::string& file) const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

struct FormField {
    std::string label;
    std::string value;  // in: the value shown; out (after OK): the value typed
};

enum class FormResult { Ok, Cancelled, NotShown };

// Shows a modal form titled `title` with the fields in a column and, beside them, the drawing
// `draw` makes from the current values (called first and after each change; it may return null
// for no picture). NotShown at once when no display can show it.
VEXO_API FormResult
edit_form(const std::string& title, std::vector<FormField>& fields,
          const std::function<const Drawing*(const std::vector<std::string>&)>& draw);

// Whether windows can be shown to a user (a display that is not the offscreen platform).
VEXO_API bool have_display();

}  // namespace vexo::gui

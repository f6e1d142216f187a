// The image of a grid layer: every node's colour from its colour table, zoning, brightness and
// optional shading (cached per grid and style, so that a redraw after a pan only resamples), the
// resampling of those colours onto the pixels of a view, and the layer's contour lines (cached).
#pragma once

#include "vexo/core/gmt_library.h"
#include "vexo/map/map_items.h"
#include "vexo/map/render.h"

#include <QImage>

#include <memory>
#include <vector>

namespace vexo::map {

// Node colours of `g`: nx x ny pixels, row 0 the northern row, premultiplied ARGB, blank nodes
// transparent. Shading lights the surface from the style's azimuth and elevation, with the
// vertical scale set so that the steepest twentieth of the slopes lean about 60 degrees.
QImage layer_image(const std::shared_ptr<const grid::Grid>& g, const LayerStyle& style);
// The node colours on the pixels of `target` (image coordinates) under transform `t`: each pixel
// shows the node whose cell holds the pixel's centre; pixels outside every cell are transparent.
QImage resample(const QImage& nodes, const grid::Grid& g, const Transform& t, const QRect& target);
// The contour lines of `g` every `interval`, traced once per grid and interval.
std::shared_ptr<const std::vector<grid::ContourLine>> contour_cache(
    const std::shared_ptr<const grid::Grid>& g, double interval);

}  // namespace vexo::map

#include "vexo/core/crs_transform.h"

#include "vexo/core/crs.h"
#include "vexo/core/grid.h"

#include <proj.h>

#include <cmath>
#include <cstdio>

namespace vexo::grid {
namespace {

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A PROJ context whose messages are kept for our errors instead of printed.
PJ_CONTEXT* quiet_context() {
    PJ_CONTEXT* ctx = proj_context_create();
    if (!ctx) throw GridError("PROJ cannot be started (out of memory)");
    proj_log_level(ctx, PJ_LOG_NONE);
    // Grids are never fetched from the network, whatever the environment says.
    proj_context_set_enable_network(ctx, 0);
    return ctx;
}

std::string reason(PJ_CONTEXT* ctx) {
    const int err = proj_context_errno(ctx);
    const char* text = err ? proj_context_errno_string(ctx, err) : nullptr;
    return text ? std::string(": ") + text : std::string();
}

// The CRS object of `text`, or throws naming it. The caller destroys it.
PJ* create_crs(PJ_CONTEXT* ctx, const std::string& text) {
    check_crs_form(text);
    // A PROJ string defines a CRS only with "+type=crs"; without it PROJ reads an operation.
    std::string definition = text;
    if (definition.rfind("+proj=", 0) == 0 && definition.find("+type=crs") == std::string::npos)
        definition += " +type=crs";
    PJ* crs = proj_create(ctx, definition.c_str());
    if (!crs) throw GridError("the CRS \"" + text + "\" is not known to PROJ" + reason(ctx));
    if (!proj_is_crs(crs)) {
        proj_destroy(crs);
        throw GridError("\"" + text +
                        "\" is a coordinate operation, not a coordinate reference "
                        "system");
    }
    return crs;
}

}  // namespace

std::string check_crs(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.size() >= kCrsBytes)
        throw GridError("the CRS definition is " + std::to_string(t.size()) +
                        " bytes long, more than the " + std::to_string(kCrsBytes - 1) +
                        " a site keeps: give it by its code (EPSG:NNNN)");
    PJ_CONTEXT* ctx = quiet_context();
    try {
        proj_destroy(create_crs(ctx, t));
    } catch (...) {
        proj_context_destroy(ctx);
        throw;
    }
    proj_context_destroy(ctx);
    return t;
}

struct LonLatTransform::State {
    PJ_CONTEXT* ctx = nullptr;
    PJ* op = nullptr;
    ~State() {
        proj_destroy(op);
        proj_context_destroy(ctx);
    }
};

LonLatTransform::LonLatTransform(const std::string& crs) : crs_(check_crs(crs)), state_(new State) {
    try {
        state_->ctx = quiet_context();
        PJ* source = create_crs(state_->ctx, crs_);
        PJ* target = proj_create(state_->ctx, "EPSG:4326");
        PJ* op = target
                     ? proj_create_crs_to_crs_from_pj(state_->ctx, source, target, nullptr, nullptr)
                     : nullptr;
        proj_destroy(source);
        proj_destroy(target);
        // Easting and northing in, longitude and latitude out, whatever the definitions' axis
        // orders.
        state_->op = op ? proj_normalize_for_visualization(state_->ctx, op) : nullptr;
        proj_destroy(op);
        if (!state_->op)
            throw GridError("PROJ knows no transformation from the CRS \"" + crs_ +
                            "\" to WGS84 longitude and latitude" + reason(state_->ctx));
    } catch (...) {
        delete state_;
        throw;
    }
}

LonLatTransform::~LonLatTransform() { delete state_; }

LonLat LonLatTransform::operator()(double x, double y) const {
    PJ_COORD c = proj_trans(state_->op, PJ_FWD, proj_coord(x, y, 0, 0));
    if (!std::isfinite(c.lp.lam) || !std::isfinite(c.lp.phi) || c.xy.x == HUGE_VAL) {
        proj_errno_reset(state_->op);
        char b[96];
        std::snprintf(b, sizeof b, "(%.3f, %.3f)", x, y);
        throw GridError(std::string("the site point ") + b + " has no longitude and latitude in " +
                        crs_ + " (outside the CRS's area?)");
    }
    // Normalised for visualisation: x is the longitude, y the latitude, in degrees.
    return {c.xy.x, c.xy.y};
}

}  // namespace vexo::grid

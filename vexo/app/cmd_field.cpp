// vexo field: the Earth's main field at a site and date from the installed field models.
//
// Prints one line on standard output:
//   F=48944.94 nT I=65.7667 deg D=3.2722 deg model=IGRF-14
// total field, inclination (positive down) and declination (east of true north), and the model
// that answered.
#include "vexo/app/commands.h"
#include "vexo/core/geomag.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Options {
    double latitude = 0, longitude = 0, altitude = 0;
    std::string date, model;
};

int run(const Options& o) {
    using namespace vexo::geomag;
    const double date = parse_date(o.date);
    const FieldAtDate field(choose_model(date, parse_source(o.model)), date);
    const Elements e = field.at(o.latitude, o.longitude, o.altitude);
    std::printf("F=%.2f nT I=%.4f deg D=%.4f deg model=%s\n", e.f, e.inclination, e.declination,
                field.model().name.c_str());
    return 0;
}

void add(CLI::App& app) {
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "field",
        "The geomagnetic main field (total field, inclination, declination) at a site and date");
    cmd->add_option("--lat", o->latitude, "Geodetic latitude (degrees, north positive)")
        ->required();
    cmd->add_option("--lon", o->longitude, "Longitude (degrees, east positive)")->required();
    cmd->add_option("--alt", o->altitude, "Altitude above the WGS84 ellipsoid (km, -1 to 1000)")
        ->capture_default_str();
    cmd->add_option("--date", o->date, "Date: a decimal year (2020.5) or YYYY-MM-DD")->required();
    cmd->add_option(
        "--model", o->model,
        "igrf or wmm (default: the IGRF, 1900-2030; a World Magnetic Model only past it)");
    cmd->callback([o]() {
        try {
            vexo::app::set_exit_status(run(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo field: %s\n", e.what());
            vexo::app::set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add);

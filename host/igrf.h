// The geomagnetic main-field model (h_igrf): the Earth's field at a place for one date, from the
// IGRF coefficient files in the host's data folders (or a given coefficient file).
//
// Places are geodetic on the WGS84 ellipsoid: longitude and latitude in degrees (east and north
// positive), altitude in km above the ellipsoid, from -1 to 1000 km. Dates are the host's date
// values (decimal years, host/sys.h).
#pragma once

#include "host/host_base.h"

typedef struct vexo_igrf_* h_igrf;  // field model fixed at one date

// The field at one place, in this order: total field (nT), inclination (degrees, positive down)
// and declination (degrees east of true north).
struct IGRF_FIELD {
    double dTotal;
    double dInclination;
    double dDeclination;
};

// Creates the model for date value `date`. When `date` is the dummy, `year` (not the dummy 32-bit
// integer) gives the middle of that year instead. `model_file` null or empty takes the newest IGRF
// file of the data folders; otherwise it is a coefficient file (IAGA IGRF table or World Magnetic
// Model JSON) given by a bare name found in the data folders or by a path. 0 when the file cannot
// be read or the date lies outside its validity; the reason is registered with `ap` (host error
// 10000) when `ap` is given.
VEXO_API h_igrf hCreat_IGRF(h_ap ap, double date, int32_t year, const char* model_file);
// The field of `model` at (altitude, longitude, latitude) into `field`. 0 on success; 1 for a
// missing model or record, a latitude outside -90 to 90 degrees, an altitude outside -1 to 1000 km
// or a dummy or non-finite value (registered with the model's application, host error 10000).
VEXO_API int16_t sCalc_IGRF(h_igrf model, double altitude, double longitude, double latitude,
                            IGRF_FIELD* field);
// Destroys a model (null ignored).
VEXO_API void Destr_IGRF(h_igrf model);

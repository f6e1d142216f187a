// Reading an analysis instance's workspace keys into its parameter record: the keys every entry
// point that fits targets reads (the batch and the Add/Review window), the magnetometer's field
// and place, and a towed array's coil offsets.
#pragma once

#include "frame/vexocsordilex.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>

namespace odx::keys {

inline void GetLong(h_vxx vxx, const char* key, int32_t* v) { sGetParamLongODX(vxx, key, v); }
inline void GetDouble(h_vxx vxx, const char* key, double* v) { sGetParamDoubleODX(vxx, key, v); }
template <size_t N>
void GetText(h_vxx vxx, const char* key, char (&v)[N]) {
    sGetParamStringODX(vxx, key, v, static_cast<int32_t>(N));
}

// The sensor type (validated, and written back under the instance's name), the databases, the
// target list's channels and the heights.
inline void LoadCommonKeys(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    int32_t type = GS_S4DM;
    sGetLongINI_VXX(vxx, ODX_GROUP, "SENSORTYPE", &type);
    p.sensorType = lValidSensorTypeODX(type);
    char name[ODX_KEY_SIZE];
    sSetParamNameODX(vxx, name, sizeof name, "SENSORTYPE");
    sSetLongINI_VXX(vxx, ODX_GROUP, name, type);
    vGetParamDoubleFallbackODX(vxx, "SEARCHRADIUS", &p.searchRadius);
    GetText(vxx, "VDB", p.vdb);
    GetLong(vxx, "CHRONOLOGICAL", &p.chronological);
    vGetParamStringFallbackODX(vxx, "TARGETVDB", p.targetVdb, sizeof p.targetVdb);
    GetText(vxx, "TARGETGROUP", p.targetGroup);
    GetText(vxx, "TARGETID", p.targetId);
    GetText(vxx, "ALTCHAN", p.altChan);
    ODXTrimText(p.altChan);
    GetText(vxx, "ALT", p.alt);
    GetText(vxx, "XCHAN", p.xChan);
    GetText(vxx, "YCHAN", p.yChan);
}

// The magnetometer's keys: projection, place and date, and the Earth's field (nT, degrees).
inline void LoadMagnetometerKeys(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    int32_t projection = 0;
    GetLong(vxx, "PROJECTION", &projection);
    p.projection = static_cast<int16_t>(lValidProjectionODX(projection));
    GetDouble(vxx, "LATITUDE", &p.latitude);
    GetDouble(vxx, "LONGITUDE", &p.longitude);
    GetDouble(vxx, "ALTITUDE", &p.altitude);
    GetDouble(vxx, "DATE", &p.date);
    GetDouble(vxx, "INCLINATION", &p.inclination);
    GetDouble(vxx, "DECLINATION", &p.declination);
    GetDouble(vxx, "FIELDSTRENGTH", &p.fieldStrength);
}

// The numeric geometry keys "1" .. 3 NCOILS (plain): first, second and third offset of coil k.
inline void LoadCoilOffsets(h_vxx vxx, STRUCT_ODXPARAMS& p) {
    for (int32_t k = 0; k < p.nCoils && k < ODX_MAX_COIL_OFFSETS; ++k) {
        double* offsets[3] = {&p.offset1[k], &p.offset2[k], &p.offset3[k]};
        for (int32_t a = 0; a < 3; ++a) {
            char key[16];
            std::snprintf(key, sizeof key, "%d", static_cast<int>(3 * k + a + 1));
            *offsets[a] = 0.0;
            sGetDoubleINI_VXX(vxx, ODX_GROUP, key, offsets[a]);
        }
    }
}

}  // namespace odx::keys

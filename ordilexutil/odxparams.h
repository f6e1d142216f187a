// The parameter record of an analysis instance, STRUCT_ODXPARAMS, into which an entry point loads
// the instance's workspace keys (group "ORDILEX"), and the extent record STRUCT_ODXEXTENT that the
// Add/Review and batch entry points pass beside it. Plain records: the entry frame fills them, the
// processing library (binning, batch fitting) and the dialogs read them.
//
// Lengths are in the site database's units unless a field says otherwise; texts are NUL-terminated
// UTF-8.
#pragma once

#include <cstdint>

constexpr int32_t ODX_MAX_SENSORS = 27;
constexpr int32_t ODX_MAX_COIL_OFFSETS = 32;
struct STRUCT_ODXPARAMS {
    char vdb[1040];                                // "VDB"
    int32_t chronological;                         // "CHRONOLOGICAL"
    char map[1040];                                // "MAP"
    char grd[1040];                                // "GRD"
    char targetVdb[1040];                          // "TARGETVDB"
    char xChan[64];                                // "XCHAN"
    char yChan[64];                                // "YCHAN"
    char altChan[64];                              // "ALTCHAN"
    char alt[64];                                  // "ALT": constant altitude as text
    char senChan[ODX_MAX_SENSORS][64];             // "SENCHAN" + index
    char targetGroup[64];                          // "TARGETGROUP"
    char targetId[64];                             // "TARGETID"
    char startIndex[64];                           // "STARTINDEX"
    double declination;                            // "DECLINATION", degrees east of north
    double inclination;                            // "INCLINATION", degrees below horizontal
    double fieldStrength;                          // "FIELDSTRENGTH", nT
    double altitude;                               // "ALTITUDE", sensor height in database units
    double date;                                   // "DATE", the host's date value (decimal year)
    double latitude;                               // "LATITUDE", degrees north
    double longitude;                              // "LONGITUDE", degrees east
    double coilSep;                                // "COILSEP"
    double coilHeight;                             // "COILHEIGHT"
    int32_t coilSize;                              // "COILSIZE"
    char pitch[64];                                // "PITCH"
    char roll[64];                                 // "ROLL"
    char yaw[64];                                  // "YAW" (heading)
    int32_t fitFlag;                               // "FITFLAG"
    int32_t orientation;                           // "ORIENTATION"
    int32_t nCoils;                                // "NCOILS"
    char coilChan[64];                             // "COILCHAN"
    double offset1[ODX_MAX_COIL_OFFSETS];          // first offset of each array coil (keys 3k+1)
    double offset2[ODX_MAX_COIL_OFFSETS];          // second offset (keys 3k+2)
    double offset3[ODX_MAX_COIL_OFFSETS];          // third offset (keys 3k+3)
    int32_t nStartModels;                          // "NSTARTMODELS"
    int32_t maxIterStartModels;                    // "MAXITERSTARTMODELS"
    int32_t maxIterFinalModels;                    // "MAXITERFINALMODELS"
    int32_t allowableBoundsViolation;              // "ALLOWABLEBOUNDSVIOLATION"
    double k1k2;                                   // "K1K2"
    double percentage;                             // "PERCENTAGE"
    int32_t nDifferentMethods;                     // "NDIFFERENTMETHODS"
    char inversionMethod[64];                      // "INVERSIONMETHOD"
    int32_t sensorType;                            // "SENSORTYPE"
    int32_t guiLeft, guiTop, guiRight, guiBottom;  // "GUILEFT", "GUITOP", "GUIRIGHT", "GUIBOTTOM"
    double searchRadius;                           // "SEARCHRADIUS"
    int16_t currInstance;                          // "CURRINSTANCE"
    int16_t status;                                // "STATUS"
    int16_t projection;                            // "PROJECTION"
};

// The extent record: the base map's and the site data's X/Y extent (database units), the data
// window size and anomaly window ("WINDOWSIZE", "ANOMALYWINDOW"), the tick counts of the
// Add/Review map and the host main window's rectangle. The batch entry points fill only the data
// extent and the two window values.
struct STRUCT_ODXEXTENT {
    double baseMinX, baseMaxX, baseMinY, baseMaxY;
    double dataMinX, dataMaxX, dataMinY, dataMaxY;
    double windowSize;     // S: bin size and data window around a target
    double anomalyWindow;  // A: bin margin is 1.5 A
    int32_t xTicks, yTicks, curXTick, curYTick;
    int32_t mainLeft, mainTop, mainRight, mainBottom;
};

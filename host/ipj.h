// Projections: the coordinate system positions are given in. A projection holds a coordinate
// reference system as text ("EPSG:32617", a WKT or a "+proj=" string, as the database setting
// "CRS" holds it); an empty projection stands for the coordinates of the data as they are.
#pragma once

#include "host/host_base.h"

typedef struct vexo_ipj_* h_ipj;  // a projection

// An empty projection. 0 when no memory can be had.
VEXO_API h_ipj hCreat_IPJ(h_ap ap);
VEXO_API void Destr_IPJ(h_ipj ipj);
// Sets (null or "" empties) and reads the coordinate reference system ("" for a null projection).
VEXO_API int16_t sSetCRS_IPJ(h_ipj ipj, const char* crs);
VEXO_API const char* szGetCRS_IPJ(h_ipj ipj);

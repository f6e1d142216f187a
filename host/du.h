// General database utilities of the host's general library.
#pragma once

#include "host/host_base.h"

// The X/Y extent of database `db`: minimum and maximum of its current X and Y channels over all
// its lines, taken over the samples where both X and Y are defined (units of the X and Y
// channels). Fails (registered in the database's application) when there is no current X or Y
// channel or no sample with both defined; the outputs are then dummies.
VEXO_API int16_t sRangeXY_DU(h_db db, double* xmin, double* ymin, double* xmax, double* ymax);

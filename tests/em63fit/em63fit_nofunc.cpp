// A library that loads but exports neither EM63 call.
#include "em63/em63_api.h"

extern "C" EM63_EXPORT int32_t em63fit_nofunc_version() { return 1; }

// Projections (host/ipj.h): a coordinate reference system as text.
#include "host/ipj.h"

#include <new>
#include <string>

struct vexo_ipj_ {
    std::string crs;
};

h_ipj hCreat_IPJ(h_ap) { return new (std::nothrow) vexo_ipj_; }
void Destr_IPJ(h_ipj ipj) { delete ipj; }

int16_t sSetCRS_IPJ(h_ipj ipj, const char* crs) {
    if (!ipj) return 1;
    // Null clears the text, so the string is never built from a null pointer.
    ipj->crs = crs ? crs : "";
    return 0;
}

// The pointer leads into the handle's own string: copy it before the next sSetCRS_IPJ or
// Destr_IPJ.
const char* szGetCRS_IPJ(h_ipj ipj) { return ipj ? ipj->crs.c_str() : ""; }

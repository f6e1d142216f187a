// Registration of the processing library's errors: numbered user errors of the module's error
// file "ordilex.ger" and host error numbers, each with its "%1" and "%2" parameters.
#pragma once

#include <cstdint>

#include "host/ap.h"

constexpr const char* ODX_ERROR_FILE = "ordilex.ger";

// Host error numbers the library registers.
constexpr int32_t ODX_ERR_GENERIC = 10000;        // "%1" the operation, "%2" the reason
constexpr int32_t ODX_ERR_CANNOT_OPEN = 20104;    // "%1" the file
constexpr int32_t ODX_ERR_VV_NOT_CREATED = 20310;
constexpr int32_t ODX_ERR_MESSAGE = 20324;        // "%1" a message
constexpr int32_t ODX_ERR_CANNOT_CREATE = 22003;  // "%1" the file, "%2" the reason
constexpr int32_t ODX_ERR_OUT_OF_MEMORY = 26302;

// Registers user error `number` of "ordilex.ger" raised in `function`; null parameters are not
// set.
inline void ODXRegistUserErr(h_ap ap, int32_t number, const char* function,
                             const char* p1 = nullptr, const char* p2 = nullptr) {
    if (!ap) return;
    if (p1) SetParmS_AP(ap, "%1", p1);
    if (p2) SetParmS_AP(ap, "%2", p2);
    RegistUserErr_AP(ap, number, sErrorFile_AP(ap, ODX_ERROR_FILE), function);
}

// Registers host error `number` raised in `function`; null parameters are not set.
inline void ODXRegistErr(h_ap ap, int32_t number, const char* function, const char* p1 = nullptr,
                         const char* p2 = nullptr) {
    if (!ap) return;
    if (p1) SetParmS_AP(ap, "%1", p1);
    if (p2) SetParmS_AP(ap, "%2", p2);
    RegistErr_AP(ap, number, function);
}

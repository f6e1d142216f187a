// A script context over a memory workspace, and host objects registered as its resources.
#pragma once

#include "host/ap.h"
#include "host/ini.h"
#include "host/vxx.h"

#include <memory>
#include <string>
#include <vector>

struct FrameFixture {
    h_ap ap = hCreat_AP("test", "1.0");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    std::vector<std::unique_ptr<VXX_RESOURCE_HEAD>> records;

    ~FrameFixture() {
        Destr_VXX(vxx);
        Destr_INI(ini);
        DestrEx_AP(ap);
    }
    // Registers `object` (owned by the test) as a resource of `kind`.
    int32_t add(void* object, int32_t kind) {
        records.push_back(std::make_unique<VXX_RESOURCE_HEAD>(VXX_RESOURCE_HEAD{object}));
        return AddResource_VXX(vxx, records.back().get(), kind, nullptr, 0);
    }
    long get_long(const char* key) {
        int32_t v = -99;
        return sGetLong_INI(ini, "ORDILEX", key, &v) == 0 ? v : -99;
    }
    bool has(const char* key) {
        char b[8];
        return sGetString_INI(ini, "ORDILEX", key, b, sizeof b) == 0;
    }
    std::string last_error() {
        char b[1024] = "";
        int16_t n = sNumErrors_AP(ap);
        if (n > 0) sGetErrorText_AP(ap, static_cast<int16_t>(n - 1), b, sizeof b);
        return b;
    }
    bool terminated() { return iTerminated_VXX(vxx, nullptr, 0) != 0; }
};

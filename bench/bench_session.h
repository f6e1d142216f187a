// The application, workspace and script context a benchmark runs the module in (progress quiet,
// host scripts installed, the databases' default access), and the check that ends the benchmark
// with the registered errors when a step fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/ap.h"
#include "host/ini.h"
#include "host/vxx.h"
#include "ordilexutil/odxsettings.h"
#include "vexo/core/application.h"
#include "vexo/script/engine.h"

namespace vexo::bench {

struct BenchSession {
    const char* name;  // the benchmark's program name, for its failure message
    h_ap ap = hCreat_AP("bench", "0");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    explicit BenchSession(const char* program) : name(program) {
        vexo::app_of(ap)->quiet_progress = true;
        vexo::script::install();
        ODXSetDBAccess("SUPER", "");
    }
    ~BenchSession() {
        Destr_VXX(vxx);
        Destr_INI(ini);
        DestrEx_AP(ap);
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;
    void Check(bool ok, const char* what) const {
        if (ok) return;
        char text[1024];
        for (int16_t i = 0; i < sNumErrors_AP(ap); ++i)
            if (sGetErrorText_AP(ap, i, text, sizeof text) == 0) std::fprintf(stderr, "%s\n", text);
        std::fprintf(stderr, "%s: %s failed\n", name, what);
        std::exit(1);
    }
};

}  // namespace vexo::bench

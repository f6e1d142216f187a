// The host calls of a batch fit (host/du.h) over vexo::fit (fit_job.h).
#include "host/ap.h"
#include "host/db.h"
#include "host/du.h"
#include "host/ini.h"
#include "vexo/lib/fit_job.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace vexo::fit;

std::string text(const char* s, const char* fallback = "") { return s && s[0] ? s : fallback; }

// The module's database access settings from the workspace and the environment.
void access_of(h_ini ini, std::string& user, std::string& password) {
    char u[64] = "";
    user = ini && sGetString_INI(ini, "ORDILEX", "DBUSER", u, sizeof u) == 0 && u[0] ? u : "SUPER";
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    password = p ? p : "";
}

// The names of a target database and its target list, with the access settings.
TargetListPlan spec_of(h_ini ini, const char* target, const char* group, const char* id,
                       const char* mask) {
    TargetListPlan plan;
    plan.target_file = text(target);
    plan.group = text(group, "Targets");
    plan.id_channel = text(id, "Target_ID");
    plan.mask_channel = text(mask, "Mask");
    access_of(ini, plan.user, plan.password);
    return plan;
}

// Runs `work`; an exception becomes host error 10000 with "%1" `operation` and "%2" its message,
// replacing the errors the failed calls registered on the way (the message carries them).
template <class F>
int16_t guarded(h_ap ap, const char* function, const std::string& operation, F&& work) {
    const int16_t keep = sNumErrors_AP(ap);
    try {
        work();
        return 0;
    } catch (const std::exception& e) {
        sClearErrTo_AP(ap, keep);
        SetParmS_AP(ap, "%1", operation.c_str());
        SetParmS_AP(ap, "%2", e.what());
        RegistErr_AP(ap, 10000, function);
        return 1;
    }
}

}  // namespace

int16_t sApplyFitConfig_DU(h_ap ap, h_ini ini, const char* file, int32_t instance) {
    return guarded(ap, "sApplyFitConfig_DU", "Reading the analysis configuration", [&] {
        AnalysisConfig config = read_config_file(text(file));
        check_config(config);
        write_config(ini, config, instance);
    });
}

int16_t sImportTargets_DU(h_ap ap, h_ini ini, const char* picks, h_db site, const char* target,
                          const char* group, const char* id, const char* mask, int32_t sensorType,
                          int32_t* count) {
    return guarded(ap, "sImportTargets_DU", "Writing the target list " + text(picks), [&] {
        TargetListPlan plan = spec_of(ini, target, group, id, mask);
        plan.sensor_type = sensorType;
        if (!site) throw InputError("no site database");
        const size_t n = import_targets(ap, read_picks_file(text(picks)), site, plan);
        if (count) *count = static_cast<int32_t>(n);
    });
}

int16_t sWriteDigList_DU(h_ap ap, h_ini ini, const char* target, const char* group, const char* id,
                         const char* mask, const char* csv, int32_t* rows) {
    return guarded(ap, "sWriteDigList_DU", "Writing the dig list " + text(csv), [&] {
        const DigList list = read_dig_list(ap, spec_of(ini, target, group, id, mask));
        // Written beside the file and renamed over it, so a reader never sees half a list.
        const std::string path = text(csv), temporary = path + ".part";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error(path + ": the file cannot be written");
            write_dig_list(list, out);
            out.flush();
            if (!out) throw std::runtime_error(path + ": the file cannot be written (disk full?)");
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::remove(temporary.c_str());
            throw std::runtime_error(path + ": the file cannot be replaced");
        }
        if (rows) *rows = static_cast<int32_t>(list.rows.size());
    });
}

// Batch fitting, resumable runs: the fingerprint of a run's settings and target list kept in the
// target database's registry, the progress of the run committed with each target, and the
// batched writes of both databases (the subset database always first, so that a target the
// target database holds has its subset lines on the file too).
//
// Registry keys of the target database (database settings):
//   BATCH_SETTINGS  the fingerprint: one "NAME value" line per setting that changes what the run
//                   writes (the site, its extent, the analysis, the target list's digest)
//   BATCH_DONE      "rows R extra E maxid M": targets 1 to R written, the next extra record on
//                   row E with identifier M + 1
// A run with workspace key "RESUME" 1 on a target database with a fingerprint equal to its own
// continues after row R; with another fingerprint it is refused, naming the first setting that
// differs; without one it starts from the beginning.
#include "host/db.h"
#include "host/ini.h"
#include "host/vv.h"
#include "ordilexutil/odxbatch_run.h"
#include "ordilexutil/odxerrors.h"
#include "ordilexutil/odxsensor.h"
#include "ordilexutil/odxtargetid.h"
#include "ordilexutil/odxtext.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace odx {
namespace {

constexpr const char* kSettingsKey = "BATCH_SETTINGS";
constexpr const char* kDoneKey = "BATCH_DONE";
constexpr int32_t kSettingsBytes = 16384;

// FNV-1a, 64 bits.
class Digest {
public:
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 1099511628211ULL;
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 14695981039346656037ULL;
};

std::string Exact(double v) {
    char t[40];
    std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}

std::string Trimmed(const char* text) {
    char t[1040];
    ODXCopyText(t, sizeof t, text);
    ODXTrimText(t);
    return t;
}

long Key(h_ini ini, const char* key) {
    int32_t v = 0;
    return sGetLong_INI(ini, ODX_GROUP, key, &v) == 0 ? v : 0;
}

// The first line that differs between two fingerprints, as "NAME: A ... B".
std::string FirstDifference(const std::string& stored, const std::string& now) {
    std::istringstream a(stored), b(now);
    std::string la, lb;
    while (true) {
        const bool ga = static_cast<bool>(std::getline(a, la)),
                   gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) return "";
        if (ga && gb && la == lb) continue;
        const std::string name = (ga ? la : lb).substr(0, (ga ? la : lb).find(' '));
        auto value = [&](const std::string& l, bool got) {
            return got && l.size() > name.size() ? l.substr(name.size() + 1) : std::string("none");
        };
        return name + " is " + value(la, ga) + " in the target database, " + value(lb, gb) +
               " in this run";
    }
}

}  // namespace

// The fingerprint of this run on its first n targets.
std::string BatchRun::Fingerprint(int32_t n) const {
    std::ostringstream f;
    f << "SITE " << Trimmed(szGetName_DB(site_, 1)) << "\n";
    f << "EXTENT " << Exact(e_.dataMinX) << " " << Exact(e_.dataMinY) << " " << Exact(e_.dataMaxX)
      << " " << Exact(e_.dataMaxY) << "\n";
    f << "WINDOWSIZE " << Exact(e_.windowSize) << "\nANOMALYWINDOW " << Exact(e_.anomalyWindow)
      << "\n";
    f << "SENSORTYPE " << type_ << "\nARRAY " << (array_ ? 1 : 0) << "\n";
    for (int32_t i = 0; i < nSensors_ && i < ODX_MAX_SENSORS; ++i)
        f << "SENCHAN" << i << " " << Trimmed(p_.senChan[i]) << "\n";
    f << "FITFLAG " << p_.fitFlag << "\nPITCH " << Trimmed(p_.pitch) << "\nROLL "
      << Trimmed(p_.roll) << "\nYAW " << Trimmed(p_.yaw) << "\n";
    f << "ALTCHAN " << Trimmed(p_.altChan) << "\nALT " << Trimmed(p_.alt) << "\n";
    f << "COILHEIGHT " << Exact(p_.coilHeight) << "\nCOILSIZE " << p_.coilSize << "\n";
    f << "SEARCHRADIUS " << Exact(p_.searchRadius) << "\nCHRONOLOGICAL " << p_.chronological
      << "\n";
    f << "INCLINATION " << Exact(p_.inclination) << "\nDECLINATION " << Exact(p_.declination)
      << "\nFIELDSTRENGTH " << Exact(p_.fieldStrength) << "\n";
    f << "INVERSIONMETHOD " << Trimmed(p_.inversionMethod) << "\nEM63SETTINGS";
    for (double s : em63Settings_) f << " " << Exact(s);
    f << "\nNCOILS " << p_.nCoils << "\nCOILCHAN " << Trimmed(p_.coilChan) << "\nOFFSETS";
    for (int32_t c = 0; array_ && c < p_.nCoils && c < ODX_MAX_COIL_OFFSETS; ++c)
        f << " " << Exact(p_.offset1[c]) << " " << Exact(p_.offset2[c]) << " "
          << Exact(p_.offset3[c]);
    f << "\nTARGETGROUP " << Trimmed(p_.targetGroup) << "\nTARGETID " << idName_ << "\nTARGETMASK "
      << maskName_ << "\n";
    f << "ORIG " << originMode_ << "\nNGAPS " << ngaps_ << "\nDEVANGLE " << Exact(devangle_)
      << "\nUNITS " << Exact(factor_) << "\n";
    f << "EMMULTISTART " << Key(ini_, "EMMULTISTART") << "\nMAGPOLISH " << Key(ini_, "MAGPOLISH")
      << "\n";
    Digest d;
    for (int32_t i = 0; i < n; ++i) {
        const double xy[2] = {dGetE_VV(x_, i), dGetE_VV(y_, i)};
        const int16_t mask = sODXMaskValue(mask_, i);
        char id[1024] = "";
        GetE_VV(id_, i, id);
        id[sizeof id - 1] = '\0';
        d.Add(xy, sizeof xy);
        d.Add(&mask, sizeof mask);
        d.Add(id, std::strlen(id) + 1);
    }
    char digest[64];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, d.value());
    f << "TARGETS " << n << " " << digest << "\n";
    return f.str();
}

// The rows to work on: from `*first` (0, or after the last target a resumed run finds written)
// to `*n`. Records the fingerprint and the start in the target database. False after
// registering why the run cannot go on.
bool BatchRun::StartOrResume(int32_t* first, int32_t* n) {
    h_db db = target_.get();
    *first = 0;
    if (Key(ini_, "RESUME") == 1) {
        std::string stored(kSettingsBytes, '\0');
        char done[256] = "";
        sGetRegSymbSetting_DB(db, NULLSYMB, kSettingsKey, stored.data(), kSettingsBytes);
        sGetRegSymbSetting_DB(db, NULLSYMB, kDoneKey, done, sizeof done);
        stored.resize(std::strlen(stored.c_str()));
        int rows = 0, extra = 0, maxId = 0, targets = 0;
        const size_t at = stored.find("\nTARGETS ");
        if (at != std::string::npos) std::sscanf(stored.c_str() + at + 9, "%d", &targets);
        if (!stored.empty()) {
            const std::string now = Fingerprint(std::min(targets, *n));
            if (targets > *n || now != stored) {
                const std::string why = "the target database " + std::string(szGetName_DB(db, 0)) +
                                        " was fitted from another site or with other settings (" +
                                        (targets > *n ? "it has more targets than this run's list"
                                                      : FirstDifference(stored, now)) +
                                        "); run without resuming into a new target database";
                ODXRegistErr(ap_, ODX_ERR_GENERIC, name_, "Resuming the batch fit", why.c_str());
                return false;
            }
            *n = targets;
            if (std::sscanf(done, "rows %d extra %d maxid %d", &rows, &extra, &maxId) == 3 &&
                rows >= 0 && rows <= targets && extra >= targets) {
                *first = rows;
                extraRow_ = extra;
                maxId_ = maxId;
                return true;
            }
        }
    }
    return sSetRegSymbSetting_DB(db, NULLSYMB, kSettingsKey, Fingerprint(*n).c_str()) == 0 &&
           SaveProgress(0) && Flush(true);
}

// Targets 1 to `rows` written: kept with the commit of the last of them.
bool BatchRun::SaveProgress(int32_t rows) {
    char done[128];
    std::snprintf(done, sizeof done, "rows %d extra %d maxid %d", static_cast<int>(rows),
                  static_cast<int>(extraRow_), static_cast<int>(maxId_));
    h_db db = target_.get();
    return sSetRegSymbSetting_DB(db, NULLSYMB, kDoneKey, done) == 0 && sCommit_DB(db) == 0;
}

// The commits kept on both handles written to the files, the subset database's first: always
// when forced, else once the commit interval has passed since the last write.
bool BatchRun::Flush(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - flushed_ < std::chrono::milliseconds(commitMs_)) return true;
    flushed_ = now;
    BatchTimer t(&STRUCT_ODXBATCHTIMES::target);
    return WriteBoth(kODXBatchHoldMs);
}

// Both databases written, the subset database first; when its write fails the target database
// goes back to its last write too, so that it never holds a target whose subset lines are lost.
bool BatchRun::WriteBoth(int32_t holdMs) {
    h_db subset = subset_.get(), target = target_.get();
    if (subset && sSetGroupCommit_DB(subset, holdMs) != 0) {
        if (target) sDropKeptCommits_DB(target);
        writeFailed_ = true;
        return false;
    }
    writeFailed_ = target && sSetGroupCommit_DB(target, holdMs) != 0;
    return !writeFailed_;
}

}  // namespace odx

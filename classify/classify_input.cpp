/*
 * Moves classifier data between the host and plain memory: feature tables and class labels come
 * in, results go out as a text file. Both readers walk a vector sequentially, convert its elements
 * from the stored type to double, and stop at the first one they cannot use. The writer lets a
 * callback produce the text into a temporary file and renames it into place once it has closed
 * properly. Failures return 1 with a readable text in reason.
 */
#include "classify/classify_input.h"

#include "classify/missing_feature.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/sys.h"
#include "host/va.h"
#include "host/vv.h"
#include "host/vxx.h"
#include "host/wa.h"

namespace {

template <class T>
bool Take(const void* p, T dummy, double* value) {
    // The comparison is made in the stored type, before widening, since the dummy belongs to that
    // type. memcpy avoids assuming that p is aligned for T. A NaN equals no dummy and stays a NaN.
    T v;
    std::memcpy(&v, p, sizeof v);
    *value = v == dummy ? GS_R8DM : double(v);
    return true;
}

// The element at p of host type `type` as a double, the type's dummy as GS_R8DM. False for a
// text or unknown type.
bool ElementValue(const void* p, int32_t type, double* value) {
    switch (type) {
    case GS_BYTE: return Take<int8_t>(p, GS_S1DM, value);
    case GS_UBYTE: return Take<uint8_t>(p, GS_U1DM, value);
    case GS_USHORT: return Take<uint16_t>(p, GS_U2DM, value);
    case GS_SHORT: return Take<int16_t>(p, GS_S2DM, value);
    case GS_LONG:
    case GS_ULONG: return Take<int32_t>(p, GS_S4DM, value);
    case GS_FLOAT: return Take<float>(p, GS_R4DM, value);
    case GS_DOUBLE: return Take<double>(p, GS_R8DM, value);
    default: return false;
    }
}

// A started sequential reader over the first `count` elements of vv, ended and destroyed on
// every way out.
struct READER {
    // Owned by this struct, so a READER must not be copied: both copies would destroy the handle.
    h_vvv it = nullptr;
    ~READER() {
        if (it) {
            EndNext_VVV(it);
            Destr_VVV(it);
        }
    }
    bool Start(h_vv vv) {
        // A null vv gives false, which sReadLabels_CLASSIFY relies on.
        it = vv ? hCreat_VVV(vv) : nullptr;
        return it && sStartNext_VVV(it, 0, -1) == 0;
    }
};

}  // namespace

int16_t sReadArray_CLASSIFY(h_va va, int32_t rows, int32_t columns, double** m, int32_t base,
                            const char* what, bool rejectDummies, char* reason, int32_t size) {
    if (rows < 1) return 0;
    h_vv vv = hGetVV_VA(va);
    READER reader;
    if (!vv || !reader.Start(vv)) {
        std::snprintf(reason, size_t(size), "the %s cannot be read", what);
        return 1;
    }
    const int32_t type = lGetType_VV(vv);
    // Values are consumed row by row with the column running fastest. On an error the elements
    // stored so far remain in m.
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const void* p = pNext_VVV(reader.it);
            double value = 0.0;
            if (!p) {
                std::snprintf(reason, size_t(size),
                              "the %s ends at row %d, column %d (%d x %d values expected)", what,
                              int(r + 1), int(c + 1), int(rows), int(columns));
                return 1;
            }
            if (!ElementValue(p, type, &value)) {
                std::snprintf(reason, size_t(size), "the %s does not hold numbers", what);
                return 1;
            }
            // When dummies are accepted they are stored as GS_R8DM, and the caller has to deal
            // with them.
            if (rejectDummies && bMissingFeature(value)) {
                std::snprintf(reason, size_t(size),
                              "the %s has %s at row %d, column %d (every feature of a "
                              "training vector must be known)",
                              what, value == GS_R8DM ? "no value" : "a value that is not a number",
                              int(r + 1), int(c + 1));
                return 1;
            }
            // base shifts both indices: with base 1 and 3 columns, the fourth value (r 1, c 0)
            // lands in m[2][1]. m therefore needs base + rows row pointers, with room for base +
            // columns doubles in the rows used.
            m[base + r][base + c] = value;
        }
    }
    return 0;
}

int16_t sReadLabels_CLASSIFY(h_vv vv, int32_t n, int32_t* y, const char* what, char* reason,
                             int32_t size) {
    if (n < 1) return 0;
    READER reader;
    if (!reader.Start(vv)) {
        std::snprintf(reason, size_t(size), "the %s cannot be read", what);
        return 1;
    }
    const int32_t type = lGetType_VV(vv);
    for (int32_t i = 0; i < n; ++i) {
        const void* p = pNext_VVV(reader.it);
        double value = 0.0;
        // With n 10 and 7 entries, the read at i 7 returns null and the message says 7 entries for
        // 10.
        if (!p) {
            std::snprintf(reason, size_t(size),
                          "the %s has %d entries for %d training vectors", what, int(i), int(n));
            return 1;
        }
        if (!ElementValue(p, type, &value)) {
            std::snprintf(reason, size_t(size), "the %s does not hold numbers", what);
            return 1;
        }
        // The comparison is exact: 0, 0.5, a dummy and a NaN are all refused.
        if (value != 1.0 && value != -1.0) {
            char shown[32] = "missing";
            if (value != GS_R8DM) std::snprintf(shown, sizeof shown, "%.15g", value);
            std::snprintf(reason, size_t(size),
                          "entry %d of the %s is %s; a class is 1 (UXO) or -1 (clutter)",
                          int(i + 1), what, shown);
            return 1;
        }
        y[i] = value > 0.0 ? 1 : -1;
    }
    return 0;
}

namespace {

// These adapters give the producer a plain void* sink, so it need not know the file type.
void PutsWA(void* sink, const char* text) { Puts_WA(static_cast<h_wa>(sink), text); }
void PutlfWA(void* sink) { Putlf_WA(static_cast<h_wa>(sink)); }

}  // namespace

int16_t sWriteResultsFile_CLASSIFY(h_vxx vxx, const char* name, CLASSIFY_PRODUCE produce,
                                   const void* user, char* path, int32_t pathSize, char* reason,
                                   int32_t size) {
    char dir[1024] = "";
    // An unreadable key, an empty value or "*" selects the working folder. A named folder must
    // already exist; it is not created.
    const bool named = sGetStringINI_VXX(vxx, "ORDILEX", "CLASSIFYDIR", dir,
                                         int32_t(sizeof dir)) == 0 &&
                       dir[0] != '\0' && std::strcmp(dir, "*") != 0;
    if (named) {
        if (!sDirExist_SYS(dir)) {
            std::snprintf(reason, size_t(size),
                          "the results folder \"%s\" (workspace key CLASSIFYDIR of group "
                          "ORDILEX) does not exist",
                          dir);
            return 1;
        }
    } else if (sGetWorkDir_SYS(dir, int32_t(sizeof dir)) != 0) {
        std::snprintf(reason, size_t(size), "the working folder's name is too long");
        return 1;
    }
    const size_t len = std::strlen(dir);
    // Avoids a double slash: "/data/out/" takes the name directly, "/data/out" gets a slash first.
    const char* sep = len > 0 && dir[len - 1] == '/' ? "" : "/";
    char target[1200], temporary[1300];
    const int w1 = std::snprintf(target, sizeof target, "%s%s%s", dir, sep, name);
    // The temporary sits beside the target, so the rename need not cross file systems, and the
    // process id keeps two processes apart. Process 4321 writing out.csv uses out.csv.4321.tmp.
    const int w2 = std::snprintf(temporary, sizeof temporary, "%s.%ld.tmp", target,
                                 long(getpid()));
    // snprintf returns the length it needed, so a result at or above the size means the name was
    // cut.
    if (w1 < 0 || size_t(w1) >= sizeof target || w2 < 0 || size_t(w2) >= sizeof temporary) {
        std::snprintf(reason, size_t(size), "the results folder's name is too long: \"%s\"", dir);
        return 1;
    }
    // Set before the write, so the caller has the name even if a later step fails, but not when
    // the folder was rejected above.
    if (path && pathSize > 0) std::snprintf(path, size_t(pathSize), "%s", target);

    h_wa wa = hCreat_WA(nullptr, temporary, WA_NEW);
    if (!wa) {
        std::snprintf(reason, size_t(size), "cannot create the results file \"%s\"", temporary);
        return 1;
    }
    const CLASSIFY_TEXT out{wa, PutsWA, PutlfWA};
    produce(user, &out);
    // produce returns nothing, so the result of closing alone decides whether the file is kept.
    const bool complete = sClose_WA(wa) == 0;
    Destr_WA(wa);
    if (!complete) {
        Del_SYS(temporary);
        std::snprintf(reason, size_t(size), "writing the results file \"%s\" failed", temporary);
        return 1;
    }
    // On POSIX, rename replaces an existing target in one step; until then the previous results
    // stay as they were.
    if (std::rename(temporary, target) != 0) {
        // Saved first because Del_SYS may change errno before strerror uses it.
        const int error = errno;
        Del_SYS(temporary);
        std::snprintf(reason, size_t(size), "cannot replace the results file \"%s\": %s", target,
                      std::strerror(error));
        return 1;
    }
    return 0;
}

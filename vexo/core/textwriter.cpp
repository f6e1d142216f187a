// The text writer: a file written line by line.
#include "host/wa.h"

#include "host/ap.h"

#include <cstdio>
#include <cstring>
#include <string>

struct vexo_wa_ {
    std::FILE* file;
    // Stays set after the first failed write, so callers may skip checks on single lines and rely
    // on the result of sClose_WA.
    bool failed;
};

h_wa hCreat_WA(h_ap ap, const char* file, int32_t mode) {
    // Any mode other than WA_APPEND empties an existing file. Binary mode writes line ends exactly
    // as given.
    std::FILE* f = file && *file ? std::fopen(file, mode == WA_APPEND ? "ab" : "wb") : nullptr;
    if (!f) {
        if (ap) {
            // The reason is copied first, before the calls below can change errno.
            std::string why = file && *file ? std::strerror(errno) : "no file name";
            SetParmS_AP(ap, "%1", file ? file : "");
            SetParmS_AP(ap, "%2", why.c_str());
            RegistErr_AP(ap, 20104, "hCreat_WA");
        }
        return nullptr;
    }
    return new vexo_wa_{f, false};
}

void Puts_WA(h_wa wa, const char* text) {
    if (!wa || !wa->file || !text) return;
    size_t n = std::strlen(text);
    if (std::fwrite(text, 1, n, wa->file) != n) wa->failed = true;
}

void Putlf_WA(h_wa wa) {
    if (!wa || !wa->file) return;
    if (std::fputc('\n', wa->file) == EOF) wa->failed = true;
}

int16_t sClose_WA(h_wa wa) {
    // A repeated close reports the same outcome as the first one; a null handle counts as failure.
    if (!wa || !wa->file) return wa && !wa->failed ? 0 : 1;
    // fclose flushes buffered text, so a full disk may show up only here.
    if (std::fclose(wa->file) != 0) wa->failed = true;
    wa->file = nullptr;
    return wa->failed ? 1 : 0;
}

void Destr_WA(h_wa wa) {
    if (!wa) return;
    sClose_WA(wa);
    delete wa;
}

/*
 * Passes text and compact-form numbers to the callbacks of a CLASSIFY_TEXT, which alone decide
 * where the output goes.
 */
#include "classify/classify_text.h"

#include <cstdio>

void PutLine_CLASSIFY(const CLASSIFY_TEXT* out, const char* text) {
    if (text && *text) out->puts(out->sink, text);
    out->putlf(out->sink);
}

void FormatCompact_CLASSIFY(double value, int32_t precision, char* text, int32_t size) {
    if (!text || size < 1) return;
    // At precision 2, 0.01234 gives 0.012 and 1234 gives 1.2e+03; a precision below 1 counts as 1.
    if (precision < 1) precision = 1;
    std::snprintf(text, size_t(size), "%.*g", int(precision), value);
}

void PutNumber_CLASSIFY(const CLASSIFY_TEXT* out, double value, int32_t precision,
                        const char* suffix) {
    char text[64];
    FormatCompact_CLASSIFY(value, precision, text, int32_t(sizeof text));
    out->puts(out->sink, text);
    if (suffix && *suffix) out->puts(out->sink, suffix);
}

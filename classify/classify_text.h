// Line-oriented text output of the classifiers' results files, independent of where the text
// goes: the entry points bind it to the host's text writer, the tests to a string.
#pragma once

#include <cstdint>

struct CLASSIFY_TEXT {
    void* sink;
    void (*puts)(void* sink, const char* text);  // writes text, no line end
    void (*putlf)(void* sink);                   // ends the current line
};

// Writes `text` and ends the line.
void PutLine_CLASSIFY(const CLASSIFY_TEXT* out, const char* text);
// Writes `value` in the compact number form with `precision` significant digits (the shorter
// of fixed and exponent notation, no trailing zeros), then `suffix` (may be null).
void PutNumber_CLASSIFY(const CLASSIFY_TEXT* out, double value, int32_t precision,
                        const char* suffix);
// The compact number form of `value` into `text` (`size` bytes, always NUL-terminated).
void FormatCompact_CLASSIFY(double value, int32_t precision, char* text, int32_t size);

/*
 * Prints a fatal numerical error, then throws it; null becomes empty text because std::string
 * cannot take null.
 */
#include "physics/numerical_error.h"

#include <cstdio>

void ReportNumericalError(const char* message) {
    const char* text = message ? message : "";
    std::fprintf(stderr, "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n", text);
    throw NumericalFailure(text);
}

// Fatal numerical errors of the module's numerical support (LU decomposition and the routines
// built on it).
//
// ReportNumericalError writes three lines to standard error:
//     Numerical Recipes run-time error...
//     <message>
//     ...now exiting to system...
// and then abandons the computation in progress by throwing NumericalFailure. The exception
// never reaches the host: the script entry frame of the module catches std::exception around
// every entry point, registers host error 10000 ("%1" the entry point, "%2" what()) and
// terminates the script call, so the host application keeps running. Code between the failing
// routine and the entry frame must therefore hold its resources in objects with destructors (or
// catch, release and rethrow); it must not swallow the exception.
#pragma once

#include <stdexcept>
#include <string>

class NumericalFailure : public std::runtime_error {
public:
    explicit NumericalFailure(const std::string& message) : std::runtime_error(message) {}
};

// Does not return: prints the three lines above and throws NumericalFailure(message).
[[noreturn]] void ReportNumericalError(const char* message);

#include "vexo/core/error_texts.h"

namespace vexo {

// The host's own error table and the error-file reader are completed with the application services;
// until then every error is shown by its number with its parameters.
std::string host_error_text(int32_t number) {
    return "host error " + std::to_string(number) + " (%1 %2)";
}

std::string user_error_text(const std::string& file_name, int32_t number) {
    return "error " + std::to_string(number) + " of " + file_name + " (%1 %2)";
}

}  // namespace vexo

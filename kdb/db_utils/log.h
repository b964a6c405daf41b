#pragma once

#include <string_view>

namespace kdb {

// Writes an error-level record under a module-path target.
void log_error(std::string_view target, std::string_view message);

}  // namespace kdb

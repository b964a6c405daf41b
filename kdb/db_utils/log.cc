/*
 * Prints the target and message to stderr, ending with a newline.
 */
#include "kdb/db_utils/log.h"

#include <fmt/format.h>

namespace kdb {

void log_error(std::string_view target, std::string_view message) {
  fmt::print(stderr, "[ERROR {}] {}\n", target, message);
}

}  // namespace kdb

#pragma once

#include <string_view>

namespace klib {

// Ends the process after a broken invariant: writes `message` on standard error and aborts.
// The messages are fixed texts that tests and logs match on.
[[noreturn]] void fatal(std::string_view message);

}  // namespace klib

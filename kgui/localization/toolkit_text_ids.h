#pragma once

// Ids of the toolkit's own texts (kgui/localization/texts/) that several widgets show. A text one source alone
// uses keeps its id beside that use.

#include <cstdint>

namespace kgui {

inline constexpr uint32_t kCancelText = 8;  // "Cancel"
inline constexpr uint32_t kCopyText = 44;   // "Copy"

}  // namespace kgui

#include "kgui/ui/ui_context/ui_context_meta.h"

#include <fmt/format.h>

#include "klib/macros/fatal.h"

namespace kgui {

void UiContextMeta::truncate_provided(size_t mark) {
  if (mark > push_log_.size()) {
    klib::fatal(fmt::format("range end index {} out of range for slice of length {}", mark, push_log_.size()));
  }
  while (push_log_.size() > mark) {
    TypeId id = push_log_.back();
    push_log_.pop_back();
    auto it = stacks_.find(id);
    if (it != stacks_.end() && !it->second.empty()) it->second.pop_back();
  }
}

}  // namespace kgui

/*
 * Builds the debug text of a boxed closure from its callable's type name and the address of the
 * stored callable.
 */
#include "kgui/ui/ui_context/ui_boxed.h"

#include <fmt/format.h>

namespace kgui {

namespace {
// The "T = ..." part of a signature text.
std::string_view callable_name(std::string_view signature) {
  // From `f() [T = Foo; U = int]` this yields `Foo`; a signature without the marker is returned
  // whole.
  size_t start = signature.find("T = ");
  if (start == std::string_view::npos) return signature;
  start += 4;
  size_t end = signature.find_first_of(";]", start);
  return signature.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}
}  // namespace

std::string UiBoxed::debug_text() const {
  return fmt::format("UiBoxed {{ v: {}({}) }}", callable_name(type_name_), fmt::ptr(target_(fn_)));
}

}  // namespace kgui

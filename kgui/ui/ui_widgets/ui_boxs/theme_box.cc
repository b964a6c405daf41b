/*
 * Builds the debug text of a ThemeBox; its theme function prints as a fixed word.
 */
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"

#include <fmt/format.h>

namespace kgui {

std::string ThemeBox::debug() const {
  return fmt::format("ThemeBox {{ ui_node: UiNode({:#x}), props: ThemeBoxProps {{ theme: Fn, child: {} }} }}",
                     node.id(), child_debug());
}

}  // namespace kgui

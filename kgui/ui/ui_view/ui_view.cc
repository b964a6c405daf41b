#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

UiView::UiView(std::unique_ptr<UiWidget> root, std::unique_ptr<UiContext> ctx)
    : root_node(root->ui_node()), root_id(root_node.id()), lock(Data{std::move(root), std::move(ctx), {}, 0}) {}

}  // namespace kgui

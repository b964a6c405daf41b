/*
 * Builds the per-window view record; root_node and root_id are declared before lock, so they are
 * read from the root before it is moved into the lock.
 */
#include "kgui/ui/ui_view/ui_view.h"

#include "kgui/ui/ui_view/view_root.h"

namespace kgui {

UiView::UiView(std::unique_ptr<UiWidget> root, std::unique_ptr<UiContext> ctx)
    : root_node(root->ui_node()), root_id(root_node.id()), lock(Data{std::move(root), std::move(ctx), {}, 0, {}}) {}

ViewRoot* view_root_of(UiView::Data& view) { return view.root->as_any().downcast<ViewRoot>(); }

}  // namespace kgui

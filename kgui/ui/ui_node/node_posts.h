#pragma once

// The application events a node posts to its window's main thread, each through `post_app_event`.

#include "kgui/ui/ui_node/ui_node.h"

namespace kgui {

void post_frame_request(NodeIdentity root);                          // AppEvent 12
void post_schedule_render(NodeIdentity root);                        // AppEvent 8
void post_immediate_frame(NodeIdentity root, UiNode asking);         // AppEvent 11
void post_remove_layer(NodeIdentity root, NodeIdentity layer_node);  // AppEvent 15
void post_ime_allowed(NodeIdentity root, bool wanted);               // AppEvent 22
void post_node_released(const UiNode& node);                         // AppEvent 33
void post_clear_focus(NodeIdentity root);                            // AppEvent 34
// AppEvent 30 with the scale in 1/1024 units, rounded to the nearest and clamped to the u32 range (NaN gives 0).
void post_ui_scale(NodeIdentity root, float scale);

}  // namespace kgui

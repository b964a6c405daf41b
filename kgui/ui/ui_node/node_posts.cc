/*
 * Wraps each request in its event struct and hands it to post_app_event, naming the window by its
 * root's identity. An asking or released node travels as a shared UiNode instead, which keeps its
 * cell alive as long as the event holds it.
 */
#include "kgui/ui/ui_node/node_posts.h"

#include <cmath>
#include <limits>

#include "kgui/app_event/post_app_event.h"

namespace kgui {

void post_frame_request(NodeIdentity root) { post_app_event(ev::RequestStatusPass{root}); }

void post_schedule_render(NodeIdentity root) { post_app_event(ev::ScheduleRender{root}); }

void post_immediate_frame(NodeIdentity root, UiNode asking) {
  post_app_event(ev::ImmediateFrame{root, asking ? std::make_shared<UiNode>(std::move(asking)) : nullptr});
}

void post_remove_layer(NodeIdentity root, NodeIdentity layer_node) {
  post_app_event(ev::RemoveLayer{root, layer_node});
}

void post_ime_allowed(NodeIdentity root, bool wanted) { post_app_event(ev::ImeAllowed{root, wanted}); }

void post_node_released(const UiNode& node) { post_app_event(ev::NodeReleased{std::make_shared<UiNode>(node)}); }

void post_clear_focus(NodeIdentity root) { post_app_event(ev::ClearFocus{root}); }

void post_ui_scale(NodeIdentity root, float scale) {
  const double units = std::round(static_cast<double>(scale) * 1024.0);
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  // The range is tested before the cast, because converting an out-of-range double to an integer
  // is undefined. For example 0.9 gives 921.6, rounded to 922, while 5e6 gives 5.12e9 and is
  // clamped.
  const uint32_t scale_units = std::isnan(units) || units <= 0 ? 0
                               : units >= kMax                 ? UINT32_MAX
                                                               : static_cast<uint32_t>(units);
  post_app_event(ev::SetUiScale{root, scale_units});
}

}  // namespace kgui

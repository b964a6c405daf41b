/*
 * Starts a 3-D game on a view's GPU context, queues its frame for painting, and turns the view's
 * input into gestures, camera moves and key calls. `start_game` builds one renderer that the Game
 * and the returned RunningGame share, and `push_game_paint` hands that same renderer to a painter
 * that runs later, when the UI records its frame. Raw touches take two steps: `route_view_event`
 * feeds them to the analyser, whose waker later leads the view to call `drain` for the finished
 * events.
 */
#include "games/knockrow/gui/widgets/utils/wg_view_3d.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/render_3d/copy_to_ui.h"
#include "klib/macros/logger.h"

namespace knockrow::gui {
namespace {

// Draws the 3-D frame and copies it into the UI's target under the view's widgets.
class GamePainter final : public kgui::CustomPainter {
 public:
  explicit GamePainter(std::shared_ptr<GpuRenderer> renderer) : renderer_(std::move(renderer)) {}
  void paint(kgui::PaintRecord& record) override {
    copy_to_ui_pass(renderer_->render_manager(), *record.encoder, *record.target);
  }

 private:
  // Shared ownership keeps the renderer alive until the queued paint has run, even if the
  // RunningGame is dropped first.
  std::shared_ptr<GpuRenderer> renderer_;
};

}  // namespace

ViewRect view_rect_of(const kgui::Rect& r) { return ViewRect{r.left, r.top, r.right, r.bottom}; }

std::optional<RunningGame> start_game(SceneLayout scene, const kgui::Rect& rect, kgui::UiContextData& ctx,
                                      const kgui::UiNode& node, GameOptions options, const char* log_target) {
  // `scene` is still needed whole here; it is moved into the Game only once the renderer exists.
  auto render = RenderManager::create(view_gpu_context(ctx), view_rect_of(rect), scene, kgpu::TextureUsage::None);
  if (!render) {
    KLOG_ERROR(log_target, "The scene's renderer could not be built: {}", render.error().message);
    return std::nullopt;
  }
  auto renderer = std::make_shared<GpuRenderer>(std::move(*render));
  Game game(std::move(scene), renderer, std::move(options));
  // The node is captured by value, because the callback outlives this call and its reference
  // parameter.
  game.on_frame()->set([node] { node.schedule_render(); });
  return RunningGame{std::move(game), std::move(renderer)};
}

void push_game_paint(const RunningGame& running, kgui::UiContextData& ctx) {
  ctx.push_custom_paint(std::make_shared<GamePainter>(running.renderer));
}

kgui::UiLayoutInfo fill_limits(const kgui::UiLayoutInfo& limits) {
  // A negative extent is turned round: pos.x 100 with width -40 gives x 60 and width 40, the same
  // span.
  const float x = std::min(limits.pos.x, limits.pos.x + limits.width);
  const float y = std::min(limits.pos.y, limits.pos.y + limits.height);
  return kgui::UiLayoutInfo{{x, y}, std::fabs(limits.width), std::fabs(limits.height)};
}

ViewTouchInput::ViewTouchInput(std::function<void()> wake) {
  // The waker holds the weak token and not `this`, so it stays valid when the object is moved:
  // `alive_` moves along and expires with its last holder.
  analyzer_->set_waker([alive = std::weak_ptr<const bool>(alive_), wake = std::move(wake)] {
    if (alive.expired()) return;
    wake();
  });
}

bool ViewTouchInput::feed(kgui::WidgetEventItem& item, float scale) {
  const kgui::PlainPayload* t = item.get<kgui::WidgetEventKind::RawTouch>();
  if (t == nullptr) return false;
  // The point is scaled before the analyser sees it: at scale 1.5, a logical x of 10 goes in as
  // 15.
  analyzer_->on_raw_touch(scale, kgui::RawTouchInput{t->extra, static_cast<kgui::TouchPhase>(t->form),
                                                     double(t->values[0] * scale), double(t->values[1] * scale)});
  return true;
}

std::vector<kgui::MultiTouchEvent> ViewTouchInput::drain(const kgui::UiNode& node) {
  using Ty = kgui::MultiTouchEvent::Ty;
  // Polled before the events are taken, so that a long press that has come due is in this batch.
  analyzer_->poll_shared();
  std::vector<kgui::MultiTouchEvent> events = analyzer_->take_events();
  for (const kgui::MultiTouchEvent& e : events) {
    if (e.ty == Ty::DragStart || e.ty == Ty::DragTwoStart || e.ty == Ty::ZoomStart) {
      node.focus_plain();
      // One focus request serves the whole batch; taps and long presses alone leave the focus as
      // it is.
      break;
    }
  }
  return events;
}

kgui::WidgetEventControl route_view_event(View3dHost& view, ViewTouchInput& touch, kgui::BoxedWidgetEvent event,
                                          kgui::UiContext& ctx) {
  const kgui::WidgetEventKind kind = event.item.kind();
  if (kind == kgui::WidgetEventKind::Gesture) {
    const kgui::GestureEvent* ge = event.item.get<kgui::WidgetEventKind::Gesture>();
    if (ge != nullptr && ge->gesture) {
      // `ge` points into `event`, which is moved away in the call below; this copy keeps the
      // gesture alive for the reference passed beside it.
      std::shared_ptr<const kgui::RecognizedGesture> gesture = ge->gesture;
      return view.on_gesture(std::move(event), *gesture, ctx);
    }
  }
  if (camera_control_on_event(view, event, ctx.meta.key_modifiers.state)) return kgui::WidgetEventControl::stop();
  switch (kind) {
    case kgui::WidgetEventKind::PointerMove:
      if (const kgui::Offset* at = event.item.get<kgui::WidgetEventKind::PointerMove>()) view.on_hover({at->x, at->y});
      return kgui::WidgetEventControl::stop();
    case kgui::WidgetEventKind::RawTouch:
      // Raw touches: phase, the point in logical units, the finger.
      if (touch.feed(event.item, ctx.meta.scale)) return kgui::WidgetEventControl::stop();
      break;
    case kgui::WidgetEventKind::Key:
      if (const auto* key = event.item.get<kgui::WidgetEventKind::Key>(); key != nullptr && *key) {
        // Copied for the same reason as the gesture: `on_key` gets the moved event together with a
        // reference to its key.
        std::shared_ptr<const kgui::KeyboardEvent> held = *key;
        if (camera_control_on_key(view, *held)) return kgui::WidgetEventControl::stop();
        return view.on_key(std::move(event), *held);
      }
      break;
    default: break;
  }
  return kgui::WidgetEventControl::proceed(std::move(event));
}

}  // namespace knockrow::gui

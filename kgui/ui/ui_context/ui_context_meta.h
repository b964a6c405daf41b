#pragma once

// UiContextMeta: the layout-time store of scoped context values, and the window-wide settings the passes read.
//
//   size_t mark = meta.push_log_len();
//   meta.provide(SelRegionOnLayer{2, 1});              // innermost SelRegionOnLayer from now on
//   const UiTheme& theme = meta.get<UiTheme>();         // the theme in effect here
//   meta.truncate_provided(mark);                       // back to what was visible before
//
// Values are kept per type as a stack, outermost first; the push log records the type of every provide so
// that a pass can pop back to a saved length (what every pass wrapper does, ui_widget.h). A new store holds
// one root value, the Light theme, which is never popped; `replace_root_theme` overwrites it in place.
// A reference from `get` stays valid until its value is popped. `get` of a type nobody provided is a broken
// invariant and stops the program; `find` answers null and `any_value` no instead.
//
// Cost: a lookup is one hash probe on the type's compile-time identity; values of an empty type (markers,
// capture-less closures) are not allocated. Main thread only, like the passes that use it.

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widget/type_id.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class TextLookup;

using SafeAreaInsets = BoxInsets;

// Change bits kept between frames (`UiContextMeta::changes`).
inline constexpr uint8_t kChangedSize = 0x01;         // the window's pixel size
inline constexpr uint8_t kChangedScale = 0x02;        // its scale
inline constexpr uint8_t kChangedTheme = 0x04;        // the root theme
inline constexpr uint8_t kChangedLanguage = 0x08;     // the language and its text lookup
inline constexpr uint8_t kChangedAllContexts = 0x10;  // every window's context was refreshed
inline constexpr uint8_t kChangedStyle = 0x20;        // a theme or style change
inline constexpr uint8_t kChangedGlyphs = 0x40;       // glyph rasters must be drawn again; no render-only frame
// Any change: caches are invalid.
inline constexpr uint8_t kAnyChange = 0x7F;
// Resolved texts and captured styles must be renewed.
inline constexpr uint8_t kRestyleChanges =
    kChangedScale | kChangedTheme | kChangedLanguage | kChangedAllContexts | kChangedGlyphs;
// Cached geometry must be built again.
inline constexpr uint8_t kGeometryChanges = kChangedSize | kChangedScale | kChangedGlyphs;

class UiContextMeta {
 public:
  // The kChanged* bits; set by the window's services and by `SetContextFlags`, cleared after each frame.
  uint8_t changes = 0;
  // Device pixels per logical unit: max(zoom x window_scale, 1).
  float scale = 1;
  float ui_scale = 1;
  // The viewport in logical units, floor(px_size / scale) per axis; also used in place of an infinite limit.
  float viewport_width = 0;
  float viewport_height = 0;
  // The window's viewport as the window hands it over: the origin is kept, not drawn with; the size is the
  // content's size in device pixels.
  std::array<uint32_t, 2> px_origin{};
  std::array<uint32_t, 2> px_size{};
  // Applied by the view root while its passes run; 0 outside them.
  float view_offset_y = 0;
  // The UI zoom and the display's scale factor, each kept within [0.1, 10].
  float zoom = 1.1f;
  float window_scale = 1;
  // Follows the logical viewport at every size change while `content_follows_window` is set.
  std::array<float, 2> content_size{};
  bool content_follows_window = true;
  // Multisample count of the window's drawing.
  uint32_t sample_count = 4;
  // Set by a size or scale change, cleared when the next frame's recording begins; a frame is not presented
  // while it is set.
  bool resized = false;
  SafeAreaInsets safe_area;
  // Something covering the lower part of the viewport (an on-screen keyboard), logical units; zero when none.
  Rect bottom_overlay;
  // While non-zero no hit rectangle is registered. Containers OR their condition in around a subtree's place
  // and put the saved value back, so suppression composes.
  uint8_t hit_suppressed = 0;
  float scroll_offset_y = 0;
  uint32_t layout_cycle_limit = 8;
  // True while an animating container renders its content.
  bool in_motion = false;
  // Advanced once per rendered frame; caches stamp their entries with it.
  uint16_t frame_counter = 0;
  // Advanced when a frame's recording starts; every node placed in the frame stores it.
  uint16_t place_counter = 0;
  // The modifier keys held now, as the window last learnt them (before the key event that changed them), so
  // that pointer handlers can tell a Shift-click or a Ctrl-drag.
  KeyModifiers key_modifiers;
  // The window's text lookup, for localised texts (UiStr).
  std::shared_ptr<const TextLookup> text_lookup;

  // A store whose only value is the root Light theme.
  UiContextMeta();
  // A store with no value at all, for code that must not need a theme.
  struct NoRootTheme {};
  explicit UiContextMeta(NoRootTheme) {}
  UiContextMeta(const UiContextMeta&) = delete;
  UiContextMeta& operator=(const UiContextMeta&) = delete;

  // Takes the window's viewport: re-clamps zoom and window_scale, recomputes scale and the logical viewport,
  // and marks the size changed.
  void set_viewport(std::array<uint32_t, 2> origin, std::array<uint32_t, 2> size);
  // Takes a new display scale factor: recomputes scale and the logical viewport and marks the scale changed.
  // False, with nothing changed, when it equals the current one (a NaN on either side counts as a change).
  bool set_window_scale(float window_scale);

  size_t push_log_len() const { return push_log_.size(); }

  template <class T>
  void provide(T value) {
    constexpr TypeId id = type_id_of<T>();
    stacks_[id].push_back(Boxed::of(std::move(value)));
    push_log_.push_back(id);
  }

  // The innermost provided T; stops the program when there is none.
  template <class T>
  const T& get() const {
    const T* v = find<T>();
    if (v == nullptr) missing_value();
    return *v;
  }

  // The innermost provided T, or null.
  template <class T>
  const T* find() const {
    const std::vector<Boxed>* stack = stack_of<T>();
    if (stack == nullptr || stack->empty()) return nullptr;
    return static_cast<const T*>(stack->back().ptr);
  }

  // The innermost provided T for a provider's pass to fill in (a scroll box's extent), or null.
  template <class T>
  T* find_mut() {
    return const_cast<T*>(find<T>());
  }

  // Whether any T in effect, outermost to innermost, satisfies `pred`; no when T was never provided.
  template <class T, class Pred>
  bool any_value(Pred&& pred) const {
    const std::vector<Boxed>* stack = stack_of<T>();
    if (stack == nullptr) return false;
    for (const Boxed& b : *stack) {
      if (pred(*static_cast<const T*>(b.ptr))) return true;
    }
    return false;
  }

  // Pops every value pushed since the push log had length `mark`, innermost first. A mark past the log's
  // end is a broken invariant and stops the program.
  void truncate_provided(size_t mark);

  // Overwrites the root theme in place (copies pushed above it stay until popped) and sets kChangedTheme.
  void replace_root_theme(UiTheme theme);

  // Derived theme scopes: provide a copy of the current theme with a larger text size (13) or bold text,
  // or nothing when the current text already is at least that large (a NaN size counts so) or bold.
  void push_min_font_13();
  void push_bold_text();

 private:
  [[noreturn]] static void missing_value();
  void update_scale();

  // An owned value of an erased type; values of an empty type point at one shared instance and own nothing.
  struct Boxed {
    void* ptr = nullptr;
    void (*release)(void*) = nullptr;

    template <class T>
    static Boxed of(T value) {
      if constexpr (std::is_empty_v<T>) {
        static T shared{};
        return Boxed{&shared, nullptr};
      } else {
        return Boxed{new T(std::move(value)), [](void* p) { delete static_cast<T*>(p); }};
      }
    }
    Boxed(void* p, void (*r)(void*)) : ptr(p), release(r) {}
    Boxed(Boxed&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)), release(std::exchange(o.release, nullptr)) {}
    Boxed& operator=(Boxed&&) = delete;
    ~Boxed() {
      if (release != nullptr) release(ptr);
    }
  };
  // The identity is already a hash: one multiply of its upper half spreads it over the buckets.
  struct TypeIdHash {
    size_t operator()(TypeId id) const { return static_cast<size_t>(id.hi * 0x517cc1b727220a95ull); }
  };

  template <class T>
  const std::vector<Boxed>* stack_of() const {
    auto it = stacks_.find(type_id_of<T>());
    return it == stacks_.end() ? nullptr : &it->second;
  }

  std::unordered_map<TypeId, std::vector<Boxed>, TypeIdHash> stacks_;
  std::vector<TypeId> push_log_;
};

}  // namespace kgui

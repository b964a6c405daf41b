#pragma once

// UiContextMeta: the layout-time store of scoped context values, and the window-wide settings the passes read.
//
//   size_t mark = meta.push_log_len();
//   meta.provide(TextColor{0xff0000ff});        // innermost TextColor from now on
//   const TextColor* c = meta.get<TextColor>();  // the value just provided
//   meta.truncate_provided(mark);                // back to what was visible before
//
// Values are kept per type as a stack; the push log records the type of every push so that a pass can pop
// back to a saved length (what every pass wrapper does, ui_widget.h). A pointer from `get` stays valid until
// its value is popped. Main thread only, like the passes that use it.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kgui/ui/ui_widget/type_id.h"

namespace kgui {

class TextLookup;

struct SafeAreaInsets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
};

class UiContextMeta {
 public:
  // Change flags of the frame: 0x02 scale, 0x04 theme, 0x08 language, 0x10 all contexts refreshed, 0x40 and
  // others set by the shell.
  uint8_t changes = 0;
  float scale_factor = 1;
  float ui_scale = 1;
  // Used in place of an infinite limit.
  float viewport_width = 0;
  float viewport_height = 0;
  SafeAreaInsets safe_area;
  float scroll_offset_y = 0;
  uint32_t layout_cycle_limit = 8;
  // The window's text lookup, for localised texts (UiStr).
  std::shared_ptr<const TextLookup> text_lookup;

  UiContextMeta() = default;
  UiContextMeta(const UiContextMeta&) = delete;
  UiContextMeta& operator=(const UiContextMeta&) = delete;

  size_t push_log_len() const { return push_log_.size(); }

  template <class T>
  void provide(T value) {
    constexpr TypeId id = type_id_of<T>();
    stacks_[id].push_back(std::make_unique<Held<T>>(std::move(value)));
    push_log_.push_back(id);
  }

  // The innermost provided T, or null.
  template <class T>
  const T* get() const {
    auto it = stacks_.find(type_id_of<T>());
    if (it == stacks_.end() || it->second.empty()) return nullptr;
    return &static_cast<const Held<T>&>(*it->second.back()).value;
  }

  // Pops every value pushed since the push log had length `mark`, innermost first. A mark past the log's
  // end is a broken invariant and stops the program.
  void truncate_provided(size_t mark);

 private:
  struct HeldBase {
    virtual ~HeldBase() = default;
  };
  template <class T>
  struct Held final : HeldBase {
    explicit Held(T v) : value(std::move(v)) {}
    T value;
  };
  // Hashes the second half of the identity, as the identity is already a hash.
  struct TypeIdHash {
    size_t operator()(TypeId id) const { return static_cast<size_t>(id.lo * 0x517cc1b727220a95ull); }
  };

  std::unordered_map<TypeId, std::vector<std::unique_ptr<HeldBase>>, TypeIdHash> stacks_;
  std::vector<TypeId> push_log_;
};

}  // namespace kgui

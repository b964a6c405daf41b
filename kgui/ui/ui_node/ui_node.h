#pragma once

// UiNode: the handle to a widget's shared node cell, through which a widget asks for work and the window
// records where the widget was placed.
//
//   UiNode node = UiNode::create();          // status TREE_CHANGED, no parent
//   node.add_interest(UiNodeInterest::KEYS);  // receive key and focus events
//   node.mark_dirty(false);                   // lay out and render again; may post one frame request
//
// A request sets a bit in the node's own `status` and ORs it into its ancestors' `subtree_status`, stopping
// at the first ancestor that already has it (the status climb); the first request that reaches the root of an
// idle window posts AppEvent 12 with the root's identity. The status pass (status_manager.h) turns the bits
// into work from the root down.
//
// Identity: the address of the cell (`id()`), an opaque key that names a window in posted events without
// keeping its root alive. Lifetime: cells are reference counted; a child keeps its parent's cell alive through
// `parent`, a cell never references its children. Every operation may be called from any thread.
//
// Locks: each cell has a one-byte spin lock that guards its fields. Only one cell lock is held at a time:
// climbs take a counted reference to the parent, then release the child's lock. The four status and interest
// words are written under the lock and may be read without it (atomics), as the climbs' posting decisions do.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kgui/app_event/window_ids.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

struct UiNodeStatus {
  static constexpr uint16_t DIRTY = 0x0001;
  static constexpr uint16_t TREE_CHANGED = 0x0002;
  static constexpr uint16_t LAYOUT_NOW = 0x0004;
  static constexpr uint16_t RENDER_REQUEST = 0x0008;
  static constexpr uint16_t RENDER_NOW = 0x0010;
  static constexpr uint16_t INTEREST_ADDED = 0x0020;
  static constexpr uint16_t INTEREST_REMOVED = 0x0040;
  static constexpr uint16_t UPDATE_REQUEST = 0x0080;
  static constexpr uint16_t FOCUSED = 0x0100;
  static constexpr uint16_t FOCUS_REQUEST = 0x0200;
  // A frame request is under way while the root has any of these.
  static constexpr uint16_t PENDING = 0x0263;
};

// Event-interest bits; each selects a group of widget event kinds (widget_event.h).
struct UiNodeInterest {
  static constexpr uint16_t POINTER = 0x0001;           // PointerMove, Scroll, ScrollEnd
  static constexpr uint16_t HOVER = 0x0002;             // HoverChange
  static constexpr uint16_t GESTURES = 0x0004;          // Gesture, Plain, RawTouch
  static constexpr uint16_t ANIMATION_FRAMES = 0x0008;  // on_animation_frame
  static constexpr uint16_t KEYS = 0x0010;              // Key to TextInputRequest
  static constexpr uint16_t REQUESTS = 0x0020;          // NodeRequest
  static constexpr uint16_t WINDOW_SIZE = 0x0040;       // Resized, ObscuredArea
  static constexpr uint16_t WINDOW_STATE = 0x0080;      // WindowActivity, WindowState
  static constexpr uint16_t MAGNIFY = 0x0100;           // Magnify, Pinch
  static constexpr uint16_t FILES = 0x0200;             // FileHover, FileDrop, FileHoverCancel
  static constexpr uint16_t KEY_LISTENER = 0x0400;
  static constexpr uint16_t ALL = 0x07FF;
  // Interest that gets the node a hit rectangle when placed.
  static constexpr uint16_t HIT = POINTER | HOVER | GESTURES | FILES;
};

class UiNodeCell {
 public:
  UiNodeCell() = default;
  UiNodeCell(const UiNodeCell&) = delete;
  UiNodeCell& operator=(const UiNodeCell&) = delete;

  void lock();
  void unlock();

  // Guarded by the lock.
  UiWidgetRect rect;
  int32_t layer = 0;  // -1: the top layer
  uint32_t row = 0;
  uint32_t child_index = 0;
  std::optional<uint16_t> placed_stamp;
  uint8_t touch_flags = 0;

  // Written under the lock; read with or without it.
  std::atomic<uint16_t> status{UiNodeStatus::TREE_CHANGED};
  std::atomic<uint16_t> subtree_status{0};
  std::atomic<uint16_t> interest{0};
  std::atomic<uint16_t> subtree_interest{0};

  uint16_t any_status() const { return load(status) | load(subtree_status); }
  uint16_t any_interest() const { return load(interest) | load(subtree_interest); }
  static uint16_t load(const std::atomic<uint16_t>& word) { return word.load(std::memory_order_relaxed); }
  static void store(std::atomic<uint16_t>& word, uint16_t value) { word.store(value, std::memory_order_relaxed); }
  static void set(std::atomic<uint16_t>& word, uint16_t bits) { store(word, load(word) | bits); }
  static void clear(std::atomic<uint16_t>& word, uint16_t bits) { store(word, load(word) & ~bits); }

  // The parent link, read and set under the lock; setting it hands back the link it replaced.
  const std::shared_ptr<UiNodeCell>& parent() const { return parent_; }
  std::shared_ptr<UiNodeCell> set_parent(std::shared_ptr<UiNodeCell> parent);
  // The parent's address, readable without the lock: only for comparing it with a cell the caller holds (the
  // cell it names may be gone once read).
  const UiNodeCell* parent_address() const { return parent_address_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<UiNodeCell> parent_;
  std::atomic<const UiNodeCell*> parent_address_{nullptr};
  std::atomic<uint8_t> locked_{0};
};

// Holds a cell's lock for a scope.
class CellLock {
 public:
  explicit CellLock(UiNodeCell& cell) : cell_(&cell) { cell.lock(); }
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;
  ~CellLock() { unlock(); }
  void unlock() {
    if (cell_) std::exchange(cell_, nullptr)->unlock();
  }

 private:
  UiNodeCell* cell_;
};

class UiNode {
 public:
  // An empty handle; `create` makes a node.
  UiNode() = default;
  explicit UiNode(std::shared_ptr<UiNodeCell> cell) : v(std::move(cell)) {}
  static UiNode create();

  explicit operator bool() const { return v != nullptr; }
  NodeIdentity id() const { return reinterpret_cast<NodeIdentity>(v.get()); }
  UiNodeCell& cell() const { return *v; }
  friend bool operator==(const UiNode& a, const UiNode& b) { return a.v == b.v; }

  // Status climb of DIRTY, plus TREE_CHANGED when `tree_changed`.
  void mark_dirty(bool tree_changed) const;
  void request_update() const;
  // The UPDATE_REQUEST climb without a frame request: for a walk that follows at once (AppEvent 4).
  void mark_update_quietly() const;
  // Gains focus when unfocused, gives it up when focused, at the next focus phase.
  void request_focus() const;
  // Focus for a widget that takes no text input.
  void focus_plain() const;
  void add_interest(uint16_t bits) const;
  void remove_interest(uint16_t bits) const;
  // Re-render without layout (AppEvent 8).
  void schedule_render() const;
  // The RENDER_REQUEST climb of schedule_render; posts nothing.
  void mark_render() const;
  // Presents the window's recorded frame again (AppEvent 11).
  void request_redraw() const;
  // Unlinks the node from its parent; a focused node posts AppEvent 33.
  void detach() const;
  // The identity of the top node of the node's chain.
  NodeIdentity root() const;
  // Child indexes from the node up to (not including) `root`, the node's own first; false when the chain ends
  // before `root`, with what was collected so far in `out`.
  bool index_path_to(NodeIdentity root, std::vector<uint32_t>& out) const;
  // The node's ancestors into `out` (emptied first), its parent first and the top node last, each kept by a
  // counted reference.
  void ancestors(std::vector<UiNode>& out) const;
  // Whether the node's ancestors are `chain`, listed from the top node down to the parent. Takes no counted
  // reference: every cell it locks is kept alive by this handle or by `chain`'s references.
  bool has_ancestors(std::span<const UiNode> chain) const;
  void post_to_window(NodeIdentity payload) const;
  void post_ime_state(bool wanted) const;
  void post_clear_focus() const;
  // Asks the window to show its UI at `scale` (AppEvent 30 to the root).
  void set_ui_scale(float scale) const;

  // Snapshots for callers outside the climbs.
  uint16_t status() const { return UiNodeCell::load(v->status); }
  uint16_t subtree_status() const { return UiNodeCell::load(v->subtree_status); }
  uint16_t interest() const { return UiNodeCell::load(v->interest); }
  uint16_t subtree_interest() const { return UiNodeCell::load(v->subtree_interest); }
  UiNode parent() const;
  uint32_t child_index() const;
  // Sets the touch classification byte, once, in a widget's constructor.
  void set_touch_flags(uint8_t flags) const;

  std::shared_ptr<UiNodeCell> v;

 private:
  void climb(uint16_t bits, bool focus_rule) const;
};

}  // namespace kgui

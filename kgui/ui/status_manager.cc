/*
 * Walks the widget tree to settle pending status work and to deliver events. Each node has status
 * and interest words of its own and a second pair that sums up its subtree, which lets most walks
 * skip branches with nothing to do. The status pass reads the root's words, runs one phase for the
 * most urgent bit and reads them again until nothing it may handle is left. Walks keep an explicit
 * stack, whose lower entries serve as the ancestors handed to widgets. A node's words are changed
 * under its cell lock, which is released before widget code is called, because that code may
 * change the tree.
 */
#include "kgui/ui/status_manager.h"

#include <vector>

#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

using S = UiNodeStatus;

// Room reserved up front, not a limit: deeper trees make the vector grow, and that invalidates
// references to its entries.
constexpr size_t kStackRoom = 256;
constexpr size_t kPathRoom = 128;

// One entry of a walk stack: the widget, the index of its next child and the phase's data.
struct Entry {
  UiWidget* widget;
  size_t next = 0;
  uint32_t acc = 0;  // re-link: status (low half) and interest (high half); recompute: interest
  uint8_t mode = 0;  // re-link: 1 search, 2 re-link; update and focus: a flag
};

struct Walk {
  std::vector<Entry> stack;
  Walk() { stack.reserve(kStackRoom); }
  Entry& top() { return stack.back(); }
  // The next child of the top entry, advancing its index; null when its children are done.
  UiWidget* next_child() {
    // The index moves on before the child is visited, so during the visit the child's own position
    // is next - 1.
    Entry& e = top();
    UiWidgetList& list = e.widget->children();
    if (e.next >= list.len()) return nullptr;
    return &list.get_mut(e.next++);
  }
  // After a call into the top widget: whether it is still its parent's child where the walk found it.
  bool top_still_linked() {
    // The bottom entry is the root, which has no parent on the stack and counts as linked.
    if (stack.size() < 2) return true;
    Entry& parent = stack[stack.size() - 2];
    UiWidgetList& list = parent.widget->children();
    size_t index = parent.next - 1;
    // Compares addresses without touching the top widget, which may have been destroyed by the
    // call. The length check comes first because the parent's list may have become shorter.
    return index < list.len() && &list.get_mut(index) == top().widget;
  }
};

// AncestorsOver uses these two to get a widget from a walk entry or from a plain pointer.
struct EntryWidget {
  UiWidget& operator()(const Entry& e) const { return *e.widget; }
};
struct PathWidget {
  UiWidget& operator()(UiWidget* w) const { return *w; }
};

// The ancestors of the top entry: the entries below it.
AncestorsOver<std::vector<Entry>, EntryWidget> ancestors_of_top(const Walk& walk) {
  // Leaves out the top entry itself, so the stack must not be empty here.
  return {walk.stack, walk.stack.size() - 1};
}

UiNodeCell& cell_of(UiWidget& w) { return w.ui_node().cell(); }
uint16_t load(const std::atomic<uint16_t>& word) { return UiNodeCell::load(word); }
void store(std::atomic<uint16_t>& word, uint16_t value) { UiNodeCell::store(word, value); }

// Subtree word of a node whose subtree is re-linked: in the low byte TREE_CHANGED cleared, RENDER_REQUEST kept,
// and what the following turns convert, clear, recompute and update set. The focus bits of the high byte stay:
// the walk does not enter unchanged subtrees, so it could not gather them again.
uint16_t relinked_subtree(uint16_t subtree) { return (subtree & (0xFF00 | S::RENDER_REQUEST)) | 0xF5; }

// Points the child's parent link at `parent`; true when it changed. Called with the child locked.
bool link(UiNodeCell& child, UiWidget& parent) {
  // Holds a shared reference to the parent's cell, which then moves into the child. An unchanged
  // parent returns false, and so the widget is not told again that it was attached.
  std::shared_ptr<UiNodeCell> parent_cell = parent.ui_node().v;
  if (child.parent() == parent_cell) return false;
  child.set_parent(std::move(parent_cell));
  return true;
}

// Mode 1 searches down through subtrees marked TREE_CHANGED. At a node marked itself the walk
// turns to mode 2, which re-links everything beneath it, marked or not. On the way back up each
// node gathers the status and interest of the children visited.
void relink_phase(UiWidget& root, UiContext& ctx) {
  Walk walk;
  {
    UiNodeCell& cell = cell_of(root);
    CellLock lock(cell);
    cell.child_index = 0;
    uint16_t own = load(cell.status);
    uint16_t subtree = load(cell.subtree_status);
    uint8_t mode;
    // The root's own mark is tested first, since it means the whole tree is re-linked and no
    // search is needed.
    if (own & S::TREE_CHANGED) {
      store(cell.status, (own & ~0x06) | S::LAYOUT_NOW);
      mode = 2;
    } else if (subtree & S::TREE_CHANGED) {
      mode = 1;
    } else {
      return;
    }
    store(cell.subtree_status, relinked_subtree(subtree));
    walk.stack.push_back(Entry{&root, 0, 0, mode});
  }
  while (!walk.stack.empty()) {
    // Read before next_child advances it, so this is the position of the child about to be
    // returned.
    size_t index = walk.top().next;
    if (UiWidget* child = walk.next_child()) {
      UiNodeCell& cell = cell_of(*child);
      uint8_t mode = walk.top().mode;
      UiWidget& parent = *walk.top().widget;
      CellLock lock(cell);
      // Written even for a child the search then skips, since adding or removing an earlier
      // sibling shifts the positions of those after it.
      cell.child_index = static_cast<uint32_t>(index);
      uint16_t own = load(cell.status);
      uint16_t subtree = load(cell.subtree_status);
      bool attached = false;
      uint8_t child_mode;
      if (mode == 1) {
        if (own & S::TREE_CHANGED) {
          store(cell.status, (own & ~0x06) | S::LAYOUT_NOW);
          store(cell.subtree_status, relinked_subtree(subtree));
          attached = link(cell, parent);
          child_mode = 2;
        } else if (subtree & S::TREE_CHANGED) {
          store(cell.subtree_status, relinked_subtree(subtree));
          child_mode = 1;
        } else {
          continue;
        }
      } else if (mode == 2) {
        attached = link(cell, parent);
        // A node re-linked only because an ancestor changed keeps its own status; one that was
        // marked itself also gets LAYOUT_NOW.
        store(cell.status, (own & ~S::TREE_CHANGED) | ((own & S::TREE_CHANGED) ? S::LAYOUT_NOW : 0));
        store(cell.subtree_status, relinked_subtree(subtree));
        child_mode = 2;
      } else {
        klib::fatal("internal error: entered unreachable code");
      }
      // on_attached is widget code and must not run with this cell locked.
      lock.unlock();
      // The child goes on the stack before on_attached, because the link check below looks at the
      // top entry.
      walk.stack.push_back(Entry{child, 0, 0, child_mode});
      if (attached) {
        child->on_attached(ctx);
        // If the call moved or removed the child, its entry is dropped and the walk goes on with
        // the parent.
        if (!walk.top_still_linked()) walk.stack.pop_back();
      }
      continue;
    }
    // Children done: fold what the subtree holds into the node's subtree words and pass it up.
    Entry done = walk.top();
    UiNodeCell& cell = cell_of(*done.widget);
    // The low half of `mine` is status and the high half interest: status 0x0010 with interest
    // 0x0002 makes 0x00020010. The masks decide which bits are passed up.
    uint32_t t = cell.any_status() & 0x03FD;
    uint32_t i = cell.any_interest() & 0x07FF;
    uint32_t mine = t | (i << 16);
    // When the children brought just what the node already shows, nothing needs writing. A leaf
    // arrives with 0, so what its parent receives is the leaf's own bits.
    if ((done.acc & 0x07FF03FF) != mine) {
      CellLock lock(cell);
      UiNodeCell::set(cell.subtree_status, static_cast<uint16_t>(done.acc & 0xFFFF));
      UiNodeCell::set(cell.subtree_interest, static_cast<uint16_t>(done.acc >> 16));
      lock.unlock();
      done.acc |= mine;
    }
    walk.stack.pop_back();
    if (!walk.stack.empty()) walk.top().acc |= done.acc;
  }
}

// Taking an interest away cannot be done by adding bits, so the subtree interest of the marked
// nodes is zeroed and built again from below. Unmarked subtrees are not entered; their stored
// words are still right and are used as they are.
void recompute_interest_phase(UiWidget& root) {
  Walk walk;
  {
    UiNodeCell& cell = cell_of(root);
    CellLock lock(cell);
    UiNodeCell::clear(cell.status, S::INTEREST_REMOVED);
    // A mark on the root alone needs no rebuild, as its own interest is not part of its subtree
    // word.
    if (!(load(cell.subtree_status) & S::INTEREST_REMOVED)) return;
    UiNodeCell::clear(cell.subtree_status, S::INTEREST_REMOVED);
    store(cell.subtree_interest, 0);
  }
  walk.stack.push_back(Entry{&root});
  while (!walk.stack.empty()) {
    if (UiWidget* child = walk.next_child()) {
      UiNodeCell& cell = cell_of(*child);
      CellLock lock(cell);
      UiNodeCell::clear(cell.status, S::INTEREST_REMOVED);
      if (load(cell.subtree_status) & S::INTEREST_REMOVED) {
        UiNodeCell::clear(cell.subtree_status, S::INTEREST_REMOVED);
        store(cell.subtree_interest, 0);
        // A node's own interest goes to its parent here and that of its subtree when it is popped.
        // A child with 0x1 above a grandchild with 0x4 ends with subtree interest 0x4, and its
        // parent receives 0x5.
        walk.top().acc |= load(cell.interest);
        lock.unlock();
        walk.stack.push_back(Entry{child});
      } else {
        walk.top().acc |= load(cell.subtree_interest) | load(cell.interest);
      }
      continue;
    }
    Entry done = walk.top();
    {
      UiNodeCell& cell = cell_of(*done.widget);
      CellLock lock(cell);
      UiNodeCell::set(cell.subtree_interest, static_cast<uint16_t>(done.acc));
    }
    walk.stack.pop_back();
    if (!walk.stack.empty()) walk.top().acc |= done.acc;
  }
}

using WidgetCall = std::function<void(UiWidget&, UiWidgetAncestors&, UiContext&)>;

// The update walk: every widget is visited; on_update runs, children first, on those whose own status had
// UPDATE_REQUEST. With a `target`, `call` runs once right after the target widget's turn. Returns whether it
// ran.
bool update_walk(UiWidget& root, UiContext& ctx, std::optional<NodeIdentity> target, const WidgetCall& call) {
  bool ran = false;
  Walk walk;
  // The mark is remembered in the entry and cleared before on_update runs. A request made during
  // on_update is therefore not wiped by this visit and is found on the next turn of the status
  // pass.
  auto first_visit = [&](UiWidget& w) {
    UiNodeCell& cell = cell_of(w);
    CellLock lock(cell);
    bool marked = load(cell.status) & S::UPDATE_REQUEST;
    UiNodeCell::clear(cell.status, S::UPDATE_REQUEST);
    UiNodeCell::clear(cell.subtree_status, S::UPDATE_REQUEST);
    walk.stack.push_back(Entry{&w, 0, 0, marked});
  };
  first_visit(root);
  while (!walk.stack.empty()) {
    if (UiWidget* child = walk.next_child()) {
      first_visit(*child);
      continue;
    }
    UiWidget& w = *walk.top().widget;
    if (walk.top().mode) {
      auto ancestors = ancestors_of_top(walk);
      w.on_update(ancestors, ctx);
    }
    if (target && !ran && w.ui_node().id() == *target) {
      ran = true;
      // Built afresh because on_update may have advanced the first ancestors object up the path.
      // The call is made even if the target had no update request of its own.
      auto ancestors = ancestors_of_top(walk);
      call(w, ancestors, ctx);
    }
    walk.stack.pop_back();
  }
  return ran;
}

}  // namespace

// The words are read again after each phase, since a phase can raise bits that belong to another,
// as can the widget code it calls. Tree links come first because the later phases walk the tree.
// The result collects the bits seen on each turn, so a DIRTY turn is followed by one that reports
// LAYOUT_NOW.
uint16_t StatusManager::run_status_pass(UiWidget& root, std::optional<uint8_t> mask, bool run_updates, UiContext& ctx) {
  uint16_t result = 0;
  uint8_t allowed = mask.value_or(0xFF);
  for (;;) {
    uint16_t s = cell_of(root).any_status();
    uint8_t low = static_cast<uint8_t>(s) & allowed;
    result |= low;
    // With a mask the high byte is neither reported nor acted on, so focus requests stay pending.
    if (!mask) result |= s & 0xFF00;
    if (low & S::TREE_CHANGED) {
      relink_phase(root, ctx);
    } else if (low & S::DIRTY) {
      replace_bits(root, S::DIRTY, S::LAYOUT_NOW);
    } else if (low & S::RENDER_REQUEST) {
      replace_bits(root, S::RENDER_REQUEST, S::RENDER_NOW);
    } else if (low & S::INTEREST_ADDED) {
      // New interest needs no rebuild, so the mark is simply cleared.
      replace_bits(root, S::INTEREST_ADDED, 0);
    } else if (low & S::INTEREST_REMOVED) {
      recompute_interest_phase(root);
    } else if (run_updates && (low & S::UPDATE_REQUEST)) {
      // The empty call is not used, because without a target the walk does not reach the place
      // that runs it.
      update_walk(root, ctx, std::nullopt, {});
    } else if (!mask && (s & S::FOCUS_REQUEST)) {
      apply_focus(root, false, ctx);
    } else {
      return result;
    }
  }
}

void StatusManager::replace_bits(UiWidget& root, uint8_t from, uint8_t to) {
  // Converts own, and subtree when marked; true when the subtree was marked.
  auto convert = [&](UiNodeCell& cell) {
    CellLock lock(cell);
    uint16_t own = load(cell.status);
    // Going from 0x01 to 0x10, the word 0x05 becomes 0x14. The other bits must survive, because
    // they are work for later phases.
    if (own & from) store(cell.status, (own & ~from) | to);
    uint16_t subtree = load(cell.subtree_status);
    if (!(subtree & from)) return false;
    store(cell.subtree_status, (subtree & ~from) | to);
    return true;
  };
  if (!convert(cell_of(root))) return;
  Walk walk;
  walk.stack.push_back(Entry{&root});
  while (!walk.stack.empty()) {
    if (UiWidget* child = walk.next_child()) {
      // The child's own word is converted in either case; its children are visited only if its
      // subtree word had the bit.
      if (convert(cell_of(*child))) walk.stack.push_back(Entry{child});
      continue;
    }
    walk.stack.pop_back();
  }
}

void StatusManager::apply_focus(UiWidget& root, bool release_only, UiContext& ctx) {
  // With release_only the grant counts as already given, so requests are cleared without being met
  // and focused nodes still lose focus.
  bool granted = release_only;
  Walk walk;
  // Returns the focus event's payload when this node's focus changed.
  auto first_visit = [&](UiWidget& w) -> std::optional<bool> {
    UiNodeCell& cell = cell_of(w);
    CellLock lock(cell);
    uint16_t own = load(cell.status);
    std::optional<bool> change;
    if (own & S::FOCUSED) {
      store(cell.status, own & ~(S::FOCUSED | S::FOCUS_REQUEST));
      change = false;
    } else if (own & S::FOCUS_REQUEST) {
      // The walk goes parent first, so the first request in tree order wins and later ones are
      // just cleared. A winner that comes before the old holder hears of its gain before the other
      // hears of its loss.
      if (!granted) {
        store(cell.status, (own & ~S::FOCUS_REQUEST) | S::FOCUSED);
        granted = true;
        change = true;
      } else {
        store(cell.status, own & ~S::FOCUS_REQUEST);
      }
    }
    // Cleared on each node visited, or the status pass would find the request again and repeat
    // this phase.
    UiNodeCell::clear(cell.subtree_status, S::FOCUS_REQUEST);
    return change;
  };
  auto visit = [&](UiWidget& w) {
    std::optional<bool> change = first_visit(w);
    // The node is pushed before its event goes out, so that the entries below it are its ancestors
    // and the link check can find it.
    walk.stack.push_back(Entry{&w});
    if (!change) return;
    BoxedWidgetEvent event{WidgetEventItem::make<WidgetEventKind::Focus>(*change), w.ui_node().id(), ui_clock_now()};
    auto ancestors = ancestors_of_top(walk);
    propagate_event(false, std::move(event), ancestors, w, ctx);
    if (!walk.top_still_linked()) walk.stack.pop_back();
  };
  visit(root);
  while (!walk.stack.empty()) {
    if (UiWidget* child = walk.next_child()) {
      visit(*child);
      continue;
    }
    Entry done = walk.top();
    UiNodeCell& cell = cell_of(*done.widget);
    {
      CellLock lock(cell);
      uint16_t subtree = load(cell.subtree_status);
      // Set or cleared from what the children reported, which also removes the marks along the
      // path to the former holder.
      store(cell.subtree_status, done.mode ? subtree | S::FOCUSED : subtree & ~S::FOCUSED);
    }
    walk.stack.pop_back();
    // Reads the word just stored, so focus on this node or beneath it is passed to the parent's
    // flag.
    if (!walk.stack.empty() && (cell.any_status() & S::FOCUSED)) walk.top().mode = 1;
  }
}

UiNode StatusManager::find_focused(UiWidget& root) {
  // No focus in the tree is answered from the root's words alone. Otherwise the search follows the
  // marked child at each level, and gives an empty node if a subtree word promises focus that no
  // child has.
  if (!(cell_of(root).any_status() & S::FOCUSED)) return UiNode();
  UiWidget* w = &root;
  for (;;) {
    if (w->ui_node().status() & S::FOCUSED) return w->ui_node();
    UiWidgetList& list = w->children();
    UiWidget* next = nullptr;
    for (size_t i = 0; i < list.len() && !next; ++i) {
      if (cell_of(list.get_mut(i)).any_status() & S::FOCUSED) next = &list.get_mut(i);
    }
    if (!next) return UiNode();
    w = next;
  }
}

// Children receive the event before their parents, and branches without interest in its kind are
// skipped. No answer stops the broadcast; it only decides what the next widget is given.
void StatusManager::broadcast_event(UiWidget& root, UiContext& ctx, WidgetEventItem event, uint64_t time_us) {
  uint16_t m = interest_of(event.kind());
  if (!(cell_of(root).any_interest() & m)) return;
  // Kept unchanged as the starting point. A widget that answers Proceed with an event passes its
  // version to the next one; after other answers the next widget gets a fresh copy of this one.
  const BoxedWidgetEvent reference{std::move(event), std::nullopt, time_us};
  BoxedWidgetEvent current = reference;
  Walk walk;
  walk.stack.push_back(Entry{&root});
  while (!walk.stack.empty()) {
    Entry& top = walk.top();
    UiWidgetList& list = top.widget->children();
    bool pushed = false;
    while (top.next < list.len()) {
      UiWidget& child = list.get_mut(top.next++);
      if (cell_of(child).any_interest() & m) {
        // The push may move the stack's storage and leave `top` dangling, so the loop is left at
        // once and `top` is fetched again.
        walk.stack.push_back(Entry{&child});
        pushed = true;
        break;
      }
    }
    if (pushed) continue;
    UiWidget& w = *walk.top().widget;
    // The widget may be on the stack only for the sake of its descendants, so its own interest is
    // tested before the call.
    if (w.ui_node().interest() & m) {
      auto ancestors = ancestors_of_top(walk);
      WidgetEventControl r = w.on_event(current, ancestors, ctx);
      current = r.code == WidgetEventCode::Proceed && r.event ? std::move(*r.event) : reference;
    }
    walk.stack.pop_back();
  }
}

// Offers the event to the widget and then to its ancestors, passing over those without interest.
// Bubble moves it up whatever its kind; Proceed and PassThrough do so only for kinds that bubble.
// With `single` just the first widget is asked, and these three answers come back as Proceed.
WidgetEventControl StatusManager::propagate_event(bool single, BoxedWidgetEvent event, UiWidgetAncestors& ancestors,
                                                  UiWidget& widget, UiContext& ctx) {
  WidgetEventKind kind = event.item.kind();
  uint16_t m = interest_of(kind);
  bool bubbling = bubbles(kind);
  UiWidget* w = &widget;
  for (;;) {
    if (w->ui_node().interest() & m) {
      WidgetEventControl r = w->on_event(std::move(event), ancestors, ctx);
      switch (r.code) {
        case WidgetEventCode::Proceed:
        case WidgetEventCode::Bubble:
        case WidgetEventCode::PassThrough:
          if (single || (r.code != WidgetEventCode::Bubble && !bubbling)) {
            // The handler's own answer goes back, the event still in it: no moves of the event into a new one.
            r.code = WidgetEventCode::Proceed;
            if (r.node) r.node = UiNode();
            return r;
          }
          // These answers must carry the event, which is taken back here for the next ancestor.
          event = std::move(*r.event);
          break;
        // Other answers end the event's way, and the caller gets them as they are.
        default: return r;
      }
    } else if (single) {
      return WidgetEventControl::proceed(std::move(event));
    }
    w = ancestors.next();
    if (!w) return WidgetEventControl::proceed(std::move(event));
  }
}

WidgetEventControl StatusManager::dispatch_targeted_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors,
                                                          UiWidget& widget, UiContext& ctx) {
  NodeIdentity self = widget.ui_node().id();
  if (!event.target) event.target = self;
  WidgetEventKind kind = event.item.kind();
  // Starting from Proceed treats a widget without interest like one that let the event go by, so a
  // bubbling kind still reaches its ancestors.
  WidgetEventControl r = WidgetEventControl::proceed(std::move(event));
  if (widget.ui_node().interest() & interest_of(kind)) {
    r = widget.on_event(std::move(*r.event), ancestors, ctx);
  }
  // PassThrough from the target itself goes back to the caller, which can then try what lies
  // underneath. From a widget that is not the target it moves on to the ancestors.
  bool go_on = (r.code == WidgetEventCode::Proceed && bubbles(kind)) || r.code == WidgetEventCode::Bubble ||
               (r.code == WidgetEventCode::PassThrough && r.event->target != self);
  if (!go_on) return r;
  // Continues from the parent, so this widget is not asked twice.
  UiWidget* next = ancestors.next();
  if (!next) return WidgetEventControl::proceed(std::move(*r.event));
  return propagate_event(false, std::move(*r.event), ancestors, *next, ctx);
}

namespace {

// The widgets from the root down to the node's parent, and the node's widget; null when the node is no longer
// reachable from the root.
UiWidget* walk_down(UiWidget& root, const UiNode& node, std::vector<UiWidget*>& path, std::vector<uint32_t>& indexes) {
  path.clear();
  if (!node.index_path_to(root.ui_node().id(), indexes)) return nullptr;
  UiWidget* w = &root;
  // The indexes run from the node up to the root and are read backwards. With {2, 0} the walk
  // takes the root's child 0 and then that one's child 2, and `path` ends as the root and its
  // child 0.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    path.push_back(w);
    UiWidgetList& list = w->children();
    // The recorded positions may no longer match the lists, hence the range check here and the
    // comparison with the node at the end.
    if (*it >= list.len()) return nullptr;
    w = &list.get_mut(*it);
  }
  return w->ui_node() == node ? w : nullptr;
}

}  // namespace

// Returns false only when a node that was hit cannot be reached from the root; having nothing more
// under the point counts as done. Each round takes the next hit after the one that let the event
// through.
bool StatusManager::dispatch_at_point(UiWidget& root, UiContext& ctx, BoxedWidgetEvent event, float x, float y,
                                      uint16_t bit) {
  std::vector<UiWidget*> path;
  path.reserve(kPathRoom);
  std::vector<uint32_t> indexes;
  std::optional<NodeIdentity> after;
  for (;;) {
    UiNode node = ctx.hit_test(x, y, bit, after);
    if (!node) return true;
    UiWidget* w = walk_down(root, node, path, indexes);
    if (!w) return false;
    AncestorsOver<std::vector<UiWidget*>, PathWidget> ancestors(path, path.size());
    WidgetEventControl r = dispatch_targeted_event(std::move(event), ancestors, *w, ctx);
    if (r.code != WidgetEventCode::PassThrough) return true;
    // The rectangle underneath is a target of its own.
    event = std::move(*r.event);
    // Without this the next widget would not become the target, and its PassThrough would go to
    // its ancestors instead of coming back here.
    event.target.reset();
    after = node.id();
  }
}

void StatusManager::refresh_hover(UiWidget& root, UiContext& ctx, HoverTracking& window) {
  std::optional<Offset> pointer = window.last_pointer();
  UiNode node;
  if (pointer) {
    node = ctx.hit_test(pointer->x, pointer->y,
                        UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES);
  }
  if (!node) {
    window.update_pointer_path(UiNode());
    return;
  }
  // The pointer is still over the same node, so neither the path nor the widget needs an update.
  if (node.id() == window.hover_node()) return;
  window.update_pointer_path(node);
  std::vector<UiWidget*> path;
  path.reserve(kPathRoom);
  std::vector<uint32_t> indexes;
  UiWidget* w = walk_down(root, node, path, indexes);
  // The hit test also accepts nodes that only want hover or gestures; those change the pointer
  // path but get no move event.
  if (!w || !(node.interest() & UiNodeInterest::POINTER)) return;
  AncestorsOver<std::vector<UiWidget*>, PathWidget> ancestors(path, path.size());
  BoxedWidgetEvent event{WidgetEventItem::make<WidgetEventKind::PointerMove>(*pointer), node.id(), ui_clock_now()};
  propagate_event(false, std::move(event), ancestors, *w, ctx);
}

// A parent gets its frame before its children, and the walk enters only subtrees that contain a
// widget wanting frames.
void StatusManager::dispatch_animation_frames(UiWidget& root, uint64_t now_us, UiContext& ctx) {
  constexpr uint16_t kFrames = UiNodeInterest::ANIMATION_FRAMES;
  if (!(cell_of(root).any_interest() & kFrames)) return;
  Walk walk;
  auto visit = [&](UiWidget& w) {
    walk.stack.push_back(Entry{&w});
    if (w.ui_node().interest() & kFrames) {
      auto ancestors = ancestors_of_top(walk);
      w.on_animation_frame(now_us, ancestors, ctx);
      if (!walk.top_still_linked()) return walk.stack.pop_back();
    }
    // Read after the widget's own call, so interest that the call added to or took from its
    // subtree already counts.
    if (!(w.ui_node().subtree_interest() & kFrames)) walk.stack.pop_back();
  };
  visit(root);
  while (!walk.stack.empty()) {
    if (UiWidget* child = walk.next_child()) {
      visit(*child);
      continue;
    }
    walk.stack.pop_back();
  }
}

// The target's closure runs as part of an update walk, so pending on_update calls are made on the
// way. Without an update request in the tree there is no walk and the answer is false, as it is
// when the target is not found.
bool StatusManager::run_widget_closure(UiWidget& root, UiContext& ctx, NodeIdentity target, const WidgetCall& call) {
  if (!(cell_of(root).any_status() & S::UPDATE_REQUEST)) return false;
  return update_walk(root, ctx, target, call);
}

}  // namespace kgui

/*
 * Carries requests from a node up its parent chain by setting bits, and posts events that name the
 * node where the walk ended. Status requests share climb_locked, which receives the node locked
 * and releases it on every path; interest and render bits have walks of their own. A walk that
 * finds its bits already set stops there, relying on the earlier walk to have marked the cells
 * above. Walks that lock go hand over hand through counted references, whereas has_ancestors
 * compares bare addresses.
 */
#include "kgui/ui/ui_node/ui_node.h"

#include "kgui/ui/ui_node/node_posts.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

using S = UiNodeStatus;

void UiNodeCell::lock() { klib::tiny_acquire(locked_); }
void UiNodeCell::unlock() { klib::tiny_release(locked_); }

std::shared_ptr<UiNodeCell> UiNodeCell::set_parent(std::shared_ptr<UiNodeCell> parent) {
  // The address mirrors parent_ for has_ancestors, which reads it without the lock, so both must
  // change together here.
  parent_address_.store(parent.get(), std::memory_order_release);
  return std::exchange(parent_, std::move(parent));
}

UiNode UiNode::create() { return UiNode(std::make_shared<UiNodeCell>()); }

namespace {

NodeIdentity id_of(const UiNodeCell& cell) { return reinterpret_cast<NodeIdentity>(&cell); }

bool has_all(uint16_t word, uint16_t bits) { return (word & bits) == bits; }

// Steps 2 to 8 of the status climb, entered with `node` locked; `s0` was read before locking. With
// `drop_ancestor_requests` each ancestor first loses a focus request of its own; with `post` false no frame
// request is posted.
void climb_locked(UiNodeCell& node, uint16_t bits, uint16_t s0, bool drop_ancestor_requests, bool post = true) {
  if (has_all(UiNodeCell::load(node.status), bits)) {
    node.unlock();
    return;
  }
  UiNodeCell::set(node.status, bits);
  std::shared_ptr<UiNodeCell> a = node.parent();
  if (!a) {
    node.unlock();
    // s0 predates this call's bits, so it tells whether a frame was already pending.
    // UPDATE_REQUEST is not part of PENDING: after an update request alone, a later mark_dirty
    // still posts.
    if (post && (s0 & S::PENDING) == 0) post_frame_request(id_of(node));
    return;
  }
  node.unlock();
  for (;;) {
    uint16_t sa = a->any_status();
    a->lock();
    if (drop_ancestor_requests) {
      uint16_t own = UiNodeCell::load(a->status);
      // Only an unfocused ancestor loses its request. On a focused one the same bit means giving
      // focus up, and that must survive.
      if ((own & S::FOCUS_REQUEST) && !(own & S::FOCUSED)) UiNodeCell::clear(a->status, S::FOCUS_REQUEST | S::FOCUSED);
    }
    bool stop = has_all(UiNodeCell::load(a->subtree_status), bits);
    if (!stop) UiNodeCell::set(a->subtree_status, bits);
    if (stop || !a->parent()) {
      a->unlock();
      // On a clear chain, marking the leaf DIRTY reads 0 at the root and posts; marking its parent
      // TREE_CHANGED next reads 0x0001 there and posts nothing. A climb stopped early names the
      // ancestor it stopped at, not the root.
      if (post && (sa & S::PENDING) == 0) post_frame_request(id_of(*a));
      return;
    }
    std::shared_ptr<UiNodeCell> next = a->parent();
    a->unlock();
    a = std::move(next);
  }
}

}  // namespace

void UiNode::climb(uint16_t bits, bool drop_ancestor_requests) const {
  uint16_t s0 = v->any_status();
  v->lock();
  climb_locked(*v, bits, s0, drop_ancestor_requests);
}

void UiNode::mark_dirty(bool tree_changed) const { climb(tree_changed ? S::DIRTY | S::TREE_CHANGED : S::DIRTY, false); }

void UiNode::request_update() const { climb(S::UPDATE_REQUEST, false); }

void UiNode::mark_update_quietly() const {
  uint16_t s0 = v->any_status();
  v->lock();
  climb_locked(*v, S::UPDATE_REQUEST, s0, false, false);
}

void UiNode::request_focus() const {
  bool was_focused = status() & S::FOCUSED;
  if (status() & S::FOCUS_REQUEST) return;
  // A focused node is asking to give focus up, so it must not cancel its ancestors' requests to
  // gain it.
  climb(S::FOCUS_REQUEST, !was_focused);
}

void UiNode::focus_plain() const {
  if (!(status() & S::FOCUSED)) request_focus();
  post_ime_state(false);
}

void UiNode::add_interest(uint16_t bits) const {
  v->lock();
  // Bits already present skip the interest walk, but INTEREST_ADDED is still raised below.
  if (has_all(UiNodeCell::load(v->interest), bits)) {
    v->unlock();
  } else {
    UiNodeCell::set(v->interest, bits);
    std::shared_ptr<UiNodeCell> a = v->parent();
    v->unlock();
    while (a) {
      CellLock lock(*a);
      if (has_all(UiNodeCell::load(a->subtree_interest), bits)) break;
      UiNodeCell::set(a->subtree_interest, bits);
      std::shared_ptr<UiNodeCell> next = a->parent();
      lock.unlock();
      a = std::move(next);
    }
  }
  // Runs after the interest words are written, so a pass started by the frame request finds them
  // in place. The node must be unlocked by now, since climb locks it again.
  climb(S::INTEREST_ADDED, false);
}

void UiNode::remove_interest(uint16_t bits) const {
  uint16_t s0 = v->any_status();
  v->lock();
  // Ancestors keep the bits in subtree_interest, because another descendant may still need them;
  // INTEREST_REMOVED tells the pass to look again.
  UiNodeCell::clear(v->interest, bits);
  climb_locked(*v, S::INTEREST_REMOVED, s0, false);
}

void UiNode::mark_render() const {
  std::shared_ptr<UiNodeCell> a;
  {
    CellLock lock(*v);
    if (UiNodeCell::load(v->status) & S::RENDER_REQUEST) return;
    UiNodeCell::set(v->status, S::RENDER_REQUEST);
    a = v->parent();
  }
  while (a) {
    CellLock lock(*a);
    if (UiNodeCell::load(a->subtree_status) & S::RENDER_REQUEST) return;
    UiNodeCell::set(a->subtree_status, S::RENDER_REQUEST);
    std::shared_ptr<UiNodeCell> next = a->parent();
    lock.unlock();
    a = std::move(next);
  }
}

void UiNode::schedule_render() const {
  uint16_t s = v->any_status();
  if (s & (S::DIRTY | S::TREE_CHANGED)) return;
  // A node or subtree already being laid out or rendered gets no new mark, yet the event is still
  // posted.
  if (!(s & (S::LAYOUT_NOW | S::RENDER_NOW))) mark_render();
  post_schedule_render(root());
}

void UiNode::request_redraw() const {
  if (!parent()) return;
  // With animation-frame interest in the node or below it, the handle is left empty and the event
  // carries a null node.
  UiNode asking = (v->any_interest() & UiNodeInterest::ANIMATION_FRAMES) ? UiNode() : *this;
  post_immediate_frame(root(), std::move(asking));
}

void UiNode::detach() const {
  // Declared outside the locked scope, so what may be the last reference to the old parent is
  // dropped after this cell is unlocked.
  std::shared_ptr<UiNodeCell> old;
  {
    CellLock lock(*v);
    old = v->set_parent(nullptr);
    // Only the node's own FOCUSED bit counts; a focused descendant posts nothing here.
    if (UiNodeCell::load(v->status) & S::FOCUSED) post_node_released(*this);
  }
}

NodeIdentity UiNode::root() const {
  std::shared_ptr<UiNodeCell> current = v;
  for (;;) {
    CellLock lock(*current);
    // A node without a parent is its own root, so posts from a detached subtree name that
    // subtree's top node.
    if (!current->parent()) return id_of(*current);
    std::shared_ptr<UiNodeCell> next = current->parent();
    lock.unlock();
    current = std::move(next);
  }
}

bool UiNode::index_path_to(NodeIdentity root, std::vector<uint32_t>& out) const {
  out.clear();
  // The node is kept alive by this handle, each ancestor after it by a counted reference taken under its
  // child's lock. The root is only compared by identity, so reaching it takes no reference.
  UiNodeCell* current = v.get();
  std::shared_ptr<UiNodeCell> held;
  // A node asked for the path to itself succeeds with an empty path. Otherwise a leaf at index 3
  // under a child at index 0 of the root yields 3, 0.
  if (id_of(*current) == root) return true;
  for (;;) {
    CellLock lock(*current);
    if (!current->parent()) return false;
    out.push_back(current->child_index);
    if (id_of(*current->parent()) == root) return true;
    std::shared_ptr<UiNodeCell> next = current->parent();
    // Must come before held is replaced: that may free the cell whose lock this is.
    lock.unlock();
    held = std::move(next);
    current = held.get();
  }
}

void UiNode::ancestors(std::vector<UiNode>& out) const {
  out.clear();
  // Each ancestor is locked while its own parent is taken; the reference stored for it keeps it alive.
  UiNodeCell* current = v.get();
  for (;;) {
    CellLock lock(*current);
    if (!current->parent()) return;
    out.emplace_back(current->parent());
    lock.unlock();
    // Points at the cell, not at the handle in out, so it stays valid when the vector grows and
    // moves its handles.
    current = out.back().v.get();
  }
}

bool UiNode::has_ancestors(std::span<const UiNode> chain) const {
  // Each link is only compared with the chain's cell, which the chain keeps alive, and a cell is stepped into
  // only once it matched: the links are read without the cells' locks.
  const UiNodeCell* current = v.get();
  // The chain lists the parent last, so it is matched from the back. An empty chain skips the loop
  // and matches only a node without a parent.
  for (size_t i = chain.size(); i-- > 0;) {
    const UiNodeCell* parent = current->parent_address();
    if (parent != chain[i].v.get()) return false;
    current = parent;
  }
  // The last matched cell must be a top node: for a leaf under mid under root, a chain of mid
  // alone passes the loop but fails here.
  return current->parent_address() == nullptr;
}

void UiNode::post_to_window(NodeIdentity payload) const { post_remove_layer(root(), payload); }
void UiNode::post_ime_state(bool wanted) const { post_ime_allowed(root(), wanted); }
void UiNode::post_clear_focus() const { kgui::post_clear_focus(root()); }
void UiNode::set_ui_scale(float scale) const { post_ui_scale(root(), scale); }

UiNode UiNode::parent() const {
  CellLock lock(*v);
  return UiNode(v->parent());
}

uint32_t UiNode::child_index() const {
  CellLock lock(*v);
  return v->child_index;
}

void UiNode::set_touch_flags(uint8_t flags) const {
  CellLock lock(*v);
  v->touch_flags = flags;
}

}  // namespace kgui

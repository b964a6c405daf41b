#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "klib/utils/collections/fatal.h"

namespace klib {

struct BTreeMapTestPeer;

// An ordered in-memory B-tree map. `Compare` orders a stored key against a probe:
// `Compare{}(stored, probe)` returns the std::weak_ordering of `stored` relative to `probe`. A probe may be
// of another type than the key (a hash alone, a borrowed form of the key), so that a search needs no owned
// key. Nodes hold kMinDegree - 1 to 2 * kMinDegree - 1 entries (the root fewer); insertion splits full
// nodes on the way down and removal fills thin ones on the way down, so neither ever walks back up.
template <class Key, class Value, class Compare>
class BTreeMap {
 public:
  struct Entry {
    Key key;
    Value value;
  };

 private:
  static constexpr size_t kMinDegree = 6;
  static constexpr size_t kMaxEntries = 2 * kMinDegree - 1;
  // Bounds the height: every node below the root has at least kMinDegree children, so a tree of
  // 2^64 entries is far lower than this.
  static constexpr size_t kMaxHeight = 32;

  struct Node {
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<Node>> children;  // empty for a leaf, else one more than entries
    bool leaf() const { return children.empty(); }
  };

 public:
  // A forward position in key order. Any insertion or removal invalidates it. Allocates nothing.
  class Cursor {
   public:
    bool done() const { return depth_ == 0; }
    Entry& operator*() const {
      const auto& [node, i] = path_[depth_ - 1];
      return node->entries[i];
    }
    Entry* operator->() const { return &**this; }

    void next() {
      auto& [node, i] = path_[depth_ - 1];
      ++i;
      if (!node->leaf()) {
        // The entry after an internal node's entry i is the leftmost of child i + 1; coming back up,
        // the walk continues at entry i + 1 of this node.
        Node* child = node->children[i].get();
        push(child, 0);
        while (!child->leaf()) {
          child = child->children[0].get();
          push(child, 0);
        }
      }
      settle();
    }

   private:
    friend class BTreeMap;
    void push(Node* node, size_t i) {
      if (depth_ == kMaxHeight) container_fatal("B-tree deeper than its height bound");
      path_[depth_++] = {node, i};
    }
    // Leaves the nodes whose entries are all behind the cursor.
    void settle() {
      while (depth_ > 0 && path_[depth_ - 1].second == path_[depth_ - 1].first->entries.size()) --depth_;
    }

    std::array<std::pair<Node*, size_t>, kMaxHeight> path_{};
    size_t depth_ = 0;
  };

  BTreeMap() = default;
  BTreeMap(BTreeMap&&) noexcept = default;
  BTreeMap& operator=(BTreeMap&&) noexcept = default;

  size_t len() const { return len_; }

  // The first entry whose key is not less than the probe.
  template <class Probe>
  Cursor lower_bound(const Probe& probe) {
    Cursor cursor;
    Node* node = root_.get();
    if (!node) return cursor;
    for (;;) {
      size_t i = lower_index(*node, probe);
      cursor.push(node, i);
      if (node->leaf()) break;
      node = node->children[i].get();
    }
    cursor.settle();
    return cursor;
  }

  template <class Probe>
  Entry* find(const Probe& probe) {
    Cursor cursor = lower_bound(probe);
    if (cursor.done() || Compare{}(cursor->key, probe) != 0) return nullptr;
    return &*cursor;
  }

  // Stores the value under the key. When an equal key is stored already, that key stays and its value is
  // replaced; the given key and the displaced value come back to the caller.
  std::optional<Entry> insert(Key key, Value value) {
    if (!root_) root_ = std::make_unique<Node>();
    if (root_->entries.size() == kMaxEntries) {
      auto new_root = std::make_unique<Node>();
      new_root->children.push_back(std::move(root_));
      root_ = std::move(new_root);
      split_child(*root_, 0);
    }
    Node* node = root_.get();
    for (;;) {
      size_t i = lower_index(*node, key);
      if (i < node->entries.size() && Compare{}(node->entries[i].key, key) == 0) {
        return replace(node->entries[i], std::move(key), std::move(value));
      }
      if (node->leaf()) {
        node->entries.insert(node->entries.begin() + i, Entry{std::move(key), std::move(value)});
        ++len_;
        return std::nullopt;
      }
      if (node->children[i]->entries.size() == kMaxEntries) {
        split_child(*node, i);
        auto order = Compare{}(node->entries[i].key, key);
        if (order == 0) return replace(node->entries[i], std::move(key), std::move(value));
        if (order < 0) ++i;
      }
      node = node->children[i].get();
    }
  }

  // Takes out the entry whose key equals the probe.
  template <class Probe>
  std::optional<Entry> remove(const Probe& probe) {
    if (!root_) return std::nullopt;
    auto locate = [&probe](const Node& node) {
      size_t i = lower_index(node, probe);
      return Spot{i, i < node.entries.size() && Compare{}(node.entries[i].key, probe) == 0};
    };
    std::optional<Entry> removed = remove_from(*root_, locate);
    // A merge at the root may have left it without entries: the tree loses one level.
    if (root_->entries.empty() && !root_->leaf()) root_ = std::move(root_->children[0]);
    if (removed) --len_;
    return removed;
  }

 private:
  friend struct BTreeMapTestPeer;

  struct Spot {
    size_t index;
    bool found;
  };

  // Locators of a subtree's last and first entries. Named types, not lambdas: a lambda inside
  // remove_from would be a new type per instantiation and instantiate remove_from without end.
  struct LocateLast {
    Spot operator()(const Node& n) const {
      return n.leaf() ? Spot{n.entries.size() - 1, true} : Spot{n.entries.size(), false};
    }
  };
  struct LocateFirst {
    Spot operator()(const Node& n) const { return Spot{0, n.leaf()}; }
  };

  template <class Probe>
  static size_t lower_index(const Node& node, const Probe& probe) {
    size_t lo = 0;
    size_t hi = node.entries.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (Compare{}(node.entries[mid].key, probe) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  static std::optional<Entry> replace(Entry& stored, Key key, Value value) {
    std::swap(stored.value, value);
    return Entry{std::move(key), std::move(value)};
  }

  // Splits the full child i of `parent`: its median entry moves up to position i of the parent.
  static void split_child(Node& parent, size_t i) {
    Node& left = *parent.children[i];
    auto right = std::make_unique<Node>();
    right->entries.assign(std::make_move_iterator(left.entries.begin() + kMinDegree),
                          std::make_move_iterator(left.entries.end()));
    if (!left.leaf()) {
      right->children.assign(std::make_move_iterator(left.children.begin() + kMinDegree),
                             std::make_move_iterator(left.children.end()));
      left.children.erase(left.children.begin() + kMinDegree, left.children.end());
    }
    Entry median = std::move(left.entries[kMinDegree - 1]);
    left.entries.erase(left.entries.begin() + (kMinDegree - 1), left.entries.end());
    parent.entries.insert(parent.entries.begin() + i, std::move(median));
    parent.children.insert(parent.children.begin() + i + 1, std::move(right));
  }

  // Removes the entry that `locate` points at from the subtree of `node`, which has at least kMinDegree
  // entries unless it is the root. `locate` answers, for one node, the entry found there or the child
  // to descend into.
  template <class Locate>
  static std::optional<Entry> remove_from(Node& node, const Locate& locate) {
    auto [i, found] = locate(node);
    if (node.leaf()) {
      if (!found) return std::nullopt;
      Entry entry = std::move(node.entries[i]);
      node.entries.erase(node.entries.begin() + i);
      return entry;
    }
    if (found) {
      Node& left = *node.children[i];
      Node& right = *node.children[i + 1];
      // Replace the entry by its neighbour in order, taken from a child that can spare one.
      if (left.entries.size() >= kMinDegree) {
        Entry neighbour = take_from(left, LocateLast{});
        std::swap(neighbour, node.entries[i]);
        return neighbour;
      }
      if (right.entries.size() >= kMinDegree) {
        Entry neighbour = take_from(right, LocateFirst{});
        std::swap(neighbour, node.entries[i]);
        return neighbour;
      }
      merge_children(node, i);
      return remove_from(left, locate);
    }
    i = fill_child(node, i);
    return remove_from(*node.children[i], locate);
  }

  template <class Locate>
  static Entry take_from(Node& node, const Locate& locate) {
    std::optional<Entry> entry = remove_from(node, locate);
    if (!entry) container_fatal("B-tree subtree without an entry");
    return std::move(*entry);
  }

  // Makes sure child i has at least kMinDegree entries before the removal descends into it, borrowing
  // from a sibling or merging with one. Returns the index of the child that now covers the same keys.
  static size_t fill_child(Node& node, size_t i) {
    Node& child = *node.children[i];
    if (child.entries.size() >= kMinDegree) return i;
    bool has_right = i + 1 < node.children.size();
    if (i > 0 && node.children[i - 1]->entries.size() >= kMinDegree) {
      Node& left = *node.children[i - 1];
      child.entries.insert(child.entries.begin(), std::move(node.entries[i - 1]));
      node.entries[i - 1] = std::move(left.entries.back());
      left.entries.pop_back();
      if (!left.leaf()) {
        child.children.insert(child.children.begin(), std::move(left.children.back()));
        left.children.pop_back();
      }
      return i;
    }
    if (has_right && node.children[i + 1]->entries.size() >= kMinDegree) {
      Node& right = *node.children[i + 1];
      child.entries.push_back(std::move(node.entries[i]));
      node.entries[i] = std::move(right.entries.front());
      right.entries.erase(right.entries.begin());
      if (!right.leaf()) {
        child.children.push_back(std::move(right.children.front()));
        right.children.erase(right.children.begin());
      }
      return i;
    }
    if (has_right) {
      merge_children(node, i);
      return i;
    }
    merge_children(node, i - 1);
    return i - 1;
  }

  // Child i absorbs entry i of `node` and child i + 1.
  static void merge_children(Node& node, size_t i) {
    Node& left = *node.children[i];
    Node& right = *node.children[i + 1];
    left.entries.push_back(std::move(node.entries[i]));
    for (auto& e : right.entries) left.entries.push_back(std::move(e));
    for (auto& c : right.children) left.children.push_back(std::move(c));
    node.entries.erase(node.entries.begin() + i);
    node.children.erase(node.children.begin() + i + 1);
  }

  std::unique_ptr<Node> root_;
  size_t len_ = 0;
};

}  // namespace klib

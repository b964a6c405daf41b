#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "klib/utils/map_utils/fnv1a.h"

namespace klib {

// Cuts a POSIX path into numbered segments. An absolute path first gives one empty segment (so the
// records of absolute paths all hang below the root's child keyed ""); then each component: empty
// pieces (repeated or trailing separators) are dropped, "." only counts as the first piece of a relative
// path, ".." is kept. Bytes that are not UTF-8 become U+FFFD.
//   "/a/b" -> (0, ""), (1, "a"), (2, "b");  "./a/../b" -> (0, "."), (1, "a"), (2, ".."), (3, "b");
//   "a//b/" -> (0, "a"), (1, "b").
class PathSegIter {
 public:
  struct Segment {
    uint64_t index;
    std::string text;
  };

  // The path's bytes must outlive the iterator.
  explicit PathSegIter(std::string_view path);

  std::optional<Segment> next();

 private:
  std::string_view rest_;
  bool front_pending_;  // absolute path whose empty front segment is still to come
  bool at_start_;       // the next piece is the first of a relative path
  uint64_t index_ = 0;
};

// Segment keys hash as FNV-1a 64 over the segment's bytes followed by one 0xFF byte.
struct PathSegmentHash {
  using is_transparent = void;
  size_t operator()(std::string_view segment) const {
    Fnv1a64 h;
    h.write_raw(segment.data(), segment.size());
    h.write_int(uint8_t{0xFF});
    return h.finish();
  }
};

// Records keyed by file-system paths, arranged in a trie whose edges are path segments, so that the records
// of a folder and of everything below it share one branch. A record at the root belongs to the path with
// no segments.
template <class V>
class PathSegTree {
 public:
  struct Node {
    std::optional<V> value;
    std::unordered_map<std::string, std::unique_ptr<Node>, PathSegmentHash, std::equal_to<>> children;

    const Node* child(std::string_view segment) const {
      auto it = children.find(segment);
      return it == children.end() ? nullptr : it->second.get();
    }
  };

  // Consumes the records in order; when two records have the same path, the first one wins.
  static PathSegTree build(std::vector<std::pair<std::filesystem::path, V>> records) {
    PathSegTree tree;
    for (auto& [path, value] : records) {
      Node* node = &tree.root_;
      PathSegIter segments(path.native());
      while (auto segment = segments.next()) {
        auto& child = node->children[std::move(segment->text)];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      }
      if (!node->value) node->value = std::move(value);
    }
    return tree;
  }

  const Node& root() const { return root_; }

  // The node at exactly this path, if the tree has one.
  const Node* find(const std::filesystem::path& path) const {
    const Node* node = &root_;
    PathSegIter segments(path.native());
    while (node) {
      auto segment = segments.next();
      if (!segment) return node;
      node = node->child(segment->text);
    }
    return nullptr;
  }

 private:
  Node root_;
};

}  // namespace klib

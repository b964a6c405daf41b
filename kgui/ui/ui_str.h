#pragma once

// UiStr: the text of a widget label, literal or localised; and the small shared pieces beside it.
//
//   UiStr title = std::string_view("Settings");            // static
//   UiStr hint = LcText{12, {"3"}};                          // text 12 of the tables, one placeholder
//   ResolvedStr text = title.resolve(ctx.meta);              // borrows; a localised text is owned
//   draw(text.text());
//
// A literal variant is borrowed as it is stored; `LcText` is translated against the context's text lookup.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kgui/localization/localization.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

// Small-string values: short texts stay inline in std::string's own buffer.
struct KString {
  std::string text;
};
struct CompactString {
  std::string text;
};

class ResolvedStr {
 public:
  explicit ResolvedStr(std::string_view borrowed) : v_(borrowed) {}
  explicit ResolvedStr(std::string owned) : v_(std::move(owned)) {}
  std::string_view text() const { return v_.index() == 0 ? std::get<0>(v_) : std::string_view(std::get<1>(v_)); }
  bool is_owned() const { return v_.index() == 1; }

 private:
  std::variant<std::string_view, std::string> v_;
};

class UiStr {
 public:
  // In the order of their tags: String, KString, CompactString, CompactStringArc, Str, LcText.
  using Variant =
      std::variant<std::string, KString, CompactString, std::shared_ptr<const CompactString>, std::string_view, LcText>;

  UiStr() : v(std::string_view()) {}
  template <class T>
  requires std::is_constructible_v<Variant, T&&> UiStr(T&& value) : v(std::forward<T>(value)) {}
  UiStr(const char* text) : v(std::string_view(text)) {}

  // The text against the context's text lookup. Without a lookup a localised text resolves as a missing key.
  ResolvedStr resolve(const UiContextMeta& meta) const;
  std::string debug() const;

  Variant v;
};

// Small numeric ids with reference counts, recycled most recently freed first. Any thread.
class RefedId {
 public:
  static uint32_t create();
  // Drops one reference; the id is free again when its count falls to 0. An id beyond the table stops the
  // program; dropping an id whose count is already 0 is a broken invariant (asserted in debug builds) and
  // leaves the table unchanged.
  static void drop(uint32_t id);
  // Empties the table, releasing its storage.
  static void init_table();
};

// Nodes of a selection's content, flattened to plain text by `append_plain`.
struct SelectionText {
  // 0 nothing, 1 and 5 a line feed, 2 `text`, 3 `children` in order, 4 a space.
  uint8_t kind = 0;
  CompactString text;
  std::vector<SelectionText> children;

  static void append_plain(const SelectionText& node, std::string& out);
};

}  // namespace kgui

/*
 * Turns stored label text into something drawable, hands out reference-counted ids from one locked
 * table shared by the process, and flattens selection trees into a string. Literal text is lent
 * out as a view, while translated text is built anew and owned by the result.
 */
#include "kgui/ui/ui_str.h"

#include <cassert>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "klib/macros/fatal.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

ResolvedStr UiStr::resolve(const UiContextMeta& meta) const {
  struct Visit {
    const UiContextMeta& meta;
    // The view points into this `UiStr`, which must outlive the result and stay unchanged while it
    // is used.
    ResolvedStr operator()(const std::string& s) { return ResolvedStr(std::string_view(s)); }
    ResolvedStr operator()(const KString& s) { return ResolvedStr(std::string_view(s.text)); }
    ResolvedStr operator()(const CompactString& s) { return ResolvedStr(std::string_view(s.text)); }
    ResolvedStr operator()(const std::shared_ptr<const CompactString>& s) {
      // The view takes no share in the ownership, and the pointer must not be null.
      return ResolvedStr(std::string_view(s->text));
    }
    ResolvedStr operator()(std::string_view s) { return ResolvedStr(s); }
    ResolvedStr operator()(const LcText& t) {
      static const auto& empty = *new TextLookup();  // never destroyed: workers may resolve during exit
      return ResolvedStr(Localization::translate(meta.text_lookup ? *meta.text_lookup : empty, t));
    }
  };
  return std::visit(Visit{meta}, v);
}

std::string UiStr::debug() const {
  if (const LcText* t = std::get_if<LcText>(&v)) {
    return fmt::format("LcText {{ key: {}, replaces: {} }}", t->key, t->replaces);
  }
  // Localised text has returned above, so the empty context is never asked for a lookup.
  UiContextMeta none;
  return fmt::format("{:?}", std::string(resolve(none).text()));
}

namespace {

struct RefedIdTable {
  // Indexed by id; an id whose count is 0 waits in `free`, which works as a stack.
  std::vector<uint32_t> counts;
  std::vector<uint32_t> free;
};

// Never destroyed: the runtime's workers can still drop a widget tree's lines while the process exits, after
// static destructors have run.
klib::TinyLock<RefedIdTable>& refed_ids() {
  static auto* table = new klib::TinyLock<RefedIdTable>();
  return *table;
}

}  // namespace

uint32_t RefedId::create() {
  auto table = refed_ids().lock();
  uint32_t id;
  if (!table->free.empty()) {
    id = table->free.back();
    table->free.pop_back();
  } else {
    id = static_cast<uint32_t>(table->counts.size());
    table->counts.push_back(0);
  }
  // New and recycled ids both arrive here with a count of 0, so the caller holds the one
  // reference.
  ++table->counts[id];
  return id;
}

void RefedId::drop(uint32_t id) {
  auto table = refed_ids().lock();
  if (id >= table->counts.size()) {
    // The length is copied under the lock, which is then released before the fatal call.
    size_t len = table->counts.size();
    table.unlock();
    klib::fatal(fmt::format("index out of bounds: the len is {} but the index is {}", len, id));
  }
  uint32_t& count = table->counts[id];
  // A count of 0 would wrap and later hand the id out twice.
  assert(count != 0 && "RefedId dropped more often than created");
  if (count == 0) return;
  if (--count == 0) table->free.push_back(id);
}

void RefedId::init_table() {
  // Numbering restarts at 0, so an id still held from before may be handed out again.
  auto table = refed_ids().lock();
  *table = RefedIdTable{};
}

void SelectionText::append_plain(const SelectionText& node, std::string& out) {
  switch (node.kind) {
    case 1:
    case 5: out += '\n'; break;
    case 2: out += node.text.text; break;
    case 3:
      for (const SelectionText& child : node.children) append_plain(child, out);
      break;
    case 4: out += ' '; break;
    // Kind 0 and unknown kinds add nothing.
    default: break;
  }
}

}  // namespace kgui

/*
 * Loads the stored bookmarks from the preferences database and publishes them as one immutable
 * table. The load task opens the database, has the rows read and sorted, builds the table and
 * swaps it into a process-wide cell. Readers copy the shared pointer out of that cell, so a table
 * they hold stays valid and unchanged when a later load installs another.
 */
#include "games/knockrow/app/bookmarks.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_context/db_context.h"
#include "klib/macros/logger.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/task.h"

namespace knockrow {
namespace {

// Starts with an empty table, so readers get a usable pointer even before a load. The cell is
// never deleted and outlasts static destruction.
klib::TinyLock<std::shared_ptr<const BookmarkTable>>& bookmark_cell() {
  static auto* cell = new klib::TinyLock<std::shared_ptr<const BookmarkTable>>(std::make_shared<const BookmarkTable>());
  return *cell;
}

}  // namespace

std::shared_ptr<const BookmarkTable> bookmark_table() { return *bookmark_cell().lock(); }

klib::Future<std::expected<std::vector<kgui::BookMarkItem>, std::string>> read_bookmarks(kgui::PrefsDB& prefs) {
  std::vector<std::pair<uint64_t, kgui::BookMarkItem>> rows;
  {
    // Both locks last to the end of this block: the rows are read under them, while sorting and
    // copying happen after their release.
    auto content = co_await prefs.content.lock();
    kdb::DBContext ctx(*content->db);
    co_await ctx.lock_into();
    auto iter = co_await kdb::BytesListIter::create(content->list, ctx);
    if (!iter) co_return std::unexpected(iter.error().message());
    for (;;) {
      // Three outcomes: an error ends the read, an empty optional marks the end of the list, and
      // otherwise there is a row number with its bytes.
      auto next = co_await iter->next(ctx);
      if (!next) co_return std::unexpected(next.error().message());
      if (!*next) break;
      const auto& [row, bytes] = **next;
      auto item =
          kgui::BookMarkItem::from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!item) co_return std::unexpected("Bytes list get json error : " + item.error());
      rows.emplace_back(row, std::move(*item));
    }
  }
  // The iterator reads a block's rows together.
  std::ranges::sort(rows, {}, &std::pair<uint64_t, kgui::BookMarkItem>::first);
  std::vector<kgui::BookMarkItem> items;
  items.reserve(rows.size());
  for (auto& [row, item] : rows) items.push_back(std::move(item));
  co_return items;
}

klib::Future<void> load_bookmarks_task(OpenPrefs open) {
  auto prefs = open ? co_await open() : co_await kgui::PrefsDB::open(kgui::PrefsDB::path());
  if (!prefs) {
    KLOG_ERROR("knockrow_lib::gui", "Failed to load bookmark urls: {}", prefs.error());
    co_return;
  }
  auto items = co_await read_bookmarks(**prefs);
  // Released before the result is checked, so a failed read gives the database back too.
  kgui::PrefsDB::release(*prefs);
  if (!items) {
    KLOG_ERROR("knockrow_lib::gui", "Failed to load bookmark urls: {}", items.error());
    co_return;
  }
  std::vector<std::pair<std::filesystem::path, kgui::BookMarkItem>> records;
  records.reserve(items->size());
  for (kgui::BookMarkItem& item : *items) {
    // The path is copied first because the item is moved into the record next; the item keeps its
    // own path as well.
    std::filesystem::path path = item.path;
    records.emplace_back(std::move(path), std::move(item));
  }
  // Built before the cell is locked, so readers wait for no more than a pointer swap.
  auto table = std::make_shared<const BookmarkTable>(BookmarkTable::build(std::move(records)));
  *bookmark_cell().lock() = std::move(table);
}

void start_bookmarks_load(bool sandboxed, OpenPrefs open) {
  if (sandboxed) klib::AppRuntime::spawn(load_bookmarks_task(std::move(open)));
}

}  // namespace knockrow

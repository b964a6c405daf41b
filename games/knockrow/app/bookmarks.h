#pragma once

// The stored folder bookmarks: rows of the preferences database's bytes list, one JSON BookMarkItem each,
// loaded into a process-wide table keyed by each item's path segments. Only a sandboxed process keeps such
// grants, and a process started from a Linux home folder never is: the start-up loads them only when told so.
//
//   if (sandboxed) klib::AppRuntime::spawn(load_bookmarks_task());
//   std::shared_ptr<const BookmarkTable> table = bookmark_table();
//
// The table is replaced whole, in one step under its lock; a failed load logs and leaves it as it was.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kgui/platform/prefs_db/prefs_db.h"
#include "klib/task/future.h"
#include "klib/utils/path_seg_tree.h"

namespace knockrow {

using BookmarkTable = klib::PathSegTree<kgui::BookMarkItem>;

// The table installed last; an empty one before any load.
std::shared_ptr<const BookmarkTable> bookmark_table();

using OpenPrefs = std::function<klib::Future<std::expected<std::shared_ptr<kgui::PrefsDB>, std::string>>()>;

// Every row of the database's bytes list as an item, in row order; a row that is no item fails the whole read
// ("Bytes list get json error : " and the parser's message).
klib::Future<std::expected<std::vector<kgui::BookMarkItem>, std::string>> read_bookmarks(kgui::PrefsDB& prefs);

// Opens the preferences database (the process's by default), reads the items and installs their table; on any
// error logs "Failed to load bookmark urls: " with it.
klib::Future<void> load_bookmarks_task(OpenPrefs open = {});

// The start-up's step: spawns the load only in a sandboxed process.
void start_bookmarks_load(bool sandboxed, OpenPrefs open = {});

}  // namespace knockrow

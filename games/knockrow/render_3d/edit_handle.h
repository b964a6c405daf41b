#pragma once

// The asynchronous side of a render manager: the four instance tables (plain and coloured tiles, plain
// and coloured balls) and the GPU pair, held by the game's tasks and the editor. Changes go through
// the tables' async locks, never through the render manager's spin lock; each change rebuilds the
// buffers of the tables it touched, which the next frame takes over.
//
//   co_await RenderManagerEditHandle::apply_updates(handle, item_updates(queue.take()));
//
// An item is in exactly one of the two tables of its kind: set_item_colors moves it between them, and
// poses keep a coloured item's colour.

#include <array>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "games/play_base/render_utils/dynamic_buffer.h"
#include "games/play_base/render_utils/gpu_pair.h"
#include "klib/task/future.h"

namespace knockrow {

using play_base::ColorInstance;
using play_base::Instance;
using play_base::InstanceKey;

using PlainTable = play_base::DynamicBufferManager<Instance>;
using ColorTable = play_base::DynamicBufferManager<ColorInstance>;

// One edit list per table.
struct InstanceEditLists {
  std::vector<play_base::InstanceEdit<Instance>> tiles;
  std::vector<play_base::InstanceEdit<ColorInstance>> colored_tiles;
  std::vector<play_base::InstanceEdit<Instance>> balls;
  std::vector<play_base::InstanceEdit<ColorInstance>> colored_balls;
};

// A new pose (model matrix) of an item, or its removal (no pose).
struct ItemUpdate {
  InstanceKey key;
  std::optional<glm::mat4> pose;
};

// The game's render-queue records as item updates: op 0 (added) and 1 (moved) give the record's
// column-major matrix as the pose, op 2 a removal. A record has `op`, `kind`, `id` and a 16-float `matrix`.
template <std::ranges::input_range Records>
std::vector<ItemUpdate> item_updates(const Records& records) {
  std::vector<ItemUpdate> out;
  for (const auto& r : records) {
    ItemUpdate u{InstanceKey{static_cast<uint32_t>(r.kind), r.id}, std::nullopt};
    if (static_cast<uint32_t>(r.op) != 2) u.pose = glm::make_mat4(r.matrix.data());
    out.push_back(u);
  }
  return out;
}

// Highlights an item with a colour, or sets it back to plain (no colour).
struct ItemColor {
  InstanceKey key;
  std::optional<glm::vec4> color;
};

class RenderManagerEditHandle {
 public:
  RenderManagerEditHandle(play_base::GpuPair gpu, std::shared_ptr<PlainTable::Shared> tiles,
                          std::shared_ptr<ColorTable::Shared> colored_tiles, std::shared_ptr<PlainTable::Shared> balls,
                          std::shared_ptr<ColorTable::Shared> colored_balls);

  const play_base::GpuPair& gpu() const { return gpu_; }
  // The shared halves of the four tables.
  PlainTable::Shared& tiles() const { return *tiles_; }
  ColorTable::Shared& colored_tiles() const { return *colored_tiles_; }
  PlainTable::Shared& balls() const { return *balls_; }
  ColorTable::Shared& colored_balls() const { return *colored_balls_; }

  // The four tables' entries, locked in the order tiles, coloured tiles, balls, coloured balls, and the
  // handle they belong to. Released in the reverse order when dropped.
  struct Guards {
    std::shared_ptr<RenderManagerEditHandle> handle;
    klib::AsyncLock<PlainTable::Entries>::Guard tiles;
    klib::AsyncLock<ColorTable::Entries>::Guard colored_tiles;
    klib::AsyncLock<PlainTable::Entries>::Guard balls;
    klib::AsyncLock<ColorTable::Entries>::Guard colored_balls;
  };
  static klib::Future<Guards> lock(std::shared_ptr<RenderManagerEditHandle> handle);

  // Applies each non-empty list to its table, one table after the other, then hands the GPU pair to the
  // poll thread (also when every list is empty).
  static klib::Future<void> upload(std::shared_ptr<RenderManagerEditHandle> handle, InstanceEditLists lists);

  // Applies the updates in order: a coloured item keeps its colour and stays in its coloured table; any
  // other item's pose goes into (or is added to) the plain table of its kind, and a removal leaves that
  // table. Ball updates (kind 2) go to the ball tables, all others to the tile tables.
  static klib::Future<void> apply_updates(std::shared_ptr<RenderManagerEditHandle> handle,
                                          std::vector<ItemUpdate> updates);

  // Moves items between the plain and coloured tables of their kind, in request order. An item that
  // neither table holds is left alone.
  static klib::Future<void> set_item_colors(std::shared_ptr<RenderManagerEditHandle> handle,
                                            std::vector<ItemColor> requests);

 private:
  play_base::GpuPair gpu_;
  std::shared_ptr<PlainTable::Shared> tiles_;
  std::shared_ptr<ColorTable::Shared> colored_tiles_;
  std::shared_ptr<PlainTable::Shared> balls_;
  std::shared_ptr<ColorTable::Shared> colored_balls_;
};

}  // namespace knockrow

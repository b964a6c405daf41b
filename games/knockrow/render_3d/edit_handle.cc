/*
 * Changes the instance tables on behalf of asynchronous tasks and has their GPU buffers rebuilt.
 * Pose and colour batches take all four table locks, edit the entries in place through one
 * session, rebuild each changed table once and release the locks before handing the GPU pair to
 * the poll thread. The upload path holds no session: it passes each list to the table's own write,
 * so the four writes do not form one step. An item's kind picks the tile or ball pair, and its
 * colour state picks the table within that pair.
 */
#include "games/knockrow/render_3d/edit_handle.h"

namespace knockrow {

namespace {

constexpr uint32_t kBallKind = 2;

// Edits made in place under the four table locks. The tables it changed are rebuilt by finish().
class EditSession {
 public:
  explicit EditSession(RenderManagerEditHandle::Guards guards) : g_(std::move(guards)) {}

  // The pointer refers to the record inside the table, so copy what is needed before an erase of
  // the same key.
  Instance* find_plain(InstanceKey key) { return find(plain(key), key); }
  ColorInstance* find_colored(InstanceKey key) { return find(colored(key), key); }

  void upsert_plain(InstanceKey key, const Instance& record) {
    plain(key).insert_or_assign(key, record);
    touch_plain(key);
  }
  void upsert_colored(InstanceKey key, const ColorInstance& record) {
    colored(key).insert_or_assign(key, record);
    touch_colored(key);
  }
  void remove_plain(InstanceKey key) {
    // An erase that finds nothing leaves the flag alone, so removing an absent item causes no
    // rebuild.
    if (plain(key).erase(key) > 0) touch_plain(key);
  }
  void remove_colored(InstanceKey key) {
    if (colored(key).erase(key) > 0) touch_colored(key);
  }

  // Rebuilds the changed tables, then releases the locks.
  void finish() {
    // Edits only set flags, so three tile poses and one coloured ball removal lead to two
    // rebuilds, of slots 0 and 3. A session dropped without this call leaves the entries changed
    // but their buffers not rebuilt. The guards stay held during the rebuilds and go with the
    // session.
    const RenderManagerEditHandle& h = *g_.handle;
    const kgpu::Device& device = h.gpu().device();
    if (touched_[0]) PlainTable::rebuild(h.tiles(), *g_.tiles, device);
    if (touched_[1]) ColorTable::rebuild(h.colored_tiles(), *g_.colored_tiles, device);
    if (touched_[2]) PlainTable::rebuild(h.balls(), *g_.balls, device);
    if (touched_[3]) ColorTable::rebuild(h.colored_balls(), *g_.colored_balls, device);
  }

 private:
  template <class Entries>
  static typename Entries::mapped_type* find(Entries& entries, InstanceKey key) {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
  // Any kind other than 2 counts as a tile, which has to agree with the slots chosen in
  // touch_plain and touch_colored.
  static bool is_ball(InstanceKey key) { return key.kind == kBallKind; }
  PlainTable::Entries& plain(InstanceKey key) { return is_ball(key) ? *g_.balls : *g_.tiles; }
  ColorTable::Entries& colored(InstanceKey key) { return is_ball(key) ? *g_.colored_balls : *g_.colored_tiles; }
  void touch_plain(InstanceKey key) { touched_[is_ball(key) ? 2 : 0] = true; }
  void touch_colored(InstanceKey key) { touched_[is_ball(key) ? 3 : 1] = true; }

  RenderManagerEditHandle::Guards g_;
  std::array<bool, 4> touched_{};  // tiles, coloured tiles, balls, coloured balls
};

}  // namespace

RenderManagerEditHandle::RenderManagerEditHandle(play_base::GpuPair gpu, std::shared_ptr<PlainTable::Shared> tiles,
                                                 std::shared_ptr<ColorTable::Shared> colored_tiles,
                                                 std::shared_ptr<PlainTable::Shared> balls,
                                                 std::shared_ptr<ColorTable::Shared> colored_balls)
    : gpu_(std::move(gpu)),
      tiles_(std::move(tiles)),
      colored_tiles_(std::move(colored_tiles)),
      balls_(std::move(balls)),
      colored_balls_(std::move(colored_balls)) {}

klib::Future<RenderManagerEditHandle::Guards> RenderManagerEditHandle::lock(
    std::shared_ptr<RenderManagerEditHandle> handle) {
  // Every caller takes the locks in this one order, so two overlapping batches cannot each hold a
  // table the other waits for.
  auto tiles = co_await handle->tiles_->entries.lock();
  auto colored_tiles = co_await handle->colored_tiles_->entries.lock();
  auto balls = co_await handle->balls_->entries.lock();
  auto colored_balls = co_await handle->colored_balls_->entries.lock();
  // The handle travels with the guards and is the first member, so it is destroyed last and the
  // locked tables outlive their guards.
  co_return Guards{handle, std::move(tiles), std::move(colored_tiles), std::move(balls), std::move(colored_balls)};
}

klib::Future<void> RenderManagerEditHandle::upload(std::shared_ptr<RenderManagerEditHandle> handle,
                                                   InstanceEditLists lists) {
  // The reference stays valid across the awaits because the coroutine holds its own shared pointer
  // to the handle.
  const play_base::GpuPair& gpu = handle->gpu_;
  if (!lists.tiles.empty()) co_await PlainTable::write(handle->tiles_, gpu, std::move(lists.tiles));
  if (!lists.colored_tiles.empty()) {
    co_await ColorTable::write(handle->colored_tiles_, gpu, std::move(lists.colored_tiles));
  }
  if (!lists.balls.empty()) co_await PlainTable::write(handle->balls_, gpu, std::move(lists.balls));
  if (!lists.colored_balls.empty()) {
    co_await ColorTable::write(handle->colored_balls_, gpu, std::move(lists.colored_balls));
  }
  gpu.spawn_poll();
}

klib::Future<void> RenderManagerEditHandle::apply_updates(std::shared_ptr<RenderManagerEditHandle> handle,
                                                          std::vector<ItemUpdate> updates) {
  {
    EditSession edit(co_await lock(handle));
    for (const ItemUpdate& u : updates) {
      // The coloured table is asked first, since a pose must not create a plain twin of a coloured
      // item. Order within a batch matters: a removal followed by a pose of the same coloured item
      // brings it back plain, because the colour went with the erased record.
      if (ColorInstance* colored = edit.find_colored(u.key)) {
        if (u.pose) {
          ColorInstance moved = *colored;
          moved.trans = *u.pose;
          edit.upsert_colored(u.key, moved);
        } else {
          edit.remove_colored(u.key);
        }
      } else if (u.pose) {
        edit.upsert_plain(u.key, Instance{*u.pose});
      } else {
        edit.remove_plain(u.key);
      }
    }
    // The rebuild must come before the scope closes, as the closing brace destroys the session and
    // with it the locks.
    edit.finish();
  }
  handle->gpu_.spawn_poll();
}

klib::Future<void> RenderManagerEditHandle::set_item_colors(std::shared_ptr<RenderManagerEditHandle> handle,
                                                            std::vector<ItemColor> requests) {
  {
    EditSession edit(co_await lock(handle));
    for (const ItemColor& r : requests) {
      if (r.color) {
        glm::mat4 trans;
        if (const Instance* plain = edit.find_plain(r.key)) {
          // The matrix is copied before the removal, which destroys the record that `plain` points
          // to.
          trans = plain->trans;
          edit.remove_plain(r.key);
        } else if (const ColorInstance* colored = edit.find_colored(r.key)) {
          // No removal is needed here: the upsert below overwrites the coloured record with the
          // same pose and the new colour.
          trans = colored->trans;
        } else {
          continue;
        }
        ColorInstance record;
        record.trans = trans;
        record.color = *r.color;
        edit.upsert_colored(r.key, record);
      } else if (const ColorInstance* colored = edit.find_colored(r.key)) {
        // Copied out first, because the next line erases the record behind `colored`.
        const Instance plain{colored->trans};
        edit.remove_colored(r.key);
        edit.upsert_plain(r.key, plain);
      }
      // Without a colour an item already plain (or absent) stays as it is.
    }
    edit.finish();
  }
  handle->gpu_.spawn_poll();
}

}  // namespace knockrow

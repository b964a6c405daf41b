/*
 * Keeps a keyed table of instance records and a GPU buffer built from it. An edit locks the table,
 * changes it, builds a complete new buffer and leaves that in a pending slot; take_pending later
 * makes it the current one. The table and the slot are shared and have separate locks, so taking a
 * buffer does not wait for a rebuild.
 */
#include "games/play_base/render_utils/dynamic_buffer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <glm/gtc/quaternion.hpp>

#include "klib/macros/logger.h"

namespace play_base {

namespace {

constexpr uint64_t kFxMultiplier = 0x517cc1b727220a95ULL;

// The rotation makes the result depend on the order of the words. The product wraps modulo 2^64.
uint64_t fx_add(uint64_t state, uint64_t word) { return (std::rotl(state, 5) ^ word) * kFxMultiplier; }

// Half angles whose square is at most this give the identity rotation.
constexpr float kIdentityHalfAngleSq = 1.4210855e-14f;  // 2^-46

}  // namespace

size_t InstanceKeyHash::operator()(InstanceKey key) const {
  uint64_t h = fx_add(0, key.kind);
  // A key of kind 0 is hashed by its kind alone, which gives 0.
  if (key.kind != 0) h = fx_add(h, key.id);
  return h;
}

// Rotation about +Y, built from the half angle as quaternions require. A direction of at most
// 2^-22 either way, or a NaN one, skips the rotation. The position goes in last because the cast
// replaces the whole matrix.
glm::mat4 tile_matrix(float direction, glm::vec3 position) {
  const float a = direction / 2.0f;
  glm::mat4 m(1.0f);
  if (a * a > kIdentityHalfAngleSq) m = glm::mat4_cast(glm::quat(std::cos(a), 0.0f, std::sin(a), 0.0f));
  m[3] = glm::vec4(position, 1.0f);
  return m;
}

// Records follow the table's iteration order, one per kStride bytes, so kStride must not be
// smaller than the record.
template <class Record>
std::vector<std::byte> DynamicBufferManager<Record>::serialize(const Entries& entries) {
  std::vector<std::byte> bytes(entries.size() * kStride);  // gaps stay zero
  size_t offset = 0;
  for (const auto& [key, record] : entries) {
    std::memcpy(bytes.data() + offset, &record, sizeof(Record));
    offset += kStride;
  }
  return bytes;
}

template <class Record>
kgpu::Result<typename DynamicBufferManager<Record>::Built> DynamicBufferManager<Record>::build_buffer(
    const kgpu::Device& device, const Entries& entries) {
  const std::vector<std::byte> bytes = serialize(entries);
  auto buffer = device.create_buffer_init({.contents = bytes, .usage = kUsage});
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  return Built{std::move(*buffer), uint32_t(entries.size())};
}

template <class Record>
kgpu::Result<DynamicBufferManager<Record>> DynamicBufferManager<Record>::create(const kgpu::Device& device,
                                                                                Entries entries) {
  // Built before the table is moved from, and a failure returns before any shared state exists.
  auto built = build_buffer(device, entries);
  if (!built) return std::unexpected(std::move(built.error()));
  auto shared = std::make_shared<Shared>();
  *shared->entries.try_lock().value() = std::move(entries);  // nobody else holds the new table yet
  return DynamicBufferManager(std::move(*built), std::move(shared));
}

template <class Record>
kgpu::Result<DynamicBufferManager<Record>> DynamicBufferManager<Record>::new_empty(const kgpu::Device& device) {
  return create(device, {});
}

template <class Record>
kgpu::Result<DynamicBufferManager<Record>> DynamicBufferManager<Record>::from_tiles(
    const kgpu::Device& device, std::span<const TilePlacement> tiles, uint32_t first_id,
    float tile_height) requires std::is_same_v<Record, Instance> {
  Entries entries;
  entries.reserve(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TilePlacement& t = tiles[i];
    // The matrix places the tile's centre: a base at height 1 and a tile height of 0.5 give y =
    // 1.25. Ids count up from first_id in input order.
    entries.insert_or_assign(InstanceKey::tile(first_id + uint32_t(i)),
                             Instance{tile_matrix(t.direction, {t.x, t.height + tile_height / 2.0f, t.z})});
  }
  return create(device, std::move(entries));
}

template <class Record>
kgpu::Result<DynamicBufferManager<Record>> DynamicBufferManager<Record>::from_balls(
    const kgpu::Device& device, std::span<const BallPlacement> balls,
    uint32_t first_id) requires std::is_same_v<Record, Instance> {
  Entries entries;
  entries.reserve(balls.size());
  for (size_t i = 0; i < balls.size(); ++i) {
    const BallPlacement& b = balls[i];
    glm::mat4 m(b.radius);
    // Replaces the whole last column, since glm::mat4(radius) also puts the radius in the corner
    // where 1 is needed. Adding the radius to the height rests the ball on its base.
    m[3] = glm::vec4(b.x, b.height + b.radius, b.z, 1.0f);
    entries.insert_or_assign(InstanceKey::ball(first_id + uint32_t(i)), Instance{m});
  }
  return create(device, std::move(entries));
}

// Edits apply in order, so the last one for a key wins. An edit without a record removes the key,
// and removing an absent key does nothing.
template <class Record>
void DynamicBufferManager<Record>::apply(Entries& entries, std::vector<InstanceEdit<Record>> edits) {
  for (InstanceEdit<Record>& edit : edits) {
    if (edit.record) {
      entries.insert_or_assign(edit.key, *edit.record);
    } else {
      entries.erase(edit.key);
    }
  }
}

template <class Record>
void DynamicBufferManager<Record>::rebuild(Shared& shared, const Entries& entries, const kgpu::Device& device) {
  auto built = build_buffer(device, entries);
  // The edits stay in the table, so the next rebuild that succeeds includes them. Until then the
  // earlier buffers stay in use.
  if (!built) {
    KLOG_ERROR("play_base::render_utils::dynamic_buffer", "instance buffer not rebuilt: {}", built.error().message);
    return;
  }
  std::optional<Built> replaced;
  {
    auto slot = shared.pending.lock();
    replaced = std::exchange(*slot, std::move(*built));
  }
  // `replaced`, a buffer no frame took, is released here, outside the spin lock.
}

// The arguments are held by value because the coroutine may outlive its caller while it waits for
// the lock. The lock is kept through the rebuild, so buffers reach the pending slot in the order
// of the edits.
template <class Record>
klib::Future<void> DynamicBufferManager<Record>::write(std::shared_ptr<Shared> shared, GpuPair gpu,
                                                       std::vector<InstanceEdit<Record>> edits) {
  auto entries = co_await shared->entries.lock();
  apply(*entries, std::move(edits));
  rebuild(*shared, *entries, gpu.device());
}

template <class Record>
void DynamicBufferManager<Record>::take_pending() {
  std::optional<Built> next;
  {
    auto slot = shared_->pending.lock();
    next = std::exchange(*slot, std::nullopt);
  }
  // Done after the slot is unlocked, so the old buffer is released outside the lock. With nothing
  // pending the current buffer stays.
  if (next) current_ = std::move(*next);
}

// The member templates are defined in this .cc, so other files can link only against the record
// types instantiated here.
template class DynamicBufferManager<Instance>;
template class DynamicBufferManager<ColorInstance>;

}  // namespace play_base

#pragma once

// One instance table of the 3-D renderer: a map from an item's key to its per-instance record, and the
// GPU vertex buffer holding every record, which the frame draws as instances.
//
// Two sides share a table. The edit side changes entries in async tasks under the table's AsyncLock
// (`write`), and every write serialises the whole table into a new buffer of exactly the needed size,
// which it leaves in the spin-locked hand-over slot `pending`. The render side (`take_pending`, called
// by the frame encoder before it draws) swaps that buffer in. A buffer is never patched in place; when
// two writes come between frames only the second buffer is drawn.
//
//   auto table = DynamicBufferManager<Instance>::new_empty(device);   // the render half
//   co_await DynamicBufferManager<Instance>::write(table->shared(), gpu, {InstanceEdit<Instance>::upsert(k, r)});
//   gpu.spawn_poll();
//   table->take_pending();   // in the frame: draw table->count() instances of table->buffer()

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "games/play_base/render_utils/gpu_pair.h"
#include "kgpu/kgpu.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace play_base {

// The key of an instance: item kind (1 tile, 2 ball) and item id. Kind 0 carries no id: all kind-0 keys
// are one key.
struct InstanceKey {
  uint32_t kind = 0;
  uint32_t id = 0;

  static constexpr InstanceKey tile(uint32_t id) { return {1, id}; }
  static constexpr InstanceKey ball(uint32_t id) { return {2, id}; }

  friend constexpr bool operator==(InstanceKey a, InstanceKey b) {
    return a.kind == b.kind && (a.kind == 0 || a.id == b.id);
  }
};

struct InstanceKeyHash {
  size_t operator()(InstanceKey key) const;
};

// Per-instance records, copied into the buffers byte for byte.
struct Instance {
  glm::mat4 trans{1.0f};  // model matrix
};
struct ColorInstance {
  glm::mat4 trans{1.0f};
  glm::vec4 color{0.0f};
  std::array<float, 4> zero{};
};
static_assert(sizeof(Instance) == 64 && sizeof(ColorInstance) == 96);

// An upsert (with a record) or a removal (without) of one key.
template <class Record>
struct InstanceEdit {
  InstanceKey key;
  std::optional<Record> record;

  static InstanceEdit upsert(InstanceKey key, const Record& record) { return {key, record}; }
  static InstanceEdit remove(InstanceKey key) { return {key, std::nullopt}; }
};

// A tile or ball of the scene, as the initial instances are built from them.
struct TilePlacement {
  float x = 0, z = 0, direction = 0, height = 0;
};
struct BallPlacement {
  float x = 0, z = 0, height = 0, radius = 0;
};

// Rotation about +Y by `direction`, then translation by `position`. A rotation whose half angle squared
// is at most 2^-46 is the identity.
glm::mat4 tile_matrix(float direction, glm::vec3 position);

template <class Record>
class DynamicBufferManager {
 public:
  using Entries = std::unordered_map<InstanceKey, Record, InstanceKeyHash>;
  struct Built {
    kgpu::Buffer buffer;
    uint32_t count = 0;
  };
  // The half both sides hold.
  struct Shared {
    klib::AsyncLock<Entries> entries;
    klib::TinyLock<std::optional<Built>> pending;  // a buffer the render side has not taken yet
  };

  // Records lie back to back, each at a multiple of this many bytes.
  static constexpr uint64_t kAlignment = 32;
  static constexpr uint64_t kStride = (sizeof(Record) + kAlignment - 1) / kAlignment * kAlignment;
  static constexpr kgpu::BufferUsage kUsage = kgpu::BufferUsage::Vertex | kgpu::BufferUsage::CopyDst;

  // The render half of an empty table, with its first buffer: a zero-size one.
  static kgpu::Result<DynamicBufferManager> new_empty(const kgpu::Device& device);
  // Tile i gets key (1, first_id + i) and stands on its base: centre height = height + tile_height / 2.
  static kgpu::Result<DynamicBufferManager> from_tiles(const kgpu::Device& device, std::span<const TilePlacement> tiles,
                                                       uint32_t first_id,
                                                       float tile_height) requires std::is_same_v<Record, Instance>;
  // Ball i gets key (2, first_id + i), scaled by its radius and resting on its height.
  static kgpu::Result<DynamicBufferManager> from_balls(const kgpu::Device& device, std::span<const BallPlacement> balls,
                                                       uint32_t first_id) requires std::is_same_v<Record, Instance>;

  // Applies the edits in order under the table's lock (a later edit of a key wins; removing an absent key
  // changes nothing), then rebuilds the buffer into the hand-over slot. The caller hands `gpu` to the poll
  // thread afterwards.
  static klib::Future<void> write(std::shared_ptr<Shared> shared, GpuPair gpu, std::vector<InstanceEdit<Record>> edits);

  // Applies the edits to entries the caller has locked, in list order.
  static void apply(Entries& entries, std::vector<InstanceEdit<Record>> edits);
  // Builds the buffer of `entries` (the caller holds the table's lock) into the hand-over slot, releasing
  // a buffer no frame took. A buffer that cannot be made is logged; the slot then keeps what it had.
  static void rebuild(Shared& shared, const Entries& entries, const kgpu::Device& device);

  // The records of `entries` in iteration order, `kStride` bytes apart.
  static std::vector<std::byte> serialize(const Entries& entries);
  static kgpu::Result<Built> build_buffer(const kgpu::Device& device, const Entries& entries);

  // Render side: swaps in the buffer waiting in the hand-over slot, if any, releasing the old one.
  void take_pending();
  const kgpu::Buffer& buffer() const { return current_.buffer; }
  uint32_t count() const { return current_.count; }
  // False for an empty table's zero-size buffer, which is not drawn.
  bool drawable() const { return current_.buffer.size() > 0; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  DynamicBufferManager(Built current, std::shared_ptr<Shared> shared)
      : current_(std::move(current)), shared_(std::move(shared)) {}
  // The render half of a table holding `entries`, with its first buffer built.
  static kgpu::Result<DynamicBufferManager> create(const kgpu::Device& device, Entries entries);

  Built current_;
  std::shared_ptr<Shared> shared_;
};

extern template class DynamicBufferManager<Instance>;
extern template class DynamicBufferManager<ColorInstance>;

}  // namespace play_base

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "kdb/db_storage/db_config.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/file_storage.h"
#include "kdb/db_storage/storage_manager/types.h"

namespace kdb {

// The first 105 bytes of every database file: the head, the double-buffered safe meta and the chunk geometry.
inline constexpr uint32_t kDBMagic = 0x0076B9D3;
inline constexpr uint64_t kHeadInfoPos = 0;
inline constexpr uint64_t kSafeMetaPos = 16;
inline constexpr uint64_t kHeadMetaPos = 101;
inline constexpr uint64_t kFileHeadLen = 105;

// Identifies the file and names its storage and safe-meta kinds.
struct DBHeadInfo {
  static constexpr size_t kSize = 16;
  uint32_t magic = kDBMagic;
  std::array<uint16_t, 3> reserved{};  // carried through, never interpreted
  uint32_t root_chunk = 0;             // first chunk of the root piece
  uint8_t storage_type = 0;            // only 0 (one file, one storage manager) is opened
  uint8_t safe_meta_type = 1;          // only 1 (the double-copy safe meta) is opened

  void serialize(std::span<uint8_t, kSize> out) const;
  bool operator==(const DBHeadInfo&) const = default;
};

// The chunk geometry: 64 bytes times 8 to the power 0..5, the only one supported.
struct HeadMeta {
  static constexpr size_t kSize = 4;
  uint8_t box_index_ty = 0;
  uint8_t chunk_seperate_ind = 3;
  uint8_t chunk_ind_levels = 6;
  uint8_t chunk_min_ind = 6;

  void serialize(std::span<uint8_t, kSize> out) const;
  // "HeadMeta { box_index_ty: List, chunk_seperate_ind: 3, ... }"
  std::string diagnostic() const;
  bool operator==(const HeadMeta&) const = default;
};

// Where the undo record of the cached box pages lies: an index in the backup list and its length.
struct CacheWritePtrs {
  uint8_t bak_idx = 0;
  uint64_t len = 0;
  bool operator==(const CacheWritePtrs&) const = default;
};

// Where the undo record of the box-info list lies.
struct BakPtrs {
  uint8_t bak_idx = 0;
  uint32_t len = 0;
  bool operator==(const BakPtrs&) const = default;
};

// One copy of the safe meta (42 bytes). Every byte pattern is a valid value.
struct SafeMetaPart {
  static constexpr size_t kSize = 42;
  CacheWritePtrs cache_write;
  BakPtrs bak;
  SSingleHeadPtrs head;

  bool operator==(const SafeMetaPart&) const = default;
};

void safe_meta_part_serialize(const SafeMetaPart& part, std::span<uint8_t, SafeMetaPart::kSize> out);
SafeMetaPart safe_meta_part_deserialize(std::span<const uint8_t, SafeMetaPart::kSize> bytes);

// Two copies and a selector byte: the current value is copy (1 - selector); copy (selector) is the spare
// that the next write fills. Flipping the one selector byte is what makes a write atomic.
struct SafeMetaDup {
  static constexpr size_t kSize = 2 * SafeMetaPart::kSize + 1;
  std::array<SafeMetaPart, 2> copies;
  uint8_t selector = 0;

  // Both copies equal, selector 0.
  static SafeMetaDup with(const SafeMetaPart& value) { return {{value, value}, 0}; }
  const SafeMetaPart& current() const { return copies[1 - selector]; }

  void serialize(std::span<uint8_t, kSize> out) const;
  // Copies the serialised record into the mapping at `offset`; no flush.
  void write_bytes(FileStorage& file, uint64_t offset) const;
  // The crash-safe change of value: fill the spare copy, flush, flip the selector, flush. A failed first
  // flush leaves the old value current in memory and in the file.
  DBResult<void> write(FileStorage& file, uint64_t offset, const SafeMetaPart& value);

  bool operator==(const SafeMetaDup&) const = default;
};

// What a load reads and checks before it trusts the file.
struct LoadedHead {
  DBHeadInfo head;
  SafeMetaDup safe_meta;
  DBConfig config;
  HeadMeta head_meta;
};

// The checks of a load, in their order: empty file, magic, head and safe meta, storage and safe kinds, the
// options, the chunk geometry. The first failure is returned.
DBResult<LoadedHead> load_file_head(std::span<const uint8_t> file, DBOptions options, std::filesystem::path path);

}  // namespace kdb

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/file_storage.h"
#include "kdb/db_storage/storage_manager/types.h"

namespace kdb {

// The storage manager's head record: the log of every table change a sync is about to make in place, so
// that a load can put the saved chunk table back whatever part of the change reached the disk.
struct HeadRecord {
  // A chunk that a move of the table's region copied: the load copies it back from `src` to `dest`.
  struct Copy {
    uint64_t size = 0;
    uint64_t dest = 0;  // the chunk's position before the move
    uint64_t src = 0;   // its position after it
    bool operator==(const Copy&) const = default;
  };

  // Present (kind 1) when the head pointers change with the sync: the saved ones to go back to.
  std::optional<SSingleHeadPtrs> saved;
  std::vector<Copy> copies;
  std::vector<BackupPieceInfo> bak_list;
  // The saved records of the table entries that changed, as (index, saved value).
  std::vector<std::pair<uint32_t, ChunkEntry>> changed;

  std::vector<uint8_t> encode() const;
  static DBResult<HeadRecord> decode(std::span<const uint8_t> content);

  bool operator==(const HeadRecord&) const = default;
};

// The five head pointers as LEB128 values, and back (with the number of bytes read).
void encode_head_ptrs(const SSingleHeadPtrs& head, std::vector<uint8_t>& out);
DBResult<std::pair<SSingleHeadPtrs, size_t>> decode_head_ptrs(std::span<const uint8_t> bytes);

// Each chunk of a head record's chain starts with the content length and the next chunk's position.
inline constexpr uint64_t kHeadBlockHeader = 12;

// The chain for `content_len` bytes: its chunk size exponent and chunk count.
std::pair<uint8_t, uint64_t> head_chain_shape(uint64_t content_len);

// Writes `content` into the chunks at `positions` (of size 2^exp), ending the chain after the last chunk it
// needs. The chunks hold at least the content.
void write_head_chain(FileStorage& file, std::span<const uint64_t> positions, uint8_t exp,
                      std::span<const uint8_t> content);
// Follows a chain from `pos` and returns its content. A header or content past the end of the file, or a
// chain longer than the file could hold, gives `CSSerializeErr` (unexpected end of data).
DBResult<std::vector<uint8_t>> read_head_chain(const FileStorage& file, uint64_t pos);

// What a load takes from the head record after applying it to the file.
struct HeadReplay {
  SSingleHeadPtrs head;
  std::vector<BackupPieceInfo> bak_list;
};

// Applies the head record that `current` names (its position is not 0): copies moved chunks back, writes
// the saved chunk records at the table position and returns the head pointers to load the table with (the
// record's saved ones, else `current`, without a head record either way) and the backup list. Every position,
// size and index it reads is checked against the file and the table first: a bad one gives `DBDataErr`.
DBResult<HeadReplay> replay_head_record(FileStorage& file, const SSingleHeadPtrs& current);

}  // namespace kdb

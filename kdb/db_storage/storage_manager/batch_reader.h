#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "kdb/db_storage/file_storage.h"

namespace kdb {

// Reads a long range of the database file in batches, in order, while its caller works on the batches it
// already has: a load checks one batch of its chunk table while the next ones are copied out of the page cache.
//
// A job on the runtime's blocking threads reads ahead, unless the process may run on one CPU only; when the
// caller needs a batch that the job has not read yet (no job, the job has not started, no blocking thread
// being free at once, or is behind), the caller reads it. Reads never overlap and come in batch order, as in a plain loop, and none follows a failed one. Until
// the destructor returns, nothing else may touch `file` or `out`.
class BatchReader {
 public:
  BatchReader(const FileStorage& file, uint64_t pos, std::span<uint8_t> out, uint64_t batch);
  // Stops the job after the read it is in and waits for it to end; a job that has not started yet will do
  // nothing when it does.
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  uint64_t batches() const;
  // Returns once batch `b` is in `out`, or with the error of its read. Batches are asked for in order.
  std::error_code wait(uint64_t b);

 private:
  // What the caller and the job share (batch_reader.cc).
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kdb

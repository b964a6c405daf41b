#pragma once

#include <cstdint>
#include <functional>

namespace kdb {

// What `read_in_batches` did: the batches read, in order from the first, and whether the read of the next one
// failed.
struct BatchesRead {
  uint64_t count = 0;
  bool failed = false;
};

// Reads a long range of the database file in batches and works on each batch on the thread that read it, while
// its bytes are still in that core's cache: a load checks its chunk table this way. The caller's thread is
// worker 0; unless the process may run on one CPU only, a job on the runtime's blocking threads joins as worker
// 1 and the two take batches in turn, so that one checks a batch while the other reads the next.
//
// `read(b, worker)` reads batch b and returns false when it failed (the caller keeps the error);
// `work(b, worker)` works on it and returns false to stop. Reads never overlap
// and come in batch order, as in a plain loop; none follows a failed read or a work that returned false, but a
// read may come while another batch is being worked on. Returns once neither worker runs any more.
BatchesRead read_in_batches(uint64_t batches, const std::function<bool(uint64_t, int)>& read,
                            const std::function<bool(uint64_t, int)>& work);

}  // namespace kdb

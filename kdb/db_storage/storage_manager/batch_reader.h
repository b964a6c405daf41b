#pragma once

#include <cstdint>
#include <functional>

namespace kdb {

// What `read_in_batches` did: the batches read, all of them from the first, and whether the read of the next one
// failed, on which worker.
struct BatchesRead {
  uint64_t count = 0;
  bool failed = false;
  int failed_worker = 0;
};

// Reads a long range of the database file in batches and works on each batch on the thread that read it, while
// its bytes are still in that core's cache: a load checks its chunk table this way. The caller's thread is
// worker 0; unless the process may run on one CPU only, a job on the runtime's blocking threads joins as worker
// 1 and the two take the batches in order, each reading and working on the next one not yet taken, so that the
// two reads may overlap.
//
// `read(b, worker)` reads batch b and returns false when it failed (the caller keeps the error, one per worker:
// a worker reads nothing after a failed read); `work(b, worker)` works on it and returns false to stop. Every
// batch read is worked on. Once a failed read or a stop is known no batch is taken, but a read already under
// way ends, and so the result is the one of a plain loop: when several reads failed, the first batch's is
// reported, and a work that stopped on an earlier batch is among the batches read. Returns once neither worker
// runs any more.
BatchesRead read_in_batches(uint64_t batches, const std::function<bool(uint64_t, int)>& read,
                            const std::function<bool(uint64_t, int)>& work);

}  // namespace kdb

#pragma once

// Scene identity and the clock scenes are stamped with. The id type itself is klib's IdV1
// (time u64, then rand u64; 16 bytes little-endian when stored).

#include <cstdint>

#include "klib/utils/id_v1.h"

namespace knockrow {

// The current Unix time in milliseconds (0 before 1970).
uint64_t unix_millis_now();

// A new id: time = unix_millis_now(), rand = 8 bytes from the system random source. Ids made in the
// same millisecond differ only in their random part. A failing random source ends the process.
klib::IdV1 new_scene_id();

}  // namespace knockrow

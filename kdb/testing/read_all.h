#pragma once

// Reads a loaded database the way its users would, to show what a damaged or fuzzed file does: every box's
// committed bytes, the schema's tree of Nodes, and every bytes list and loose list by its box's data type.
// Nothing is written: the reads run in a transaction that is released without a commit.
//
//   auto db = run(DB::load(quiet_options(), "x.db", fs));
//   ReadAll all = read_all(**db);
//   // all.boxes[id] holds box id's bytes or why they could not be read

#include <cstdint>
#include <map>
#include <vector>

#include "kdb/db.h"

namespace kdb::testing {

struct ReadAll {
  std::map<uint32_t, DBResult<std::vector<uint8_t>>> boxes;  // by box id
  std::vector<DBError> errors;                               // met while walking the schema and reading the collections
};

ReadAll read_all(DB& db);

}  // namespace kdb::testing

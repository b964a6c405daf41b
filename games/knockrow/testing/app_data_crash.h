#pragma once

// The two ends of a crash loop over the app data store (kdb/testing/crash_server.h): the child opening the
// store it works on, and the test reading the rows a killed child left.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "games/knockrow/data/app_data.h"

namespace knockrow::testing {

// In a crash child: the store in the database at `path`, with its acknowledgement file open for appending.
// Reports whether it loaded; a child that could not load it or open the file exits.
struct CrashChildStore {
  AppData data;
  FILE* acks = nullptr;
};
CrashChildStore open_crash_child_store(const std::string& path);
// Appends step `k` to the acknowledgement file; exits the child when it cannot.
void acknowledge(FILE* acks, uint64_t k);

// In the test: the scene rows of a copy (at `copy`) of the file a killed child left at `path`; none after a
// failure, reported to the running test.
std::optional<SceneRows> rows_left_by_child(const std::string& path, const std::string& copy);

}  // namespace knockrow::testing

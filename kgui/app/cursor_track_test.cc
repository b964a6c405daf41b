/*
 * Checks handle ownership by taking the process-wide holder count from two to zero, with a fake
 * poller whose stop() clears a flag shared with the test. The expected counts assume that no other
 * handle is alive.
 */
#include "kgui/app/cursor_track.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kgui {
namespace {

class FlagPoller final : public CursorPoller {
 public:
  explicit FlagPoller(std::shared_ptr<std::atomic<bool>> running) : running_(std::move(running)) {}
  void stop() override { *running_ = false; }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
};

TEST(CursorTrack, TheLastHolderStopsThePollerAndForgetsThePosition) {
  CursorTracking& tracking = CursorTracking::global();
  auto running = std::make_shared<std::atomic<bool>>(true);
  klib::TaskEvent<CursorPos> positions;
  int seen = 0;
  CursorTrackHandle first(positions, positions.add_listener([&](const CursorPos&) { ++seen; }));
  CursorTrackHandle moved(positions, positions.add_listener([&](const CursorPos&) { ++seen; }));
  // The move carries the hold over without counting again, so the count stays at two.
  CursorTrackHandle second(std::move(moved));
  moved.drop();  // a moved-from handle is empty
  *tracking.poller.lock() = std::make_unique<FlagPoller>(running);
  *tracking.last_pos.lock() = CursorPos{3, 4};

  CursorTrackHandle empty;
  empty.drop();
  first.drop();
  first.drop();  // a dropped handle is empty
  EXPECT_TRUE(*running);
  // Two handles were counted in and the first drop took one off; the empty and repeated drops
  // changed nothing.
  EXPECT_EQ(*tracking.users.lock(), 1u);
  EXPECT_EQ(*tracking.last_pos.lock(), (CursorPos{3, 4}));
  positions.emit({1, 1});
  EXPECT_EQ(seen, 1);  // only the second holder still listens

  // Move assignment drops the target's old hold before taking over the empty source, so the count
  // reaches zero here.
  second = CursorTrackHandle();  // releasing by assignment
  EXPECT_FALSE(*running);
  EXPECT_EQ(*tracking.users.lock(), 0u);
  EXPECT_FALSE(tracking.poller.lock()->operator bool());
  EXPECT_FALSE(tracking.last_pos.lock()->has_value());
  positions.emit({2, 2});
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace kgui

#pragma once

// A stop flag with one owner: dropping the owner's StopSignal sets it; listeners read it.
//
//   auto [signal, listener] = StopSignal::create();
//   spawn(loop(std::move(listener)));     // the loop ends when it finds listener.is_stopped()
//   ...                                   // `signal` dropped: stop

#include <atomic>
#include <memory>
#include <utility>

namespace knockrow {

class StopListener {
 public:
  bool is_stopped() const { return flag_->load(std::memory_order_acquire); }

 private:
  friend class StopSignal;
  explicit StopListener(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> flag_;
};

class StopSignal {
 public:
  static std::pair<StopSignal, StopListener> create() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    return {StopSignal(flag), StopListener(flag)};
  }

  StopSignal(StopSignal&& other) noexcept = default;
  StopSignal& operator=(StopSignal&& other) noexcept {
    stop();
    flag_ = std::move(other.flag_);
    return *this;
  }
  ~StopSignal() { stop(); }

 private:
  explicit StopSignal(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void stop() {
    if (flag_) flag_->store(true, std::memory_order_release);
  }
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace knockrow

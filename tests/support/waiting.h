// Waiting in tests for what another thread does: a condition looked at until it holds, and a
// gate that holds a thread until the test opens it. Their limits are generous: they only matter
// when what is waited for never comes, and then the test fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrand::testing {

inline constexpr std::chrono::seconds kWaitLimit{60};

// Looks at condition until it holds (true) or the limit has passed (false).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds the threads that pass it until it is opened (or the limit has passed).
class Gate {
 public:
  // Counts the thread as held and waits until the gate is open.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    opened_.wait_for(lock, kWaitLimit, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // How many threads have come to the gate.
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int held_ = 0;
};

}  // namespace kestrand::testing

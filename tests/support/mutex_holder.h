// A platform mutex held on a thread of its own until Release: another user of the line or of the
// registry, for tests of what waits for whom.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mutex.h"

namespace quaverton::testing {

class MutexHolder {
 public:
  explicit MutexHolder(Mutex& mutex) : thread_([this, &mutex] {
    mutex.Wait();
    held_.store(true);
    while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.Release();
  }) {
    while (!held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MutexHolder() {
    Release();
    thread_.join();
  }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  void Release() { release_.store(true); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

}  // namespace quaverton::testing

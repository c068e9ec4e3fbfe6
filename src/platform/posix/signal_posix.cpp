// POSIX wake-up signal: a flag under a mutex and a condition variable on the steady clock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

// A raise sets a flag that stays until one wait consumes it, so raises do not add up: three before
// a wait release only one.
struct SignalObject {
  std::mutex mutex;
  std::condition_variable raised;
  bool set = false;
};

SignalHandle SignalCreate() { return new (std::nothrow) SignalObject; }

void SignalRaise(SignalHandle signal) {
  if (signal == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(signal->mutex);
    signal->set = true;
  }
  signal->raised.notify_one();
}

bool SignalWait(SignalHandle signal, std::int32_t ms) {
  if (signal == nullptr) {
    // Keeps the caller's pace: a loop around this wait would otherwise spin without a signal.
    SleepMs(ms);
    return false;
  }
  std::unique_lock<std::mutex> lock(signal->mutex);
  const auto limit = std::chrono::milliseconds(ms > 0 ? ms : 0);
  // The flag is tested before blocking, so an earlier raise returns true at once, even with a
  // limit of 0.
  const bool set = signal->raised.wait_for(lock, limit, [signal] { return signal->set; });
  signal->set = false;
  return set;
}

void SignalClose(SignalHandle signal) { delete signal; }

}  // namespace quaverton::platform

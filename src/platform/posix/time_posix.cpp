// POSIX time and process services: sleeps, the monotonic module clock, the process number.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace quaverton::platform {
namespace {

// Taken when the module is loaded. clock() would count processor time here, which stands still
// while a thread sleeps or waits for the controller, so receive budgets would never run out.
const std::chrono::steady_clock::time_point moduleStart = std::chrono::steady_clock::now();

}  // namespace

void SleepMs(std::int32_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - moduleStart).count();
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quaverton::platform

// POSIX time and process services: the monotonic module clock, the process number.
#include <unistd.h>

#include <chrono>

#include "platform/platform.h"

namespace quaverton::platform {
namespace {

// clock() would count processor time here, which stands still while a thread sleeps or waits for
// the controller, so receive budgets measured with it would never run out.
//
// The start is taken on first use, so that a static initialiser elsewhere that reads the clock
// before this file's statics are set up still gets a sound value, and at load at the latest.
std::chrono::steady_clock::time_point ModuleStart() {
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}
[[maybe_unused]] const std::chrono::steady_clock::time_point takenAtLoad = ModuleStart();

}  // namespace

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - ModuleStart()).count();
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quaverton::platform

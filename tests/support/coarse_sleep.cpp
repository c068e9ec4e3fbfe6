// A test double of the platform's sleep: Windows' Sleep at its default timer resolution, where a
// sleep lasts a whole number of 15.625 ms ticks, so that Sleep(1) takes as long as Sleep(15).
// Linked into a test in place of the platform's own sleep; the module's clock stays the real one.
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/platform.h"

namespace quaverton::platform {

void SleepMs(std::int32_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  constexpr double kTickMs = 15.625;
  const double ticks = std::ceil(static_cast<double>(ms) / kTickMs);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ticks * kTickMs));
}

}  // namespace quaverton::platform

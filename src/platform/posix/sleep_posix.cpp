// POSIX sleep. A file of its own, so that a test can link another sleep in its place (one that
// lasts as long as Windows' at its default timer tick) and keep the module's clock.
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace quaverton::platform {

void SleepMs(std::int32_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quaverton::platform

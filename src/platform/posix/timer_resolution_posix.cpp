// POSIX timer resolution: sleeps already last what they ask for, so the holds are only counted.
#include <atomic>

#include "platform/platform.h"

namespace quaverton::platform {

namespace {
std::atomic<int> fineTimerHolds{0};
}  // namespace

void FineTimerHold() { fineTimerHolds.fetch_add(1); }

void FineTimerRelease() {
  int held = fineTimerHolds.load();
  while (held > 0 && !fineTimerHolds.compare_exchange_weak(held, held - 1)) {
  }
}

int FineTimerHolds() { return fineTimerHolds.load(); }

}  // namespace quaverton::platform

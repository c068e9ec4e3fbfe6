// Win32 timer resolution: 1 ms while a unit is open (timeBeginPeriod), the system's default after.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <atomic>

#include "platform/platform.h"

namespace quaverton::platform {

namespace {
std::atomic<int> fineTimerHolds{0};
}  // namespace

// The system's default tick is 15.6 ms, and a Sleep lasts whole ticks: the 10 ms between two
// bytes of a frame would last 15.6 ms, a 13-byte move 203 ms instead of 130, a poll cycle 280
// instead of 215. The raised resolution is system-wide and costs a little power (the processor
// wakes more often), so it lasts only while a unit is open.
void FineTimerHold() {
  if (fineTimerHolds.fetch_add(1) == 0) ::timeBeginPeriod(1);
}

void FineTimerRelease() {
  int held = fineTimerHolds.load();
  while (held > 0 && !fineTimerHolds.compare_exchange_weak(held, held - 1)) {
  }
  if (held == 1) ::timeEndPeriod(1);
}

int FineTimerHolds() { return fineTimerHolds.load(); }

}  // namespace quaverton::platform

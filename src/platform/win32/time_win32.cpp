// Win32 time and process services: Sleep, a monotonic clock on the performance counter, the
// process number.
#include <windows.h>

#include "platform/platform.h"

namespace quaverton::platform {

void SleepMs(std::int32_t ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

namespace {

// The performance counter is monotonic and counts in well under a microsecond; its frequency is
// fixed at boot. GetTickCount64 moves in steps of the system tick (about 16 ms), which would put
// a 20 ms receive budget or a log time stamp off by most of a step.
struct Counter {
  LONGLONG start;
  LONGLONG frequency;
};

const Counter& ModuleCounter() {
  static const Counter counter = [] {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return Counter{now.QuadPart, frequency.QuadPart > 0 ? frequency.QuadPart : 1};
  }();
  return counter;
}

// The module's clock starts when the module is loaded (or first asked, whichever comes first).
[[maybe_unused]] const Counter& loadCounter = ModuleCounter();

}  // namespace

// Not clock(): the C runtime's clock_t is a 32-bit count of milliseconds on Windows and returns
// -1 for good once a process has run 24.8 days, which would freeze every receive budget and
// wait limit. The counter is 64 bits wide; whole seconds and the remainder are converted apart,
// so that the product never overflows and no precision is lost after long uptimes.
double MonotonicSeconds() {
  const Counter& counter = ModuleCounter();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const LONGLONG ticks = now.QuadPart - counter.start;
  const LONGLONG seconds = ticks / counter.frequency;
  const LONGLONG rest = ticks % counter.frequency;
  return static_cast<double>(seconds) +
         static_cast<double>(rest) / static_cast<double>(counter.frequency);
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace quaverton::platform

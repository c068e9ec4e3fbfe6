// Win32 time and process services: Sleep, a monotonic millisecond clock, the process number.
#include <windows.h>

#include "platform/platform.h"

namespace quaverton::platform {

void SleepMs(std::int32_t ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

namespace {
// The module's clock starts when the module is loaded (or first asked, whichever comes first).
ULONGLONG StartTicks() {
  static const ULONGLONG start = ::GetTickCount64();
  return start;
}
[[maybe_unused]] const ULONGLONG loadTicks = StartTicks();
}  // namespace

// Not clock(): the C runtime's clock_t is a 32-bit count of milliseconds on Windows and returns
// -1 for good once a process has run 24.8 days, which would freeze every receive budget and
// wait limit. GetTickCount64 counts the same wall milliseconds without running out.
double MonotonicSeconds() {
  return static_cast<double>(::GetTickCount64() - StartTicks()) / 1000.0;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace quaverton::platform

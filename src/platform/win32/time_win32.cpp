// Win32 time and process services: Sleep, the C runtime's clock, the process number.
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace quaverton::platform {

void SleepMs(std::int32_t ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

// The Windows C runtime's clock() counts wall time since the process started, in milliseconds.
double MonotonicSeconds() { return static_cast<double>(std::clock()) / 1000.0; }

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace quaverton::platform

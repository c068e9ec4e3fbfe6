// A small check harness for the Windows programs of the test stage: checks grouped by behaviour,
// every failure printed with its values, the count of failures as the exit status.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace quaverton::windows_checks {

inline int& Failures() {
  static int failures = 0;
  return failures;
}

inline void Group(const char* name) { std::printf("== %s\n", name); }

/// Records one check; `format` describes what was seen, for the failure line.
inline bool Check(bool ok, const char* what, const char* format = "", ...) {
  if (!ok) {
    ++Failures();
    char detail[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    std::printf("FAIL: %s%s%s\n", what, detail[0] != '\0' ? ": " : "", detail);
  }
  std::fflush(stdout);
  return ok;
}

/// The summary line and the exit status: 0 when every check held.
inline int Finish(const char* program) {
  std::printf("%s: %s (%d failed)\n", program, Failures() == 0 ? "passed" : "FAILED", Failures());
  std::fflush(stdout);
  return Failures() == 0 ? 0 : 1;
}

/// Wine answers some calls differently from Windows; the checks then assert Wine's answer and
/// say so, so that nothing claims to cover the Windows behaviour there.
inline bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// Milliseconds on the performance counter, independent of the module's own clock.
inline double NowMs() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace quaverton::windows_checks

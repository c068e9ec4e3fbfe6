// setenv and unsetenv for the portable GoogleTest suites cross-built for Windows: the suites set
// the module's environment (port and profile folders) the POSIX way, and MinGW's C runtime has
// only _putenv_s. Force-included into those suites alone; the module never uses it.
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable from the C runtime's environment and the process's.
inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

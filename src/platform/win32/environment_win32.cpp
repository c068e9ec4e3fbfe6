// Win32 environment: the user's profile folder that holds the serial log, and the path separator.
#include <windows.h>

#include "platform/platform.h"

namespace quaverton::platform {

// The variable itself, not ExpandEnvironmentStrings("%userprofile%"): that leaves the text as it
// is when the variable is unset, and the log would go to a folder named "%userprofile%". Unset,
// empty or too long for the buffer: no folder, and so no log.
std::string ProfileFolder() {
  constexpr DWORD kCapacity = 1000;
  char folder[kCapacity];
  const DWORD length = ::GetEnvironmentVariableA("USERPROFILE", folder, kCapacity);
  if (length == 0 || length >= kCapacity) return std::string();
  return std::string(folder, length);
}

const char* PathSeparator() { return "\\"; }

}  // namespace quaverton::platform

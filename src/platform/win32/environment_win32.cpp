// Win32 environment: the user's profile folder that holds the serial log, and the path separator.
#include <windows.h>

#include "platform/platform.h"

namespace quaverton::platform {

std::string ProfileFolder() {
  constexpr DWORD kCapacity = 1000;
  char folder[kCapacity];
  const DWORD length = ::ExpandEnvironmentStringsA("%userprofile%", folder, kCapacity);
  if (length == 0 || length > kCapacity) return std::string();
  return folder;
}

const char* PathSeparator() { return "\\"; }

}  // namespace quaverton::platform

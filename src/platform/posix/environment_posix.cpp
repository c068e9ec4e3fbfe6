// POSIX environment: the profile folder that holds the serial log, and the path separator.
#include <cstdlib>

#include "platform/platform.h"

namespace quaverton::platform {

std::string ProfileFolder() {
  // USERPROFILE first, as on Windows, so that tests and Wine-style set-ups can move the log.
  for (const char* variable : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return std::string();
}

const char* PathSeparator() { return "/"; }

}  // namespace quaverton::platform

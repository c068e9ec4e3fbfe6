// Win32 environment: the user's profile folder that holds the serial log, and the path separator.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

#if defined(_MSC_VER)
#pragma comment(lib, "shell32.lib")
#endif

namespace quaverton::platform {

namespace {

// The variable itself, not ExpandEnvironmentStrings("%userprofile%"): that leaves the text as it
// is when the variable is unset, and the log would go to a folder named "%userprofile%". Read
// through the wide-character call, so that any user name comes back as it is. Empty when unset
// or empty.
std::string ProfileVariable() {
  const DWORD needed = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (needed <= 1) return std::string();
  try {
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", &value[0], needed);
    if (length == 0 || length >= needed) return std::string();  // changed meanwhile
    return win32::Narrow(value.c_str(), static_cast<int>(length));
  } catch (...) {
    return std::string();
  }
}

// The profile folder as the shell knows it (the known folder FOLDERID_Profile). Through the
// CSIDL form, which needs shell32 alone: SHGetKnownFolderPath would also need ole32 to free its
// answer, a library the MEX builds do not all link.
std::string KnownProfileFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::string();
  }
  return win32::Narrow(folder, static_cast<int>(std::wcslen(folder)));
}

}  // namespace

// A process started without the variable (a service, a scheduled task, a stripped environment)
// still logs, in the folder the variable would have named.
std::string ProfileFolder() {
  const std::string variable = ProfileVariable();
  return variable.empty() ? KnownProfileFolder() : variable;
}

const char* PathSeparator() { return "\\"; }

}  // namespace quaverton::platform

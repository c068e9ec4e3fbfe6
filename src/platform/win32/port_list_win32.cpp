// Win32 list of the serial ports the system names: the serial devices map in the registry and the
// COM names among the DOS devices.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace quaverton::platform {

namespace {

// "COM12" (any case) -> 12; 0 for any other name.
std::int32_t ComNumber(const char* name) {
  if (name == nullptr || ::_strnicmp(name, "COM", 3) != 0) return 0;
  std::int32_t number = 0;
  const char* p = name + 3;
  for (; *p >= '0' && *p <= '9' && number < 100000; ++p) number = number * 10 + (*p - '0');
  return *p == '\0' && p != name + 3 ? number : 0;
}

// Every serial port driver enters its ports here: value name the device, data the COM name.
bool FromDeviceMap(std::vector<std::int32_t>* numbers) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  for (DWORD i = 0;; ++i) {
    char device[256];
    DWORD deviceLength = sizeof device;
    char port[64] = {};
    DWORD portLength = sizeof port - 1;  // room for the zero a value may lack
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, i, device, &deviceLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(port), &portLength);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;  // a value too long for a COM name is none
    if (type == REG_SZ) {
      const std::int32_t number = ComNumber(port);
      if (number > 0) numbers->push_back(number);
    }
  }
  ::RegCloseKey(key);
  return true;
}

// Ports of drivers that define only their DOS name (some virtual and older USB serial drivers).
bool FromDosDevices(std::vector<std::int32_t>* numbers) {
  std::vector<char> names;
  for (DWORD size = 64 * 1024; size <= 16 * 1024 * 1024; size *= 4) {
    try {
      names.assign(size, '\0');
    } catch (...) {
      return false;
    }
    if (::QueryDosDeviceA(nullptr, names.data(), size) != 0) break;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    names.clear();
  }
  if (names.empty()) return false;
  for (const char* name = names.data(); *name != '\0' && name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    const std::int32_t number = ComNumber(name);
    if (number > 0) numbers->push_back(number);
  }
  return true;
}

}  // namespace

bool ListedSerialPorts(std::vector<std::int32_t>* numbers) {
  if (numbers == nullptr) return false;
  numbers->clear();
  try {
    const bool mapped = FromDeviceMap(numbers);
    const bool named = FromDosDevices(numbers);
    if (!mapped && !named) return false;
    std::sort(numbers->begin(), numbers->end());
    numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  } catch (...) {
    numbers->clear();
    return false;  // no memory for the list: every name is probed instead
  }
  return true;
}

}  // namespace quaverton::platform

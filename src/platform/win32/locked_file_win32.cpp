// Win32 locked files (the share mode of the open) and folder listing.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

struct LockedFileObject {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Shared for reading only: no other open may write, rename or delete the file while it is held,
// and a second open asking to write fails with a sharing violation, in this process or another.
LockedFileHandle LockedFileOpen(const char* path, FileLock* outcome) {
  FileLock ignored = FileLock::kFailed;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = FileLock::kFailed;
  if (path == nullptr || path[0] == '\0') return nullptr;
  const HANDLE handle = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      *outcome = FileLock::kInUse;
    }
    return nullptr;
  }
  LockedFileObject* file = new (std::nothrow) LockedFileObject;
  if (file == nullptr) {
    ::CloseHandle(handle);
    return nullptr;
  }
  file->handle = handle;
  *outcome = FileLock::kHeld;
  return file;
}

long long LockedFileRead(LockedFileHandle file, long long offset, void* buffer,
                         std::size_t count) {
  if (file == nullptr || buffer == nullptr || offset < 0) return -1;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFull);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  const DWORD wanted = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!::ReadFile(file->handle, buffer, wanted, &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<long long>(got);
}

bool LockedFileAppend(LockedFileHandle file, const void* data, std::size_t count) {
  if (file == nullptr || (data == nullptr && count > 0)) return false;
  LARGE_INTEGER zero = {};
  if (!::SetFilePointerEx(file->handle, zero, nullptr, FILE_END)) return false;
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(file->handle, at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
    count -= written;
  }
  return true;
}

bool LockedFileEmpty(LockedFileHandle file) {
  if (file == nullptr) return false;
  LARGE_INTEGER zero = {};
  return ::SetFilePointerEx(file->handle, zero, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(file->handle);
}

void LockedFileClose(LockedFileHandle file) {
  if (file == nullptr) return;
  ::CloseHandle(file->handle);
  delete file;
}

std::vector<std::string> FolderFiles(const char* folder) {
  std::vector<std::string> names;
  if (folder == nullptr) return names;
  WIN32_FIND_DATAA found;
  HANDLE search = INVALID_HANDLE_VALUE;
  try {
    search = ::FindFirstFileA((std::string(folder) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        names.push_back(found.cFileName);
      }
    } while (::FindNextFileA(search, &found));
  } catch (...) {
    names.clear();
  }
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  return names;
}

}  // namespace quaverton::platform

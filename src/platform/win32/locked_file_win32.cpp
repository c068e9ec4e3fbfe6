// Win32 locked files (the share mode of the open), folder listing and removal, all through the
// wide-character calls.
#include <windows.h>

#include <cwchar>
#include <new>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace quaverton::platform {

struct LockedFileObject {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

// A folder, or a reparse point that stands for another name (a symbolic link, a junction, a
// mount point). Other reparse points (a cloud file's placeholder, a deduplicated file) hold the
// file's own data behind a filter and are files as any other.
bool LeadsElsewhere(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag);
}

HANDLE OpenShared(const std::wstring& path, DWORD disposition, DWORD flags) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

struct Identity {
  bool known = false;
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
};

Identity IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return Identity{};
  return Identity{true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// What an open of the name itself found: kHeld for a plain disk file (which may be a reparse
// point of the other kind, *filtered), else kNotAFile.
FileLock Examine(HANDLE handle, bool* filtered) {
  *filtered = false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      LeadsElsewhere(tag.FileAttributes, tag.ReparseTag)) {
    return FileLock::kNotAFile;
  }
  *filtered = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return FileLock::kHeld;
}

}  // namespace

// Shared for reading only: no other open may write, rename or delete the file while it is held,
// and a second open asking to write fails with a sharing violation, in this process or another.
//
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link (or junction) itself instead of what it
// leads to; its attributes and reparse tag then show what it is, and it is let go unwritten. A
// device name ("NUL", "COM1") opens no disk file and is refused the same way. A reparse point of
// the other kind is opened again without the flag, so that its filter serves the data, and kept
// only when that open reaches the same file.
LockedFileHandle LockedFileOpen(const char* path, FileLock* outcome) {
  FileLock ignored = FileLock::kFailed;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = FileLock::kFailed;
  const std::wstring wide = win32::Widen(path);
  if (wide.empty()) return nullptr;
  HANDLE handle = OpenShared(wide, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      *outcome = FileLock::kInUse;
    } else if (search != INVALID_HANDLE_VALUE &&
               LeadsElsewhere(found.dwFileAttributes, found.dwReserved0)) {
      *outcome = FileLock::kNotAFile;
    }
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    return nullptr;
  }
  bool filtered = false;
  *outcome = Examine(handle, &filtered);
  if (*outcome == FileLock::kHeld && filtered) {
    const Identity named = IdentityOf(handle);
    ::CloseHandle(handle);
    handle = OpenShared(wide, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      *outcome = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                     ? FileLock::kInUse
                     : FileLock::kFailed;
      return nullptr;
    }
    const Identity reached = IdentityOf(handle);
    if (!named.known || !reached.known || named.volume != reached.volume ||
        named.high != reached.high || named.low != reached.low) {
      *outcome = FileLock::kNotAFile;  // replaced by something else meanwhile
    }
  }
  if (*outcome != FileLock::kHeld) {
    ::CloseHandle(handle);
    return nullptr;
  }
  LockedFileObject* file = new (std::nothrow) LockedFileObject;
  if (file == nullptr) {
    ::CloseHandle(handle);
    *outcome = FileLock::kFailed;
    return nullptr;
  }
  file->handle = handle;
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

long long LockedFileSize(LockedFileHandle file) {
  LARGE_INTEGER size = {};
  if (file == nullptr || !::GetFileSizeEx(file->handle, &size)) return -1;
  return static_cast<long long>(size.QuadPart);
}

void LockedFileClose(LockedFileHandle file) {
  if (file == nullptr) return;
  ::CloseHandle(file->handle);
  delete file;
}

std::vector<std::string> FolderFiles(const char* folder) {
  std::vector<std::string> names;
  if (folder == nullptr) return names;
  WIN32_FIND_DATAW found;
  HANDLE search = INVALID_HANDLE_VALUE;
  try {
    const std::wstring pattern = win32::Widen(folder) + L"\\*";
    if (pattern.size() < 3) return names;  // no folder name, or not UTF-8
    search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      // dwReserved0 holds the reparse tag of a reparse point.
      if (!LeadsElsewhere(found.dwFileAttributes, found.dwReserved0)) {
        const std::string name =
            win32::Narrow(found.cFileName, static_cast<int>(std::wcslen(found.cFileName)));
        if (!name.empty()) names.push_back(name);
      }
    } while (::FindNextFileW(search, &found));
  } catch (...) {
    names.clear();
  }
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  return names;
}

// GetFileAttributesW reads a link's own attributes: one that leads nowhere is still there.
bool PathTaken(const char* path) {
  const std::wstring wide = win32::Widen(path);
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// FindFirstFileW reads the name's own entry: a link's attributes and reparse tag (dwReserved0),
// never its target's.
long long PlainFileSize(const char* path) {
  const std::wstring wide = win32::Widen(path);
  if (wide.empty() || wide.find_first_of(L"*?") != std::wstring::npos) return -1;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  ::FindClose(search);
  if (LeadsElsewhere(found.dwFileAttributes, found.dwReserved0)) return -1;
  return static_cast<long long>((static_cast<unsigned long long>(found.nFileSizeHigh) << 32) |
                                found.nFileSizeLow);
}

// DeleteFileW removes a symbolic link itself, never its target.
bool RemoveFile(const char* path) {
  const std::wstring wide = win32::Widen(path);
  return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

}  // namespace quaverton::platform

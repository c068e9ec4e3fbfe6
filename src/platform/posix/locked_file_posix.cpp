// POSIX locked files (flock on the file itself), folder listing and removal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

struct LockedFileObject {
  int fd = -1;
};

// flock belongs to the open file description: a second open in this process is refused as one
// in another process is, and the lock goes with the last descriptor of this open. O_CLOEXEC keeps
// it out of programs the host starts.
//
// O_NOFOLLOW refuses a symbolic link as the last part of the path (ELOOP) instead of opening, and
// perhaps creating, what it leads to. O_NONBLOCK keeps a FIFO of that name from blocking the open;
// whatever is not a regular file is refused once it is open.
LockedFileHandle LockedFileOpen(const char* path, FileLock* outcome) {
  FileLock ignored = FileLock::kFailed;
  if (outcome == nullptr) outcome = &ignored;
  *outcome = FileLock::kFailed;
  if (path == nullptr || path[0] == '\0') return nullptr;
  const int fd =
      ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    struct stat entry;
    if (errno == ELOOP || errno == EISDIR ||
        (::lstat(path, &entry) == 0 && !S_ISREG(entry.st_mode))) {
      *outcome = FileLock::kNotAFile;
    }
    return nullptr;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(opened.st_mode)) {
    *outcome = FileLock::kNotAFile;
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    ::close(fd);
    return nullptr;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *outcome = errno == EWOULDBLOCK ? FileLock::kInUse : FileLock::kFailed;
    ::close(fd);
    return nullptr;
  }
  LockedFileObject* file = new (std::nothrow) LockedFileObject;
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  file->fd = fd;
  *outcome = FileLock::kHeld;
  return file;
}

long long LockedFileRead(LockedFileHandle file, long long offset, void* buffer,
                         std::size_t count) {
  if (file == nullptr || buffer == nullptr || offset < 0) return -1;
  ssize_t got;
  do {
    got = ::pread(file->fd, buffer, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

bool LockedFileAppend(LockedFileHandle file, const void* data, std::size_t count) {
  if (file == nullptr || (data == nullptr && count > 0)) return false;
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(file->fd, at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool LockedFileEmpty(LockedFileHandle file) {
  return file != nullptr && ::ftruncate(file->fd, 0) == 0;
}

long long LockedFileSize(LockedFileHandle file) {
  struct stat info;
  if (file == nullptr || ::fstat(file->fd, &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

void LockedFileClose(LockedFileHandle file) {
  if (file == nullptr) return;
  ::close(file->fd);  // the lock goes with it
  delete file;
}

std::vector<std::string> FolderFiles(const char* folder) {
  std::vector<std::string> names;
  if (folder == nullptr) return names;
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return names;
  try {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      const std::string path = std::string(folder) + "/" + name;
      if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
  } catch (...) {
    names.clear();  // out of memory: no list rather than half of one
  }
  ::closedir(dir);
  return names;
}

bool PathTaken(const char* path) {
  struct stat entry;
  return path != nullptr && ::lstat(path, &entry) == 0;
}

long long PlainFileSize(const char* path) {
  struct stat entry;
  if (path == nullptr || ::lstat(path, &entry) != 0 || !S_ISREG(entry.st_mode)) return -1;
  return static_cast<long long>(entry.st_size);
}

// unlink removes the name: a link goes, what it leads to stays.
bool RemoveFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

}  // namespace quaverton::platform

// Win32 mutex (named, or unnamed for one process's own use): CreateMutexA, waits without time
// limit, recursive for the owning thread.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

struct MutexObject {
  HANDLE handle;
};

MutexHandle MutexCreate(const char* name) {
  const HANDLE handle = ::CreateMutexA(nullptr, FALSE, name);
  if (handle == nullptr) return nullptr;
  MutexObject* object = new (std::nothrow) MutexObject{handle};
  if (object == nullptr) ::CloseHandle(handle);
  return object;
}

// An abandoned mutex (its owner thread ended) is the caller's now; WAIT_FAILED (a handle that is
// no mutex) gives nothing, and the caller must not release what it does not own.
bool MutexWait(MutexHandle mutex) {
  if (mutex == nullptr) return false;
  const DWORD r = ::WaitForSingleObject(mutex->handle, INFINITE);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

// An abandoned mutex (its owner thread ended) is owned by the caller now, as after a wait.
bool MutexTryWait(MutexHandle mutex) {
  if (mutex == nullptr) return false;
  const DWORD r = ::WaitForSingleObject(mutex->handle, 0);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void MutexRelease(MutexHandle mutex) {
  if (mutex != nullptr) ::ReleaseMutex(mutex->handle);
}

void MutexClose(MutexHandle mutex) {
  if (mutex == nullptr) return;
  ::CloseHandle(mutex->handle);
  delete mutex;
}

}  // namespace quaverton::platform

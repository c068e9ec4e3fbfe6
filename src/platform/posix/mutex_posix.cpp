// POSIX mutex with the semantics of a Windows mutex: recursive ownership, waits without limit.
#include <mutex>
#include <new>
#include <string>

#include "platform/platform.h"

namespace quaverton::platform {

// Windows lets the owning thread wait on its mutex again; a recursive mutex gives the same.
struct MutexObject {
  std::recursive_mutex mutex;
  std::string name;  // only for a debugger: POSIX has no named process-local mutexes
};

MutexHandle MutexCreate(const char* name) {
  MutexObject* object = new (std::nothrow) MutexObject;
  if (object == nullptr) return nullptr;
  try {
    if (name != nullptr) object->name = name;
  } catch (...) {
    // A name that cannot be kept costs nothing but a label.
  }
  return object;
}

bool MutexWait(MutexHandle mutex) {
  if (mutex == nullptr) return false;
  try {
    mutex->mutex.lock();
  } catch (...) {
    return false;  // std::system_error: the lock could not be taken
  }
  return true;
}

bool MutexTryWait(MutexHandle mutex) { return mutex != nullptr && mutex->mutex.try_lock(); }

void MutexRelease(MutexHandle mutex) {
  if (mutex != nullptr) mutex->mutex.unlock();
}

void MutexClose(MutexHandle mutex) { delete mutex; }

}  // namespace quaverton::platform

// Win32 threads through _beginthreadex, so that the C runtime is set up for each of them.
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

struct ThreadObject {
  HANDLE handle;
  ThreadEntry entry;
  void* argument;
};

namespace {

// Gives the entry the calling convention _beginthreadex wants, and keeps exceptions inside:
// one leaving a thread function would end MATLAB.
unsigned __stdcall RunEntry(void* object) {
  ThreadObject* thread = static_cast<ThreadObject*>(object);
  try {
    return thread->entry(thread->argument);
  } catch (...) {
    return ~0u;
  }
}

}  // namespace

ThreadHandle ThreadStart(ThreadEntry entry, void* argument, std::uint32_t* threadId) {
  if (threadId != nullptr) *threadId = 0;
  if (entry == nullptr) return nullptr;
  ThreadObject* object = new (std::nothrow) ThreadObject{nullptr, entry, argument};
  if (object == nullptr) return nullptr;
  unsigned id = 0;
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, RunEntry, object, 0, &id);
  if (handle == 0) {
    delete object;
    return nullptr;
  }
  object->handle = reinterpret_cast<HANDLE>(handle);
  if (threadId != nullptr) *threadId = id;
  return object;
}

void ThreadJoin(ThreadHandle thread) {
  if (thread == nullptr) return;
  // A thread cannot wait for itself; from there the handle is only released.
  if (::GetThreadId(thread->handle) != ::GetCurrentThreadId()) {
    ::WaitForSingleObject(thread->handle, INFINITE);
  }
  ::CloseHandle(thread->handle);
  delete thread;
}

std::uint64_t CurrentThreadToken() { return GetCurrentThreadId(); }

}  // namespace quaverton::platform

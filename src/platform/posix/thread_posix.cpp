// POSIX threads for the platform layer: start at once, join without time limit.
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace quaverton::platform {

struct ThreadObject {
  std::thread thread;
};

namespace {

// Windows thread ids are never 0; numbering our threads from 1 keeps "0: not started" meaningful.
std::atomic<std::uint32_t> nextThreadId{1};

void RunEntry(ThreadEntry entry, void* argument) noexcept {
  try {
    entry(argument);
  } catch (...) {
    // An exception must not leave a thread function: it would end the host process.
  }
}

}  // namespace

ThreadHandle ThreadStart(ThreadEntry entry, void* argument, std::uint32_t* threadId) {
  if (threadId != nullptr) *threadId = 0;
  if (entry == nullptr) return nullptr;
  ThreadObject* object = new (std::nothrow) ThreadObject;
  if (object == nullptr) return nullptr;
  try {
    object->thread = std::thread(RunEntry, entry, argument);
  } catch (...) {  // std::system_error, or std::bad_alloc when memory runs out
    delete object;
    return nullptr;
  }
  std::uint32_t id = nextThreadId.fetch_add(1);
  if (id == 0) id = nextThreadId.fetch_add(1);  // after wrap-around
  if (threadId != nullptr) *threadId = id;
  return object;
}

void ThreadJoin(ThreadHandle thread) {
  if (thread == nullptr) return;
  // Joining ourselves would throw; a handle joined from its own thread is only released.
  if (thread->thread.joinable()) {
    if (thread->thread.get_id() == std::this_thread::get_id()) {
      thread->thread.detach();
    } else {
      thread->thread.join();
    }
  }
  delete thread;
}

std::uint64_t CurrentThreadToken() {
  // The address of a thread-local object differs between threads that are alive together.
  thread_local const char marker = 0;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&marker));
}

}  // namespace quaverton::platform

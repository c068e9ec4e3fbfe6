// The module's mutex: a platform mutex (a named kernel mutex on Windows) that the compiler's
// thread-safety analysis knows as a capability, and that knows which thread owns it, so that a
// rule the analysis cannot express can be checked while the module runs (HeldByThisThread).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/thread_annotations.h"

// Checks of lock rules while the module runs: on in the test builds (QUAVERTON_LOCK_CHECKS),
// off in the module a user loads, where a failed check must never end MATLAB's session.
#if defined(QUAVERTON_LOCK_CHECKS)
#define QV_CHECK_LOCK(condition, what)                                               \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "lock rule broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)
#else
#define QV_CHECK_LOCK(condition, what) \
  do {                                 \
    (void)sizeof(condition);           \
  } while (false)
#endif

namespace quaverton {

/// Owned by one thread at a time; the owner may take it again (and then releases it as often).
/// Without a platform mutex (never created, or already closed) every operation does nothing:
/// a unit outside a registry, or a closed one, has nothing to protect.
class QV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  ~Mutex() { Close(); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  /// \return true when the platform mutex exists now.
  bool Create(const char* name) {
    if (handle_ == nullptr) handle_ = platform::MutexCreate(name);
    return handle_ != nullptr;
  }
  /// Closes the platform mutex; it must not be owned.
  void Close() {
    if (handle_ != nullptr) platform::MutexClose(handle_);
    handle_ = nullptr;
  }
  bool Exists() const { return handle_ != nullptr; }

  /// A wait that fails (the platform mutex is no mutex any more) leaves it not owned, and the
  /// Release that follows does nothing.
  void Wait() QV_ACQUIRE() {
    if (handle_ == nullptr) return;
    if (platform::MutexWait(handle_)) Owned();
  }
  /// \return true when the calling thread owns it now (release it as after a wait).
  bool TryWait() QV_TRY_ACQUIRE(true) {
    if (handle_ == nullptr) return true;
    if (!platform::MutexTryWait(handle_)) return false;
    Owned();
    return true;
  }
  /// Like TryWait, but false also when the calling thread owns the mutex already: "is it free?"
  /// asked by code that must not run inside an operation of its own thread that holds it.
  bool TryWaitIfFree() QV_TRY_ACQUIRE(true) {
    if (handle_ != nullptr && owner_.load() == platform::CurrentThreadToken()) return false;
    return TryWait();
  }
  void Release() QV_RELEASE() {
    if (handle_ == nullptr) return;
    if (owner_.load() != platform::CurrentThreadToken()) return;  // not this thread's to release
    if (--depth_ == 0) owner_.store(0);
    platform::MutexRelease(handle_);
  }

  /// True when the calling thread owns the mutex, or when there is no platform mutex to own.
  bool HeldByThisThread() const {
    return handle_ == nullptr || owner_.load() == platform::CurrentThreadToken();
  }

 private:
  void Owned() {
    if (depth_++ == 0) owner_.store(platform::CurrentThreadToken());
  }

  platform::MutexHandle handle_ = nullptr;
  std::atomic<std::uint64_t> owner_{0};
  int depth_ = 0;  // written by the owner alone
};

/// Scoped ownership of a Mutex (nothing for a null one).
class QV_SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) QV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Wait(); }
  ~MutexHold() QV_RELEASE() { mutex_.Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace quaverton

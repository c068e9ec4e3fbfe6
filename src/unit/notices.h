// What a unit saw on its own that its user may want to know: a reading outside a safe box, a
// controller identified again after a silence, a hand move passed on to the linked devices or
// held back. None of it is the answer or the status of any command; the user asks for it
// (TakeNotice), oldest first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/thread_annotations.h"
#include "unit/vec3.h"

namespace quaverton {

enum class NoticeKind : std::int32_t {
  kNone = 0,              // no notice waits
  kOutsideLimits = 1,     // a reading outside the device's safe box (the first of a stay there)
  kIdentifiedAgain = 2,   // the controller answered again after a silence and was identified
                          // again (it may have been restarted)
  kHandMovePassedOn = 3,  // a hand move of the device was passed on to its linked devices
  kHandMoveHeld = 4,      // a hand move of the device was not passed on to any linked device
};

/// One notice. `device` and `position` are the device it is about: the one read outside its box,
/// moved by hand, or active after the identification; `position` is where it stood, µm in its
/// own (device) frame.
struct Notice {
  NoticeKind kind = NoticeKind::kNone;
  double time = 0.0;  // platform::MonotonicSeconds() when it was posted
  std::int32_t handle = 0;
  std::int32_t port = 0;
  std::int32_t device = 0;
  Vec3 position;
  // kOutsideLimits, and kHandMoveHeld for a box: the axis (0 X, 1 Y, 2 Z), the side, the
  // coordinate that passed it and the limit.
  int axis = 0;
  bool below = false;
  double coordinate = 0.0;
  double limit = 0.0;
  // kHandMoveHeld: the linked device that kept the move back, and why (a StatusCode: its box,
  // or why its move could not be sent).
  std::int32_t otherPort = 0;
  std::int32_t otherDevice = 0;
  std::int32_t reason = 0;
  // kHandMovePassedOn: the linked devices sent their moves and those that stayed (bits 0-3 the
  // devices of this unit, 4-7 those of the paired unit on `otherPort`).
  std::int32_t moved = 0;
  std::int32_t stayed = 0;
};

/// A lock held for a few copies only: never across a wait, a frame or another lock.
class QV_CAPABILITY("spin lock") SpinLock {
 public:
  void Lock() QV_ACQUIRE() {
    bool expected = false;
    while (!busy_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      expected = false;
    }
  }
  void Unlock() QV_RELEASE() { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

/// The notices of one unit, oldest first, at most kCapacity of them: when full, the oldest goes
/// to make room and is counted as dropped.
///
/// Threads: posted by whichever thread sees what it tells (the unit's poller, a partner's poller
/// passing a hand move on, a command on the host's thread), taken by the host's threads, each
/// operation under the spin lock for the copy of one notice. Never blocks on anything else.
class NoticeQueue {
 public:
  static constexpr int kCapacity = 32;

  void Post(const Notice& notice);
  /// The oldest notice, removed from the queue. \param[out] dropped  how many notices were
  /// dropped since the last take (all of them older than this one). \return false (nothing
  /// written) when none waits.
  bool Take(Notice* out, std::uint32_t* dropped);
  /// Every notice and the count of dropped ones forgotten.
  void Clear();

 private:
  SpinLock lock_;
  Notice ring_[kCapacity] QV_GUARDED_BY(lock_);
  int first_ QV_GUARDED_BY(lock_) = 0;  // index of the oldest
  int count_ QV_GUARDED_BY(lock_) = 0;
  std::uint32_t dropped_ QV_GUARDED_BY(lock_) = 0;
};

/// \brief The identifier ("QuavertonMex:<mnemonic>", empty for kNone) and the message of a
///        notice, written into the two buffers (always terminated). `dropped` older notices were
///        lost before it (the message says so when there were any).
void DescribeNotice(const Notice& notice, std::uint32_t dropped, char* identifier,
                    std::size_t identifierCapacity, char* message, std::size_t messageCapacity);

}  // namespace quaverton

// Scoped holds of a unit's mutexes and of a parked poller, so that no way out of an operation
// (an early return or an exception) leaves the line locked or the poller parked for good.
//
// For the compiler's analysis every hold takes what it names: the registry hold also when the
// operation found linking off and takes nothing at run time. That decision is made once per
// operation, and what depends on it (the partner, the link rules) runs only where it was taken;
// the partner's line checks so while the module runs (WaitCommMutexAsPartner).
#pragma once

#include "unit/controller_unit.h"

namespace quaverton {

/// The registry mutex while linking is on (or the operation reaches into a partner). The caller
/// decides once per operation, so that the release follows the same decision as the wait, even
/// when linking is switched while the operation runs.
class QV_SCOPED_CAPABILITY RegistryHold {
 public:
  RegistryHold(ControllerUnit& unit, bool take) QV_ACQUIRE(unit.RegistryMutex())
      : unit_(unit), held_(take) {
    if (held_) unit_.WaitRegistryMutex();
  }
  ~RegistryHold() QV_RELEASE() { Release(); }
  /// Releases early (the poller lets go of the registry mutex before it adapts its interval).
  void Release() QV_RELEASE() QV_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) unit_.ReleaseRegistryMutex();
    held_ = false;
  }
  RegistryHold(const RegistryHold&) = delete;
  RegistryHold& operator=(const RegistryHold&) = delete;

 private:
  ControllerUnit& unit_;
  bool held_;
};

/// The unit's communication mutex, which keeps its poller off the line.
class QV_SCOPED_CAPABILITY CommHold {
 public:
  explicit CommHold(ControllerUnit& unit) QV_ACQUIRE(unit.CommMutex()) : unit_(unit) {
    unit_.WaitCommMutex();
  }
  ~CommHold() QV_RELEASE() { unit_.ReleaseCommMutex(); }
  CommHold(const CommHold&) = delete;
  CommHold& operator=(const CommHold&) = delete;

 private:
  ControllerUnit& unit_;
};

/// Proof, for the compiler, that the caller holds a unit's registry mutex: only a holder can
/// make one (RegistryHeldBy).
struct RegistryHeld {
  ControllerUnit& unit;
};
inline RegistryHeld RegistryHeldBy(ControllerUnit& unit) QV_REQUIRES(unit.RegistryMutex()) {
  return RegistryHeld{unit};
}

/// The line of a second unit (the dual partner) for an operation that holds the registry mutex.
/// Only a holder of the registry mutex may wait for another unit's commMutex (see the lock order
/// in unit/poller.cpp). Nothing is taken for no partner, or for a unit that is its own partner,
/// whose line the caller already holds.
class QV_SCOPED_CAPABILITY PartnerHold {
 public:
  PartnerHold(RegistryHeld held, ControllerUnit* partner) QV_ACQUIRE(partner->CommMutex())
      QV_NO_THREAD_SAFETY_ANALYSIS : partner_(partner != &held.unit ? partner : nullptr) {
    if (partner_ != nullptr && !partner_->WaitCommMutexAsPartner(held.unit.RegistryMutex())) {
      partner_ = nullptr;
      held_ = false;
    }
  }
  ~PartnerHold() QV_RELEASE() QV_NO_THREAD_SAFETY_ANALYSIS {
    if (partner_ != nullptr) partner_->ReleaseCommMutex();
  }
  /// False when the partner's line stayed busy for kPartnerWaitMs: the partner must not be
  /// touched then (the compiler cannot see this; every user checks it).
  bool Held() const { return held_; }
  PartnerHold(const PartnerHold&) = delete;
  PartnerHold& operator=(const PartnerHold&) = delete;

 private:
  ControllerUnit* partner_;
  bool held_ = true;
};

/// Resumes a poller that the caller has parked, on every way out of the operation.
class ResumeOnExit {
 public:
  explicit ResumeOnExit(ControllerUnit& unit) : unit_(unit) {}
  ~ResumeOnExit() { unit_.ResumePoller(); }
  ResumeOnExit(const ResumeOnExit&) = delete;
  ResumeOnExit& operator=(const ResumeOnExit&) = delete;

 private:
  ControllerUnit& unit_;
};

}  // namespace quaverton

// Scoped holds of a unit's mutexes and of a parked poller, so that no way out of an operation
// (an early return or an exception) leaves the line locked or the poller parked for good.
#pragma once

#include "unit/controller_unit.h"

namespace quaverton {

/// The registry mutex while linking is on. The caller decides once per operation (from one read
/// of linkActive) so that the release follows the same decision as the wait, even when linking
/// is switched while the operation runs.
class RegistryHold {
 public:
  RegistryHold(ControllerUnit& unit, bool take) : unit_(unit), held_(take) {
    if (held_) unit_.WaitRegistryMutex();
  }
  ~RegistryHold() { Release(); }
  /// Releases early (the poller lets go of the registry mutex before it adapts its interval).
  void Release() {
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
class CommHold {
 public:
  explicit CommHold(ControllerUnit& unit) : unit_(unit) { unit_.WaitCommMutex(); }
  ~CommHold() { unit_.ReleaseCommMutex(); }
  CommHold(const CommHold&) = delete;
  CommHold& operator=(const CommHold&) = delete;

 private:
  ControllerUnit& unit_;
};

/// The line of a second unit (the dual partner) for an operation that holds the registry mutex.
/// Only a holder of the registry mutex may wait for another unit's commMutex (see the lock order
/// in unit/poller.cpp). Nothing is taken for no partner, or for a unit that is its own partner,
/// whose line the caller already holds.
class PartnerHold {
 public:
  PartnerHold(const ControllerUnit& self, ControllerUnit* partner)
      : partner_(partner != &self ? partner : nullptr) {
    if (partner_ != nullptr) partner_->WaitCommMutexAsPartner();
  }
  ~PartnerHold() {
    if (partner_ != nullptr) partner_->ReleaseCommMutex();
  }
  PartnerHold(const PartnerHold&) = delete;
  PartnerHold& operator=(const PartnerHold&) = delete;

 private:
  ControllerUnit* partner_;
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

// A unit's link settings: whether linking is on, whether Z follows, the dual partner and the
// device moved by hand that waits to be passed on.
#pragma once

#include <atomic>
#include <cstdint>

namespace quaverton {

class ControllerUnit;

/// Threads. Written by MATLAB's thread (the link commands, the registry's pairing) and, for the
/// hand-moved device, by the poller under commMutex and the registry mutex. Read anywhere, except
/// the partner, which is used only under the registry mutex (ControllerUnit::Partner): the
/// registry clears every reference to a unit under that mutex before the unit goes.
/// Only the unit's own operations change these (ControllerUnit is the one friend).
class Linking {
 public:
  bool Active() const { return active_.load(); }
  bool ZFollows() const { return zFollows_.load() != 0; }
  /// The partner's handle, readable without the registry mutex (-1: none).
  std::int32_t PartnerSlot() const { return partnerSlot_.load(); }
  /// Whether a partner is set, readable without the registry mutex (to decide to take it).
  bool Paired() const { return partner_.load() != nullptr; }
  /// Whether `unit` is the partner (a comparison: the partner is not to be used from here).
  bool PairedWith(const ControllerUnit* unit) const { return partner_.load() == unit; }
  bool DualMaster() const { return dualMaster_.load(); }
  std::int32_t LastMoved() const { return lastMoved_.load(); }
  /// Whether a device of this unit was moved by hand and not passed on yet.
  bool Moved() const { return lastMoved_.load() >= 1; }
  /// A selection change whose references could not be taken yet (the registry mutex was busy).
  bool CaptureDue() const { return captureDue_.load(); }

 private:
  friend class ControllerUnit;
  friend struct UnitTestAccess;  // tests/support/unit_access.h

  void SetActive(bool active) { active_.store(active); }
  void SetZ(std::int32_t flag) { zFollows_.store(flag); }
  ControllerUnit* PartnerUnit() const { return partner_.load(); }
  void SetPartner(ControllerUnit* partner, std::int32_t partnerSlot) {
    partner_.store(partner);
    partnerSlot_.store(partnerSlot);
  }
  void SetDualMaster(bool master) { dualMaster_.store(master); }
  void MarkMoved(std::int32_t device) { lastMoved_.store(device); }
  void ClearMoved() { lastMoved_.store(-1); }
  void SetCaptureDue(bool due) { captureDue_.store(due); }

  std::atomic<bool> active_{false};
  std::atomic<std::int32_t> zFollows_{0};
  std::atomic<ControllerUnit*> partner_{nullptr};  // borrowed
  std::atomic<std::int32_t> partnerSlot_{-1};
  std::atomic<bool> dualMaster_{true};
  std::atomic<std::int32_t> lastMoved_{-1};
  std::atomic<bool> captureDue_{false};  // the poller and settings, under commMutex
};

}  // namespace quaverton

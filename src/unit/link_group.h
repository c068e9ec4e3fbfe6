// A unit's part in linked movement: whether linking is on, whether Z follows, the dual partner,
// the device moved by hand and the hand moves of the unit or its pair that wait to be passed on.
//
// Hand moves that wait. A poll of a master (or of an unpaired unit) that sees a device move marks
// its own side and its partner's; its first resting poll takes the pair's marks and passes the
// movement on. The second unit of a pair marks only its own side while its device moves, and
// hands the movement to its master when its device is at rest, so a knob turned for seconds is
// passed on once. The marks belong to the pair (or to the unit alone): a pairing made or ended,
// or a unit that closes, gives each side marks of its own, so two units that are not paired never
// take each other's, and a unit opened in a closed one's slot inherits nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quaverton {

class ControllerUnit;

/// The marks of one pair (or of one unit): side 0 is the master's, side 1 the second unit's.
/// Lock-free: every poller of the pair and MATLAB's thread, each operation one atomic step. Held
/// by both units of a pair together (shared), so that neither outlives the marks it uses.
struct PairMarks {
  std::atomic<bool> pending[2] = {{false}, {false}};
};

/// Threads. Written by MATLAB's thread (the link commands, the registry's pairing) and, for the
/// hand-moved device, by the poller under commMutex and the registry mutex. Read anywhere, except
/// the partner, which is used only under the registry mutex (ControllerUnit::Partner): the
/// registry clears every reference to a unit under that mutex before the unit goes.
/// Only the unit's own operations change these (ControllerUnit is the one friend).
class LinkGroup {
 public:
  LinkGroup() : marks_(std::make_shared<PairMarks>()) {}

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

  // --- hand moves waiting to be passed on (see the top of this file) -----------------------
  /// A poll of this unit saw a device move.
  void Seen() {
    const std::shared_ptr<PairMarks> marks = Marks();
    const bool second = Paired() && !DualMaster();
    marks->pending[Side()].store(true);
    if (!second) marks->pending[1 - Side()].store(true);
  }
  /// The second unit of a pair found its moved device at rest: its master may pass it on now.
  /// \return true when there was a movement to hand over.
  bool HandOver() {
    const std::shared_ptr<PairMarks> marks = Marks();
    if (!marks->pending[Side()].exchange(false)) return false;
    marks->pending[0].store(true);
    return true;
  }
  /// Whether a movement waits for this unit to pass it on.
  bool Due() const { return Marks()->pending[Side()].load(); }
  /// Takes the pair's movement to pass it on.
  void Take() {
    const std::shared_ptr<PairMarks> marks = Marks();
    marks->pending[0].store(false);
    marks->pending[1].store(false);
  }
  /// A movement taken but not passed on (the partner's line was busy) waits for a later poll.
  void Keep() { Marks()->pending[Side()].store(true); }
  /// Nothing waits any more for this unit or its pair (a stop, a controller that came back).
  void ForgetPending() { Take(); }

 private:
  friend class ControllerUnit;
  friend struct UnitTestAccess;  // tests/support/unit_access.h

  void SetActive(bool active) { active_.store(active); }
  void SetZ(std::int32_t flag) { zFollows_.store(flag); }
  ControllerUnit* PartnerUnit() const { return partner_.load(); }
  /// A pairing made or ended: `marks` the pair's (none: marks of this unit's own).
  void SetPartner(ControllerUnit* partner, std::int32_t partnerSlot,
                  std::shared_ptr<PairMarks> marks) {
    // What waited for the pairing before ends with it, on both of its sides.
    Take();
    partner_.store(partner);
    partnerSlot_.store(partnerSlot);
    std::atomic_store(&marks_, marks != nullptr ? std::move(marks) : std::make_shared<PairMarks>());
  }
  std::shared_ptr<PairMarks> Marks() const { return std::atomic_load(&marks_); }
  int Side() const { return DualMaster() ? 0 : 1; }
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
  std::shared_ptr<PairMarks> marks_;      // read and replaced with std::atomic_load/store
};

}  // namespace quaverton

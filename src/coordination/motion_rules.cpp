// The motion rules that run inside every position update, after the device's new position is in:
// linked movement (dragging linked devices along once a device moved by hand comes to rest) and
// diagonal mode (correcting the dependent axis of a device moved by hand).
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

std::atomic<std::uint32_t> linkMovePending{0};

// `linked`: the update's caller holds the registry mutex because it found linking on; the rules
// follow that decision, so a SetLinkXY in between cannot start a propagation without the lock.
// \return true when the update ends here (a linked unit that is not the master of its pair).
bool ControllerUnit::RunMotionRules(std::int32_t device, bool moved, bool linked) {
  const std::uint32_t pairBits = PendingBit(slot) | PendingBit(linking_.PartnerSlot());
  if (moved) {
    linkMovePending.fetch_or(pairBits);
    linking_.MarkMoved(device);
  }
  if (linked) {
    ControllerUnit* partner = Partner();  // stable while the registry mutex is held
    // The controller's selection changed: displacements count from here.
    if (device != currentDevice_.load()) CaptureWithPartner(partner);
    // The second unit of a pair does not pass its own motion on: its master does that, through
    // the pending bit it set for the master too. It does follow the controller's selection, so
    // that a command on it goes to the device the controller will move.
    if (!linking_.DualMaster()) {
      currentDevice_.store(device);
      return true;
    }
    // Once at rest: a device still moving by hand is passed on by the first poll after it stops.
    if ((linkMovePending.load() & PendingBit(slot)) != 0 && !moved) {
      linkMovePending.fetch_and(~pairBits);
      PropagateLinkedMove(device, false, 0, partner, true);
      linking_.ClearMoved();
      if (partner != nullptr) partner->linking_.ClearMoved();
    }
    return false;
  }
  if (moved) PropagateLinkedMove(device, false, 0, nullptr, false);
  return false;
}

}  // namespace quaverton

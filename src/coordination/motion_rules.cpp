// The motion rules that run inside every position update, after the device's new position is in:
// linked movement (dragging linked devices along once a device moved by hand comes to rest) and
// diagonal mode (correcting the dependent axis of a device moved by hand).
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

}  // namespace

// `linked`: the update's caller found linking on (one read); the rules follow that decision, so a
// SetLinkXY in between cannot start a propagation on its own. The caller holds this unit's line
// and never waits for the registry mutex while it does: the rules that reach into the partner
// take the registry mutex only if it is free now (a MATLAB command that holds it is the only
// other user), and otherwise wait for a later poll. \return true when the update ends here (a
// linked unit that is not the master of its pair).
bool ControllerUnit::RunMotionRules(std::int32_t device, const ReadingNews& news, bool linked) {
  const bool second = linking_.Paired() && !linking_.DualMaster();
  if (news.moved) {
    linking_.Seen();
    linking_.MarkMoved(device);
  } else if (second && linking_.Moved()) {
    linking_.HandOver();
  }
  // The device came to rest where a command sent it: linked displacements count from here, so
  // the followers stay where they are.
  if (news.settled && linked) linking_.SetCaptureDue(true);
  if (!linked) {
    if (news.moved) CorrectOntoLine();
    return false;
  }
  const bool moved = news.moved;
  bool ended = false;
  // Free means free: a command of this thread that holds the registry mutex (a calibration goto
  // runs updates) is not to be interleaved with a propagation.
  if (RegistryMutex().TryWaitIfFree()) {
    ended = RunLinkedRules(device, moved);
    RegistryMutex().Release();
  } else {
    // Not now: a selection change is taken into the references by the next poll that can, and a
    // pending movement stays pending. The selection is followed at once all the same.
    if (device != devices_.Active()) linking_.SetCaptureDue(true);
    if (!linking_.DualMaster()) {
      devices_.SetActive(device);
      ended = true;
    }
  }
  return ended;
}

void ControllerUnit::ForgetHandMoves() {
  linking_.ClearMoved();
  linking_.ForgetPending();
}

bool ControllerUnit::RunLinkedRules(std::int32_t device, bool moved) {
  ControllerUnit* partner = Partner();  // stable while the registry mutex is held
  // The controller's selection changed: displacements count from here.
  if (device != devices_.Active() || CaptureDueWith(partner)) {
    // Both units' references or neither: a partner whose line is busy leaves it due.
    CaptureWithPartner(partner);
  }
  // The second unit of a pair does not pass its own motion on: its master does that, through
  // the pending bit it set for the master too. It does follow the controller's selection, so
  // that a command on it goes to the device the controller will move.
  if (!linking_.DualMaster()) {
    devices_.SetActive(device);
    return true;
  }
  // Once at rest: a device still moving by hand is passed on by the first poll after it stops.
  if (linking_.Due() && !moved) {
    linking_.Take();
    if (PassOnHandMove(device, partner) != kResultOk) {
      // The partner's line stayed busy: the movement waits for a later poll.
      linking_.Keep();
      return false;
    }
    linking_.ClearMoved();
    if (partner != nullptr) partner->HandMovePassedOn(RegistryHeldBy(*this));
  }
  return false;
}

// A hand move on this unit is led by the device that was moved here (the active one). One made
// on the linked second unit of the pair, with none here, is led by the device moved there: the
// members of both units follow it, as they follow a member of this unit. Under the registry
// mutex, with this unit's line; the partner's line is taken for it.
std::int32_t ControllerUnit::PassOnHandMove(std::int32_t device, ControllerUnit* partner) {
  const std::int32_t there = partner != nullptr && partner != this && !linking_.Moved()
                                 ? partner->linking().LastMoved()
                                 : -1;
  const Device* moved = partner != nullptr ? partner->DeviceAt(there) : nullptr;
  if (moved == nullptr || !partner->linking().Active() || !moved->link.Member()) {
    MoveOrder order;
    order.leader = device;
    order.command = false;
    return PropagateLinkedMove(order, partner, true);
  }
  PartnerHold partnerLine(RegistryHeldBy(*this), partner);
  if (!partnerLine.Held()) return kResultRefused;
  partner->AssertRegistryHeld();
  // The partner reaches back into this unit, whose line this thread holds already.
  MoveOrder order;
  order.leader = there;
  order.command = false;
  order.zRule = linking_.ZFollows() ? 1 : 0;
  partner->PropagateLinkedMove(order, this, true);
  // Its followers here were selected one by one: the device active before is selected again.
  if (devices_.Active() != device) {
    SelectDevice(device);
    devices_.SetActive(device);
    platform::SleepMs(protocol::kSelectSettleMs);
  }
  return kResultOk;
}

}  // namespace quaverton

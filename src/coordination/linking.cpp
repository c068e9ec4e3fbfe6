// Link settings: which devices move as one, whether Z follows too, and the dual partner.

#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

void ControllerUnit::SetPartner(ControllerUnit* partner, std::shared_ptr<PairMarks> marks) {
  linking_.SetPartner(partner, partner != nullptr ? partner->slot : -1, std::move(marks));
}

void ControllerUnit::HandMovePassedOn(RegistryHeld) { linking_.ClearMoved(); }

void ControllerUnit::ReferencesTaken(RegistryHeld) { linking_.SetCaptureDue(false); }

void ControllerUnit::SetDualMaster(bool master) { linking_.SetDualMaster(master); }

// The references of this unit and, under its own line, of its linked partner, taken together:
// the caller holds the registry mutex when there is a partner (the lock order is in
// unit/poller.cpp). A partner whose line stays busy leaves both units' references as they were,
// and the capture due for a later poll; the status says so. \return false then.
bool ControllerUnit::CaptureWithPartner(ControllerUnit* partner) {
  // A partner whose linking is off takes its own afresh when it is linked again.
  if (partner != nullptr && !partner->linking().Active()) partner = nullptr;
  PartnerHold partnerLine(RegistryHeldBy(*this), partner);
  if (!partnerLine.Held()) {
    NoteCallStatus(StatusCode::kPartnerBusy, PortNumber());
    linking_.SetCaptureDue(true);
    return false;
  }
  CaptureLinkReferences();
  linking_.SetCaptureDue(false);
  if (partner != nullptr && partner != this) {
    partner->CaptureLinkReferences();
    partner->ReferencesTaken(RegistryHeldBy(*this));
  }
  return true;
}

bool ControllerUnit::CaptureDueWith(const ControllerUnit* partner) const {
  return linking_.CaptureDue() ||
         (partner != nullptr && partner->linking().Active() && partner->linking().CaptureDue());
}

void ControllerUnit::TakeDueReferences(ControllerUnit* partner) {
  if (CaptureDueWith(partner)) CaptureWithPartner(partner);
}

// MATLAB thread. Members, references and the seen positions are written under this unit's line,
// which its own poller and a partner's propagation hold whenever they read them; the partner's
// references are taken under the partner's line, which needs the registry mutex first.
std::int32_t ControllerUnit::SetLinkXY(std::int32_t mask) {
  RegistryHold registry(*this, linking_.Paired());
  CommHold comm(*this);
  // A partner whose linking is off takes its own references when it is linked again.
  ControllerUnit* partner = Partner();
  if (partner != nullptr && !partner->linking().Active()) partner = nullptr;
  PartnerHold partnerLine(RegistryHeldBy(*this), partner);
  // A partner whose line stayed busy keeps its references; the status says so.
  if (!partnerLine.Held()) {
    NoteCallStatus(StatusCode::kPartnerBusy, PortNumber());
    partner = nullptr;
  }

  const bool active = mask > 0;
  bool anyMember = false;
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    const bool member = (mask & (1 << (d - 1))) != 0;
    DeviceAt(d)->link.SetMember(member);
    anyMember = anyMember || member;
  }
  if (active) {
    // A positive mask without any of the four device bits links every connected device.
    if (!anyMember) {
      for (Device& device : devices_) {
        if (device.Connected()) device.link.SetMember(true);
      }
    }
    CaptureLinkReferences();
    if (partner != nullptr) partner->CaptureLinkReferences();
    // What moved before is in the references now, not a hand move to pass on: left marked, it
    // would keep its device out of the next linked move (as one not yet passed on), or be passed
    // on by the first poll as a move of whatever device is active.
    linking_.ClearMoved();
    if (partner != nullptr) partner->HandMovePassedOn(RegistryHeldBy(*this));
    // A move on either unit of a pair marks both (see the motion rules): both marks go.
    linking_.ForgetPending();
  }
  for (Device& device : devices_) device.link.See(device.pos.Load());
  // Last: a poller that finds linking on also finds the members and references complete.
  linking_.SetActive(active);
  return kResultOk;
}

// Atomics only (never the partner itself, which the registry mutex guards), so that it may run
// beside any command.
std::int32_t ControllerUnit::GetLinkState(double out[5]) const {
  if (out == nullptr) return kResultRefused;
  std::int32_t members = 0;
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    if (DeviceAt(d)->link.Member()) members |= 1 << (d - 1);
  }
  const std::int32_t partner = linking_.PartnerSlot();
  out[0] = linking_.Active() ? 1.0 : 0.0;
  out[1] = linking_.ZFollows() ? 1.0 : 0.0;
  out[2] = members;
  out[3] = partner > 0 ? partner : 0;
  out[4] = linking_.DualMaster() ? 1.0 : 0.0;
  return kResultOk;
}

// MATLAB thread, no lock: a propagation reads the flag once.
std::int32_t ControllerUnit::SetLinkZ(std::int32_t flag) {
  linking_.SetZ(flag);
  return kResultOk;
}

}  // namespace quaverton

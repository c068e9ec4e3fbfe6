// Link settings: which devices move as one, and whether Z follows too.
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

// MATLAB thread. Members, references and the seen positions are written under this unit's line,
// which its own poller and a partner's propagation hold whenever they read them; the partner's
// references are taken under the partner's line, which needs the registry mutex first.
std::int32_t ControllerUnit::SetLinkXY(std::int32_t mask) {
  ControllerUnit* partner = partnerUnit.load();
  RegistryHold registry(*this, partner != nullptr);
  CommHold comm(*this);
  PartnerHold partnerLine(*this, partner);

  const std::int32_t active = mask > 0 ? 1 : 0;
  bool anyMember = false;
  for (int i = 0; i < kDeviceCount; ++i) {
    const bool member = (mask & (1 << i)) != 0;
    linkMember[i] = member ? 1 : 0;
    anyMember = anyMember || member;
  }
  if (active == 1) {
    // A positive mask without any of the four device bits links every connected device.
    if (!anyMember) {
      for (int i = 0; i < kDeviceCount; ++i) {
        if (deviceConnected[i].load() != 0) linkMember[i] = 1;
      }
    }
    CaptureLinkReferences();
    if (partner != nullptr) partner->CaptureLinkReferences();
    // What moved before is in the references now, not a hand move to pass on: left marked, it
    // would keep its device out of the next linked move (as one not yet passed on), or be passed
    // on by the first poll as a move of whatever device is active.
    lastMovedDevice = -1;
    if (partner != nullptr) partner->lastMovedDevice = -1;
    // A move on either unit of a pair marks both (see the motion rules): both marks go.
    linkMovePending.fetch_and(~(PendingBit(slot) | PendingBit(partnerSlot.load())));
  }
  for (int i = 0; i < kDeviceCount; ++i) {
    linkSeenX[i] = posX[i].load();
    linkSeenY[i] = posY[i].load();
    linkSeenZ[i] = posZ[i].load();
  }
  // Last: a poller that finds linking on also finds the members and references complete.
  linkActive = active;
  return kResultOk;
}

// MATLAB thread, no lock: a propagation reads the flag once.
std::int32_t ControllerUnit::SetLinkZ(std::int32_t flag) {
  linkZ = flag;
  return kResultOk;
}

}  // namespace quaverton

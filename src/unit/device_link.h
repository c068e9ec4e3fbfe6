// A device's part in linked movement: whether it is a member, the references its linked
// displacements are measured from, and where the last linked move saw it.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/vec3.h"

namespace quaverton {

/// Threads: written under the unit's commMutex (by MATLAB's thread, its poller, or a partner's
/// propagation, which holds that mutex through PartnerHold); read under it too, except the
/// member flag, which is read anywhere.
class DeviceLink {
 public:
  bool Member() const { return member_.load(); }
  void SetMember(bool member) { member_.store(member); }

  /// Where the device stood in both frames when the references were last taken.
  Vec3 RefPos() const { return refPos_.Load(); }
  Vec3 RefReal() const { return refReal_.Load(); }
  void Anchor(Vec3 pos, Vec3 real) {
    refPos_.Store(pos);
    refReal_.Store(real);
  }

  /// The device position a linked move last left the device at (its X tells the leader's
  /// direction when a hand move is passed on).
  Vec3 Seen() const { return seen_.Load(); }
  void See(Vec3 pos) { seen_.Store(pos); }

 private:
  std::atomic<bool> member_{false};
  SharedVec3 refPos_;
  SharedVec3 refReal_;
  SharedVec3 seen_;
};

}  // namespace quaverton

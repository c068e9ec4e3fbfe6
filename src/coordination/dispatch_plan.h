// The plan of a linked move: every frame the dispatch will send (the leader's and each
// follower's, on this unit and its partner), in the order it sends them, with the safe box's
// verdict on every target before anything is written. A pure function of the devices' settings
// and places; the dispatch (coordination/move_dispatch.cpp) commits it frame by frame.
#pragma once

#include <cstdint>

#include "motion/move_plan.h"
#include "unit/call_status.h"
#include "unit/device.h"
#include "unit/movement.h"
#include "unit/result_codes.h"
#include "unit/vec3.h"

namespace quaverton {

/// One unit's part, as the dispatch found it under its line.
struct LinkedUnit {
  const Device* devices = nullptr;  // its four devices, 1 to 4 at [0] to [3]
  bool linking = false;             // its own linking is on
  bool carries = false;             // its line can carry a move now (open, written, answering)
  bool lineDown = false;            // when it cannot: the line is down (else: not answering)
  std::int32_t lastMoved = -1;      // the device moved by hand there, not passed on yet
};

/// One follower's frame, or why it stays where it is.
struct FollowerPlan {
  int unit = 0;                  // 0 the leader's unit, 1 the partner
  std::int32_t device = 0;
  bool send = false;
  StatusCode why = StatusCode::kOk;  // why it stays (its line, its line's range, travel range)
  Vec3 real;                     // its real target: its offset from the leader kept
  TargetPlan target;             // its device target, on its diagonal line where it has one
};

struct DispatchPlan {
  bool go = true;              // false: a target lies outside its safe box, and nobody moves
  int refusedUnit = 0;         // which one (when not go)
  std::int32_t refusedDevice = 0;
  TravelLimits::Verdict refusedBox;
  Vec3 refusedAt;
  bool leaderFirst = false;    // the leader's own frame goes before the followers'
  TargetPlan leader;           // the leader's frame (a command's)
  Vec3 leaderReal;             // where the followers' offsets are kept from
  FollowerPlan followers[2 * kDeviceCount];
  int count = 0;               // followers, in the order they are sent
};

/// Whether a device of a unit may follow a linked move: connected, a member, not the one moved by
/// hand there and not on its way where an action sent it (a follower's move would cut it off).
bool MayFollow(const LinkedUnit& unit, std::int32_t device);

/// The plan of `order` with the leader on `self` and, when given, the pair's other unit
/// `partner` (which takes part only while its own linking is on). `zFollows`: this unit's own
/// setting, used when the order leaves Z to it.
DispatchPlan PlanLinkedMove(const MoveOrder& order, const LinkedUnit& self,
                            const LinkedUnit* partner, bool zFollows);

}  // namespace quaverton

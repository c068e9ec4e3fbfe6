#include "coordination/dispatch_plan.h"

#include "unit/geometry.h"

namespace quaverton {

namespace {

const Device& At(const LinkedUnit& unit, std::int32_t device) { return unit.devices[device - 1]; }

// A follower's real target: its offset from the leader (at `leaderReal`, whose reference is
// `leaderRef`) as at the last capture. Z keeps its place unless it follows.
Vec3 FollowerReal(Vec3 leaderReal, Vec3 leaderRef, const Device& device, bool zFollows) {
  const Vec3 moved = device.link.RefReal() + (leaderReal - leaderRef);
  return Vec3{moved.x, moved.y, zFollows ? moved.z : device.real.Load().z};
}

}  // namespace

bool MayFollow(const LinkedUnit& unit, std::int32_t number) {
  if (!IsDeviceNumber(number) || unit.devices == nullptr) return false;
  const Device& device = At(unit, number);
  return device.Connected() && device.link.Member() && unit.lastMoved != number &&
         !device.travel.ToActionPlace();
}

DispatchPlan PlanLinkedMove(const MoveOrder& order, const LinkedUnit& self,
                            const LinkedUnit* partner, bool zFollows) {
  DispatchPlan plan;
  const Device& lead = At(self, order.leader);
  const Vec3 leadPos = order.command ? order.target : lead.pos.Load();
  plan.leaderReal = order.command ? order.real : lead.real.Load();
  // A command towards smaller X, or a hand move that took the leader there, moves the leader
  // first; followers of the leader's handedness share its group, so they move before the others
  // when its X decreases and after them otherwise.
  plan.leaderFirst = order.towardsSmallerX || leadPos.x - lead.link.Seen().x < 0.0;
  const bool firstHanded = plan.leaderFirst == lead.Handed();
  const bool z = order.zRule < 0 ? zFollows : order.zRule != 0;

  if (order.command) {
    plan.leader = PlanTarget(lead, order.target);
    if (!plan.leader.sendable && plan.leader.refusal == StatusCode::kOutsideLimits) {
      plan.go = false;
      plan.refusedDevice = order.leader;
      plan.refusedBox = plan.leader.box;
      plan.refusedAt = plan.leader.sent;
      return plan;
    }
    // The followers move from the leader's whole-microstep target when it goes first.
    if (plan.leaderFirst && order.towardsSmallerX && plan.leader.sendable) {
      plan.leaderReal = RealOf(lead, plan.leader.sent);
    }
  }

  // A unit that is its own partner has its devices once; a partner whose own linking is off
  // takes no part.
  const LinkedUnit* units[2] = {&self, partner != nullptr && partner->devices != self.devices &&
                                               partner->linking
                                           ? partner
                                           : nullptr};
  for (const bool firstGroup : {true, false}) {
    for (int u = 0; u < 2; ++u) {
      if (units[u] == nullptr) continue;
      for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
        if ((u == 0 && d == order.leader) || !MayFollow(*units[u], d)) continue;
        const Device& device = At(*units[u], d);
        if ((device.Handed() == firstHanded) != firstGroup) continue;
        FollowerPlan& f = plan.followers[plan.count++];
        f.unit = u;
        f.device = d;
        f.real = FollowerReal(plan.leaderReal, lead.link.RefReal(), device, z);
        const Vec3 from = device.prevPos.Load();
        f.target = PlanTarget(device, DeviceOfReal(device, f.real), &from);
        if (!units[u]->carries) {
          f.why = units[u]->lineDown ? StatusCode::kLineDown : StatusCode::kOffline;
        } else if (!f.target.sendable) {
          f.why = f.target.refusal;
        }
        f.send = f.why == StatusCode::kOk;
        // All or nothing: a follower that would leave its safe box keeps everybody where they
        // are. (Its line, its diagonal line or the travel range keep only the follower.)
        if (f.target.refusal == StatusCode::kOutsideLimits) {
          plan.go = false;
          plan.refusedUnit = u;
          plan.refusedDevice = d;
          plan.refusedBox = f.target.box;
          plan.refusedAt = f.target.sent;
          return plan;
        }
      }
    }
  }
  return plan;
}

}  // namespace quaverton

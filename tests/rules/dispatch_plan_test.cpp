// The plan of a linked move, with no port at all: who follows (on one unit and across a pair), in
// which order, to which target in its own frame, and the safe box's all-or-nothing verdict.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "coordination/dispatch_plan.h"
#include "unit/geometry.h"

namespace quaverton {
namespace {

constexpr Vec3 kAt{10000.0, 10000.0, 5000.0};

// Two units of four devices each, every device connected, a member, standing at kAt with its
// references taken there.
struct Pair {
  Device devices[2][kDeviceCount];
  LinkedUnit units[2];

  Pair() {
    for (int u = 0; u < 2; ++u) {
      for (Device& d : devices[u]) {
        d.connected.store(1);
        d.stepXY.store(0.0625);
        d.stepZ.store(0.0625);
        d.link.SetMember(true);
        Place(d, kAt);
      }
      units[u].devices = devices[u];
      units[u].linking = true;
      units[u].carries = true;
    }
  }
  Device& At(int unit, std::int32_t device) { return devices[unit][device - 1]; }
  // Where a device stands, in both frames, with its references and last linked place there.
  static void Place(Device& d, Vec3 pos) {
    d.pos.Store(pos);
    d.prevPos.Store(pos);
    d.real.Store(RealOf(d, pos));
    d.link.Anchor(pos, RealOf(d, pos));
    d.link.See(pos);
  }
};

// The frames of a plan as "unit:device X Y Z" in counts, "unit:device stays <why>" for a follower
// not sent its move.
std::vector<std::string> Frames(const DispatchPlan& plan) {
  std::vector<std::string> out;
  for (int k = 0; k < plan.count; ++k) {
    const FollowerPlan& f = plan.followers[k];
    std::string text = std::to_string(f.unit) + ":" + std::to_string(f.device);
    if (!f.send) {
      out.push_back(text + " stays " + std::to_string(static_cast<int>(f.why)));
      continue;
    }
    for (int axis = 0; axis < 3; ++axis) text += " " + std::to_string(f.target.counts[axis]);
    out.push_back(text);
  }
  return out;
}

std::string Stays(int unit, int device, StatusCode why) {
  return std::to_string(unit) + ":" + std::to_string(device) + " stays " +
         std::to_string(static_cast<int>(why));
}

struct DispatchCase {
  const char* name;
  std::function<void(Pair&)> setUp;  // devices 1 and 2 of unit 0 and device 1 of unit 1 follow
                                     // unless it says otherwise
  Vec3 by;                           // the leader's move, device 1 of unit 0
  bool paired;
  bool go;
  std::vector<std::string> frames;   // when go
  std::int32_t refusedDevice;        // when not
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

class PlanLinkedMoveTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(PlanLinkedMoveTest, PlansEveryFrameBeforeAnyIsWritten) {
  const DispatchCase& c = GetParam();
  Pair pair;
  for (int u = 0; u < 2; ++u) {
    for (std::int32_t d = 3; d <= 4; ++d) pair.At(u, d).link.SetMember(false);
  }
  pair.At(1, 2).link.SetMember(false);
  c.setUp(pair);
  MoveOrder order;
  order.leader = 1;
  order.target = kAt + c.by;
  order.real = RealOf(pair.At(0, 1), order.target);
  order.towardsSmallerX = c.by.x < 0.0;
  const DispatchPlan plan =
      PlanLinkedMove(order, pair.units[0], c.paired ? &pair.units[1] : nullptr, false);
  ASSERT_EQ(plan.go, c.go);
  if (!c.go) {
    EXPECT_EQ(plan.refusedDevice, c.refusedDevice);
    return;
  }
  EXPECT_EQ(Frames(plan), c.frames);
  EXPECT_EQ(plan.leaderFirst, c.by.x < 0.0);
  EXPECT_TRUE(plan.leader.sendable);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
void NoChange(Pair&) {}

INSTANTIATE_TEST_SUITE_P(
    Moves, PlanLinkedMoveTest,
    ::testing::Values(
        DispatchCase{"FollowersKeepTheirOffsets", NoChange, {100.0, 0.0, 0.0}, false, true,
                     {"0:2 161600 160000 80000"}, 0},
        DispatchCase{"AcrossThePair", NoChange, {100.0, 50.0, 0.0}, true, true,
                     {"0:2 161600 160800 80000", "1:1 161600 160800 80000"}, 0},
        DispatchCase{"AMirroredFollowerGoesTheOtherWayInItsOwnX",
                     [](Pair& p) {
                       p.At(0, 2).handed.store(true);
                       Pair::Place(p.At(0, 2), kAt);
                     },
                     {100.0, 0.0, 0.0}, false, true, {"0:2 158400 160000 80000"}, 0},
        DispatchCase{"ATurnedFollowerGoesAlongItsOwnY",
                     [](Pair& p) {
                       p.At(0, 2).angle.store(90.0);
                       Pair::Place(p.At(0, 2), kAt);
                     },
                     {100.0, 0.0, 0.0}, false, true, {"0:2 160000 158400 80000"}, 0},
        DispatchCase{"AFollowerInDiagonalModeStaysOnItsLine",
                     [](Pair& p) { p.At(0, 2).diagonal.Set("X-Z", 45.0, kAt); },
                     {100.0, 0.0, 0.0}, false, true, {"0:2 161600 160000 81600"}, 0},
        // Towards smaller X the leader goes first, and the followers of its handedness before
        // the others.
        DispatchCase{"TowardsSmallerXTheLeadersHandednessFirst",
                     [](Pair& p) {
                       p.At(0, 2).handed.store(true);
                       Pair::Place(p.At(0, 2), kAt);
                       p.At(0, 3).link.SetMember(true);
                     },
                     {-100.0, 0.0, 0.0}, false, true,
                     {"0:3 158400 160000 80000", "0:2 161600 160000 80000"}, 0},
        DispatchCase{"APartnerWhoseLinkingIsOffTakesNoPart",
                     [](Pair& p) { p.units[1].linking = false; }, {100.0, 0.0, 0.0}, true, true,
                     {"0:2 161600 160000 80000"}, 0},
        DispatchCase{"FollowersOnALineThatIsDownStay",
                     [](Pair& p) {
                       p.units[1].carries = false;
                       p.units[1].lineDown = true;
                     },
                     {100.0, 0.0, 0.0}, true, true,
                     {"0:2 161600 160000 80000", Stays(1, 1, StatusCode::kLineDown)}, 0},
        DispatchCase{"AHandMovedDeviceAndOneOnItsWayHomeDoNotFollow",
                     [](Pair& p) {
                       p.units[0].lastMoved = 2;
                       p.At(1, 1).travel.Action(kAt, 0.0);
                     },
                     {100.0, 0.0, 0.0}, true, true, {}, 0},
        // Stopping after an interrupt is no action: where it stopped is where it follows from.
        DispatchCase{"ADeviceStoppingAfterAnInterruptFollows",
                     [](Pair& p) {
                       p.At(0, 2).travel.Commanded(kAt, kAt, 0.0);
                       p.At(0, 2).travel.Interrupted(0.1);
                     },
                     {100.0, 0.0, 0.0}, false, true, {"0:2 161600 160000 80000"}, 0},
        DispatchCase{"ALineLeavingTheTravelRangeKeepsOnlyThatFollower",
                     [](Pair& p) { p.At(0, 2).diagonal.Set("X-Z", -89.0, kAt); },
                     {100.0, 0.0, 0.0}, true, true,
                     {Stays(0, 2, StatusCode::kOffTheLine), "1:1 161600 160000 80000"}, 0},
        DispatchCase{"ABoxThatRefusesOneTargetMovesNobody",
                     [](Pair& p) {
                       const double box[6] = {kNan, 10050.0, kNan, kNan, kNan, kNan};
                       p.At(1, 1).limits.Set(box);
                     },
                     {100.0, 0.0, 0.0}, true, false, {}, 1},
        DispatchCase{"TheLeadersOwnBoxToo",
                     [](Pair& p) {
                       const double box[6] = {kNan, 10050.0, kNan, kNan, kNan, kNan};
                       p.At(0, 1).limits.Set(box);
                     },
                     {100.0, 0.0, 0.0}, true, false, {}, 1}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
      return std::string(info.param.name);
    });

// A hand move passed on: the leader stays where the hand left it and its followers take the same
// displacement from their references; Z follows only when the order says so.
TEST(PlanLinkedMoveTest, AHandMovePassedOnCarriesTheFollowersAlong) {
  Pair pair;
  Device& lead = pair.At(0, 1);
  const Vec3 moved = kAt + Vec3{200.0, 0.0, 100.0};
  lead.pos.Store(moved);
  lead.real.Store(RealOf(lead, moved));
  MoveOrder order;
  order.leader = 1;
  order.command = false;
  for (const int zRule : {0, 1}) {
    order.zRule = zRule;
    const DispatchPlan plan = PlanLinkedMove(order, pair.units[0], nullptr, false);
    ASSERT_TRUE(plan.go);
    ASSERT_EQ(plan.count, 3);  // devices 2, 3 and 4
    EXPECT_EQ(plan.followers[0].target.sent,
              (Vec3{10200.0, 10000.0, zRule != 0 ? 5100.0 : 5000.0}));
    EXPECT_FALSE(plan.leader.sendable);  // nothing for the leader
  }
}

}  // namespace
}  // namespace quaverton

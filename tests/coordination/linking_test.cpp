// Linked movement on one unit against the simulated controller: members, the order in which
// followers and leader move, Z, the settle after each select, hand moves and refused leaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

struct MaskCase {
  const char* name;
  std::int32_t mask;
  std::int32_t active;
  std::int32_t members[4];
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class LinkMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LinkMaskTest, MaskSetsMembersAndSwitchesLinking) {
  const MaskCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetLinkXY(c.mask), 0);
  EXPECT_TRUE(rig.Commands(0).empty());
  EXPECT_EQ(unit->linking().Active(), c.active != 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(unit->DeviceAt(i + 1)->link.Member(), c.members[i] != 0) << "device " << i + 1;
    EXPECT_EQ(unit->DeviceAt(i + 1)->link.Seen().x, unit->DeviceAt(i + 1)->pos.Load().x);
  }
  if (c.active == 1) {
    EXPECT_EQ(unit->DeviceAt(1)->link.RefPos().x, 10000.0);  // captured where device 1 stands
    EXPECT_EQ(unit->DeviceAt(1)->link.RefReal().x, 10000.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, LinkMaskTest,
    ::testing::Values(MaskCase{"OneAndThree", 5, 1, {1, 0, 1, 0}},
                      MaskCase{"NoDeviceBitsLinksTheConnected", 16, 1, {1, 1, 0, 0}},
                      MaskCase{"Zero", 0, 0, {0, 0, 0, 0}},
                      MaskCase{"NegativeSwitchesOffButSetsMembers", -1, 0, {1, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// Leader 1 and followers 2 and 3; device 3 is mirrored (left-handed). When the leader's X grows,
// the followers of the other handedness go first and the leader last; when it shrinks, the
// leader goes first, then the followers of its own handedness. A mirrored follower moves the
// other way in its own X.
struct OrderCase {
  const char* name;
  double dx;
  std::vector<std::string> commands;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class LinkOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LinkOrderTest, FollowersMoveInHandednessGroupsAroundTheLeader) {
  const OrderCase& c = GetParam();
  Rig rig({Connected({1, 2, 3})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDeviceType(3, -1, 0, 1.0, 1.0), 0);
  ASSERT_EQ(unit->SetLinkXY(7), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0 + c.dx, 10000.0, 5000.0), 0);
  EXPECT_EQ(rig.Commands(0), c.commands);
  EXPECT_EQ(unit->GetCurrentDevice(), 1);
  EXPECT_EQ(rig.sim(0).ActiveDevice(), 1);

  // Each select is followed by at least 200 ms before the next frame.
  const auto frames = rig.sim(0).Frames();
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    if (frames[k].bytes[0] != 'I') continue;
    EXPECT_GE(frames[k + 1].firstByteTime - frames[k].lastByteTime, 0.2) << "after frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, LinkOrderTest,
    ::testing::Values(
        OrderCase{"IncreasingX",
                  100.0,
                  {"I 3", Rig::Move(kAt - k100, kAt, kAtZ), "I 2", Rig::Move(kAt + k100, kAt, kAtZ),
                   "I 1", Rig::Move(kAt + k100, kAt, kAtZ)}},
        OrderCase{"DecreasingX",
                  -100.0,
                  {Rig::Move(kAt - k100, kAt, kAtZ), "I 2", Rig::Move(kAt - k100, kAt, kAtZ), "I 3",
                   Rig::Move(kAt + k100, kAt, kAtZ), "I 1"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

struct ZCase {
  const char* name;
  std::int32_t linkZ;
  std::uint32_t followerZ;
};

void PrintTo(const ZCase& c, std::ostream* os) { *os << c.name; }

class LinkZTest : public ::testing::TestWithParam<ZCase> {};

TEST_P(LinkZTest, FollowerTakesTheLeadersZOnlyWhileZIsLinked) {
  const ZCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkZ(c.linkZ), 0);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5100.0), 0);
  EXPECT_EQ(rig.Commands(0),
            (std::vector<std::string>{"I 2", Rig::Move(kAt + k100, kAt, c.followerZ), "I 1",
                                      Rig::Move(kAt + k100, kAt, kAtZ + k100)}));
}

INSTANTIATE_TEST_SUITE_P(Z, LinkZTest,
                         ::testing::Values(ZCase{"Off", 0, kAtZ}, ZCase{"On", 1, kAtZ + k100}),
                         [](const ::testing::TestParamInfo<ZCase>& info) {
                           return info.param.name;
                         });

// A leader that is not the active device is reached only through a propagation that selects it
// after its followers; a leader whose target is refused moves nobody.
struct ReachCase {
  const char* name;
  std::int32_t leader;
  double x;
  std::int32_t result;
  std::vector<std::string> commands;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class LinkedLeaderTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(LinkedLeaderTest, MoveIsMadeOnlyWhenItReachesTheLeader) {
  const ReachCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->GetCurrentDevice(), 1);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  EXPECT_EQ(unit->SetCurrentPosition(c.leader, c.x, 10000.0, 5000.0), c.result);
  EXPECT_EQ(rig.Commands(0), c.commands);
  if (c.result != 0) {
    double p[3];
    unit->GetCurrentPosition(c.leader, p);
    EXPECT_EQ(p[0], 10000.0);  // the cache still shows where it stands
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leaders, LinkedLeaderTest,
    ::testing::Values(
        ReachCase{"InactiveLeaderAfterItsFollower", 2, 10100.0, 0,
                  {"I 1", Rig::Move(kAt + k100, kAt, kAtZ), "I 2",
                   Rig::Move(kAt + k100, kAt, kAtZ)}},
        // Moving first, it would be sent to the active device instead.
        ReachCase{"InactiveLeaderMovingFirst", 2, 9900.0, -1, {}},
        ReachCase{"TargetPastTheLimit", 1, 25000.04, -1, {}}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

// Diagonal mode with linking: a follower in diagonal mode keeps to its own line, and the leader's
// cache holds what was sent to it, whichever way it moves.
struct DiagonalLinkCase {
  const char* name;
  double dx;
  std::string leaderMove, followerMove;
};

void PrintTo(const DiagonalLinkCase& c, std::ostream* os) { *os << c.name; }

class DiagonalLinkTest : public ::testing::TestWithParam<DiagonalLinkCase> {};

TEST_P(DiagonalLinkTest, FollowerKeepsToItsLineAndTheLeaderToItsTarget) {
  const DiagonalLinkCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);  // device 1, the leader
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);  // device 2, the follower
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0 + c.dx, 10000.0, 5000.0), 0);
  const auto commands = rig.Commands(0);
  EXPECT_NE(std::find(commands.begin(), commands.end(), c.leaderMove), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), c.followerMove), commands.end());
  double p[3];
  unit->GetCurrentPosition(1, p);
  EXPECT_EQ(p[2], 5000.0);  // the leader moves as linked: no correction, none in its cache
}

INSTANTIATE_TEST_SUITE_P(
    Directions, DiagonalLinkTest,
    ::testing::Values(DiagonalLinkCase{"IncreasingX", 100.0, Rig::Move(kAt + k100, kAt, kAtZ),
                                       Rig::Move(kAt + k100, kAt, kAtZ + k100)},
                      DiagonalLinkCase{"DecreasingX", -100.0, Rig::Move(kAt - k100, kAt, kAtZ),
                                       Rig::Move(kAt - k100, kAt, kAtZ - k100)}),
    [](const ::testing::TestParamInfo<DiagonalLinkCase>& info) { return info.param.name; });

TEST(LinkedMovement, HandMoveIsPassedOnOnceTheLeaderIsAtRest) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;  // 1000 µm by hand take a third of a second: several polls
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).ClearRecords();
  rig.sim(0).TurnKnob(1, 16000, 0, 0);
  ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 16000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + 16000, kAt, kAtZ}));
  // Once: the follower is selected and moved, the leader selected again; the leader itself
  // is not moved, it is where the hand left it.
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{
                                 "I 2", Rig::Move(kAt + 16000, kAt, kAtZ), "I 1"}));

  // Not while it moves: the select comes after a poll that already found the leader at its end.
  double firstAtRest = -1.0;
  for (const auto& reply : rig.sim(0).Replies()) {
    if (reply.bytes.size() == 14 && reply.bytes[0] == 1 &&
        reply.bytes[1] + 256u * reply.bytes[2] + 65536u * reply.bytes[3] == kAt + 16000) {
      firstAtRest = reply.firstByteTime;
      break;
    }
  }
  const auto selects = FramesOf(rig.sim(0), 'I');
  ASSERT_FALSE(selects.empty());
  ASSERT_GT(firstAtRest, 0.0);
  EXPECT_GT(selects[0].firstByteTime, firstAtRest);
}

// Device 2 is moved (by hand, as the poller sees any move) while linking is off, then device 1 is
// selected and linking switched on: that move is history, taken into the references. It is not
// passed on when linking starts, and device 2 follows the first linked move.
TEST(LinkedMovement, MotionBeforeLinkingIsNeitherPassedOnNorKeepsAFollowerOut) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).TurnKnob(2, 16000, 0, 0);
  ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 16000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  // The first linked move comes before the poller had a look at the new setting.
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  const std::vector<std::string> linkedMove{"I 2", Rig::Move(kAt + 16000 + k100, kAt, kAtZ), "I 1",
                                            Rig::Move(kAt + k100, kAt, kAtZ)};
  EXPECT_EQ(rig.Commands(0), linkedMove);
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  EXPECT_EQ(rig.Commands(0), linkedMove);  // nothing passed on afterwards
}

}  // namespace
}  // namespace quaverton::testing

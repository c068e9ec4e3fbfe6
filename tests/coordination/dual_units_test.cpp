// Dual units: two controllers paired so that linked devices on both move as one, the pairing
// and its dissolution, and closing one unit of a pair.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

TEST(DualUnits, CommandedMoveOnTheMasterMovesAndSelectsThePartnersMembers) {
  Rig rig({Connected({1, 2}), Connected({1, 2})});
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(b->SetLinkXY(3), 0);
  ASSERT_EQ(a->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  ASSERT_EQ(a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  const std::string moved = Rig::Move(kAt + k100, kAt, kAtZ);
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"I 2", moved, "I 1", moved}));
  // The partner keeps its last follower selected, and knows it.
  EXPECT_EQ(rig.Commands(1), (std::vector<std::string>{"I 1", moved, "I 2", moved}));
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(1).Position(2), (sim::Counts{kAt + k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(1).ActiveDevice(), 2);
  EXPECT_EQ(b->GetCurrentDevice(), 2);

  // So a command on the partner goes to the device the controller moves: device 1 is no longer
  // the active one there, and a move of device 2 reaches device 2.
  ASSERT_EQ(b->SetLinkXY(0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 1));
  rig.sim(1).ClearRecords();
  EXPECT_EQ(b->SetCurrentPosition(1, 9000.0, 10000.0, 5000.0), -1);
  EXPECT_EQ(b->SetCurrentPosition(2, 9000.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(1).Position(2), (sim::Counts{144000, kAt, kAtZ}));
}

TEST(DualUnits, TheSecondUnitsOwnPollsPassNothingOn) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;
  Rig rig({config, config});
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(b->SetLinkXY(3), 0);  // linking on the second unit only
  ASSERT_TRUE(rig.WaitForUpdates(1, 1));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  rig.sim(1).TurnKnob(1, 3200, 0, 0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 8));
  EXPECT_TRUE(rig.Commands(0).empty());
  EXPECT_TRUE(rig.Commands(1).empty());
  EXPECT_EQ(rig.sim(1).Position(2), (sim::Counts{kAt, kAt, kAtZ}));
}

// A hand move on the second unit of a pair is passed on by the master's poll; the hand-moved
// device itself is not pulled back.
// The moved device leads, as a hand-moved member of the master does: the members of both units
// follow it (none is sent back where it was), and each unit ends with its device selected again.
TEST(DualUnits, HandMoveOnTheSecondUnitIsLedByTheDeviceMovedThere) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;
  Rig rig({config, config});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  rig.sim(1).TurnKnob(1, 3200, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (rig.Commands(0).size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string along = Rig::Move(kAt + 3200, kAt, kAtZ);
  EXPECT_EQ(rig.Commands(1), (std::vector<std::string>{"I 2", along, "I 1"}));
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"I 1", along, "I 2", along, "I 1"}));
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt + 3200, kAt, kAtZ}));

  // The next linked move keeps the offsets as they stand now: nothing is pulled back.
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  ASSERT_EQ(rig.unit(0)->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  const std::string next = Rig::Move(176000, kAt, kAtZ);
  EXPECT_EQ(rig.Commands(1), (std::vector<std::string>{"I 1", next, "I 2", next}));
}

// A hand move on the master while it is not linked marks both units of the pair. Linking the
// master takes it into the references; when the second unit later passes moves on itself (its
// side of the pairing ended), the old mark must not start a move on it.
TEST(DualUnits, MotionBeforeLinkingIsNotPassedOnByEitherUnitLater) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;
  Rig rig({config, config});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  rig.sim(0).TurnKnob(1, 1600, 0, 0);
  ASSERT_TRUE(rig.WaitForX(0, 1, kAt + 1600));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(1), 0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 4));
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  EXPECT_TRUE(rig.Commands(1).empty()) << rig.Commands(1).size() << " frames on the second unit";
  EXPECT_TRUE(rig.Commands(0).empty()) << rig.Commands(0).size() << " frames on the master";
}

// Two linked units that are not paired keep their hand moves apart: each passes its own on to
// its own members, and the other sends nothing.
TEST(LinkedUnits, UnpairedUnitsPassOnlyTheirOwnHandMovesOn) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 3000.0;
  Rig rig({config, config});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  rig.sim(0).TurnKnob(1, 3200, 0, 0);
  ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 3200));
  ASSERT_TRUE(rig.WaitForUpdates(1, 4));
  EXPECT_EQ(rig.Commands(0),
            (std::vector<std::string>{"I 2", Rig::Move(kAt + 3200, kAt, kAtZ), "I 1"}));
  EXPECT_TRUE(rig.Commands(1).empty());
}

// The pairing as the registry leaves it after each call, in order: A's and B's partner (0 none,
// 1 A, 2 B) and master flags.
struct PairingStep {
  int first, second;  // controllers 0 and 1 as handles; -1 for handle 0, 9 for a closed handle
  std::int32_t result;
  int partnerA, partnerB;
  std::uint8_t masterA, masterB;
};

TEST(DualUnits, PairingAndOneSidedDissolution) {
  Rig rig({Connected({1, 2}), Connected({1, 2})});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  const std::vector<PairingStep> steps = {
      {0, 1, 0, 2, 1, 1, 0},    // A and B: A the master
      {0, -1, 0, 0, 1, 1, 0},   // A's side only: B still names A and stays second
      {-1, 1, 0, 0, 0, 1, 1},   // then B's side
      {0, 9, -1, 0, 0, 1, 1},   // a closed handle: nothing changes
      {-1, 9, -1, 0, 0, 1, 1},
      {0, 0, 0, 1, 0, 0, 1},    // the same unit twice: its own partner, not a master
      {-1, -1, 0, 1, 0, 0, 1},  // no handle at all
  };
  auto handleOf = [&](int k) { return k == -1 ? 0 : k == 9 ? 7 : rig.handle(k); };
  auto partnerOf = [&](int k) {
    const LinkGroup& link = rig.unit(k)->linking();
    return link.PairedWith(nullptr) ? 0 : link.PairedWith(rig.unit(0)) ? 1 : 2;
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const PairingStep& c = steps[s];
    EXPECT_EQ(rig.registry().SetDualUnits(handleOf(c.first), handleOf(c.second)), c.result)
        << "step " << s;
    EXPECT_EQ(partnerOf(0), c.partnerA) << "step " << s;
    EXPECT_EQ(partnerOf(1), c.partnerB) << "step " << s;
    EXPECT_EQ(rig.unit(0)->linking().DualMaster(), c.masterA != 0) << "step " << s;
    EXPECT_EQ(rig.unit(1)->linking().DualMaster(), c.masterB != 0) << "step " << s;
  }
}

TEST(DualUnits, AUnitThatIsItsOwnPartnerMovesItsFollowersWithoutDeadlock) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* a = rig.unit(0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(0)), 0);
  ASSERT_EQ(a->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  // Its devices once each, as without the pairing.
  const std::string moved = Rig::Move(kAt + k100, kAt, kAtZ);
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"I 2", moved, "I 1", moved}));
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));  // its poller still runs
}

// Closing a unit leaves no reference to it: its partner, or a unit that still names it after
// dissolving only its own side, forgets it and is a master again.
struct CloseCase {
  const char* name;
  bool dissolveFirstSide;  // SetDualUnits(first, 0) before the close
  int closed;              // controller closed
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosePairTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ClosePairTest, TheOtherUnitForgetsTheClosedOne) {
  const CloseCase& c = GetParam();
  Rig rig({Connected({1, 2}), Connected({1, 2})});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  if (c.dissolveFirstSide) {
    ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), 0), 0);
  }
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  const int other = 1 - c.closed;
  ASSERT_EQ(rig.registry().CloseUnit(rig.handle(c.closed)), 0);
  EXPECT_TRUE(rig.unit(other)->linking().PairedWith(nullptr));
  EXPECT_TRUE(rig.unit(other)->linking().DualMaster());
  // The other unit goes on alone: a linked move of its own devices only.
  rig.sim(other).ClearRecords();
  ASSERT_EQ(rig.unit(other)->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  const std::string moved = Rig::Move(kAt + k100, kAt, kAtZ);
  EXPECT_EQ(rig.Commands(other), (std::vector<std::string>{"I 2", moved, "I 1", moved}));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ClosePairTest,
    ::testing::Values(CloseCase{"Second", false, 1}, CloseCase{"Master", false, 0},
                      CloseCase{"OneSidedReference", true, 0}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing

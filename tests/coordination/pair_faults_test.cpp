// Two paired units under faults and settings: a second unit with its linking off, a line pulled
// mid move, a partner whose line stays busy, a pending hand move when the pairing ends, and a
// move on a line that is down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rig_.unit(0), nullptr);
    ASSERT_NE(rig_.unit(1), nullptr);
    ASSERT_EQ(rig_.registry().SetDualUnits(rig_.handle(0), rig_.handle(1)), 0);
    ASSERT_EQ(rig_.unit(1)->SetLinkXY(3), 0);
    ASSERT_EQ(rig_.unit(0)->SetLinkXY(3), 0);
    ASSERT_TRUE(rig_.WaitForUpdates(0, 1));
  }
  void Clear() {
    rig_.sim(0).ClearRecords();
    rig_.sim(1).ClearRecords();
  }
  Rig rig_{{Connected({1, 2}), Connected({1, 2})}};
};

// The second unit's own switch counts: with its linking off, none of its devices follow the
// master, even after a calibration point made them all members.
TEST_F(PairTest, SecondUnitWithLinkingOffDoesNotFollow) {
  ASSERT_EQ(rig_.unit(1)->SetLinkXY(0), 0);
  ASSERT_EQ(rig_.unit(1)->CalibrateSet(1), 0);
  Clear();
  ASSERT_EQ(rig_.unit(0)->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  EXPECT_TRUE(MovesOf(rig_.Commands(1)).empty());
  EXPECT_EQ(MovesOf(rig_.Commands(0)).size(), 2u);
}

// The second unit's cable pulled during a linked move and plugged in again: nothing from before
// the fault is passed on, and no device moves without a command.
TEST_F(PairTest, LineBackAfterAFaultPassesNothingOn) {
  rig_.sim(1).DropLine();
  ResetCallStatus();
  ASSERT_EQ(rig_.unit(0)->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kFollowerRefused);
  rig_.sim(1).RestoreLine();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rig_.unit(1)->Online() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(rig_.unit(1)->Online(), 1);
  Clear();
  ASSERT_TRUE(rig_.WaitForUpdates(1, 6));
  ASSERT_TRUE(rig_.WaitForUpdates(0, 6));
  EXPECT_TRUE(MovesOf(rig_.Commands(0)).empty());
  EXPECT_TRUE(MovesOf(rig_.Commands(1)).empty());
  EXPECT_EQ(rig_.sim(1).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
}

// A long command on the partner (a home holds its line until the move ends: here about 5 s)
// while the partner's linking is off: the partner takes no part, so the master's linked move
// does not wait for it at all.
TEST(PairLines, LongCommandOnAnUnlinkedPartnerDoesNotStallTheMaster) {
  sim::SimConfig slow = Connected({1, 2});
  slow.speedUmPerS = 2000.0;
  Rig rig({Connected({1, 2}), slow});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  std::thread home([&] { rig.unit(1)->CommandHome(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(rig.sim(1).Moving(1));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = rig.unit(0)->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  home.join();
  EXPECT_EQ(result, 0);
  EXPECT_LT(seconds, 2.5);  // its own two moves with their settles: about 1.3 s
  EXPECT_EQ(MovesOf(rig.Commands(0)).size(), 2u);
  EXPECT_TRUE(MovesOf(rig.Commands(1)).empty());
}

// A hand move of the second unit waits, pending, to be passed on by the master. Once the pairing
// ends (or the master closes) it must not be passed on by either unit.
TEST_F(PairTest, PendingHandMoveEndsWithThePairing) {
  struct Case {
    const char* name;
    bool closeMaster;
  };
  rig_.unit(1)->SetCurrentDevice(1);
  for (const Case c : {Case{"pairing ended", false}, Case{"master closed", true}}) {
    SCOPED_TRACE(c.name);
    // Both pollers stay off the line while the knob turns and the pairing ends.
    ASSERT_TRUE(rig_.unit(0)->PausePoller());
    ASSERT_TRUE(rig_.unit(1)->PausePoller());
    rig_.sim(1).TurnKnob(1, 1600, 0, 0);
    rig_.unit(1)->ResumePoller();
    ASSERT_TRUE(rig_.WaitForUpdates(1, 1));  // seen moving: pending for the master
    ASSERT_TRUE(rig_.unit(1)->PausePoller());
    if (c.closeMaster) {
      rig_.unit(0)->ResumePoller();
      ASSERT_EQ(rig_.registry().CloseUnit(rig_.handle(0)), 0);
    } else {
      ASSERT_EQ(rig_.registry().SetDualUnits(rig_.handle(0), 0), 0);
      ASSERT_EQ(rig_.registry().SetDualUnits(rig_.handle(1), 0), 0);
      rig_.unit(0)->ResumePoller();
    }
    rig_.unit(1)->ResumePoller();
    Clear();
    ASSERT_TRUE(rig_.WaitForUpdates(1, 5));
    if (!c.closeMaster) {
      ASSERT_TRUE(rig_.WaitForUpdates(0, 5));
    }
    EXPECT_TRUE(MovesOf(rig_.Commands(0)).empty());
    EXPECT_TRUE(MovesOf(rig_.Commands(1)).empty());
    if (!c.closeMaster) {
      // Pair them again for the next case.
      ASSERT_EQ(rig_.registry().SetDualUnits(rig_.handle(0), rig_.handle(1)), 0);
      ASSERT_EQ(rig_.unit(0)->SetLinkXY(3), 0);
    }
  }
}

// An interrupt on a healthy unit answers within its own transaction, whatever another linked
// unit does: a silent controller's poller waits out its replies without the registry mutex.
TEST(LinkedUnits, InterruptBesideASilentLinkedUnitAnswersWithinItsOwnBound) {
  Rig rig({Connected({1, 2}), Connected({1, 2})});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  sim::Faults faults;
  faults.silent = true;
  rig.sim(1).SetFaults(faults);
  for (int k = 0; k < 4; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // inside a silent cycle
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.unit(0)->CommandInterrupt(), 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The pause handshake (at most a cycle of the healthy unit) and the 2 s reply limit.
    EXPECT_LT(seconds, 2.5) << "interrupt " << k;
  }
}

// A move on a pulled line is not made: -1, the line is down, the cache as it was.
TEST(LineDown, MoveOnAPulledLineAnswersMinusOne) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  double before[3];
  unit->GetCurrentPosition(1, before);
  rig.sim(0).DropLine();
  ResetCallStatus();
  EXPECT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), -1);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kLineDown);
  double after[3];
  unit->GetCurrentPosition(1, after);
  EXPECT_EQ(std::vector<double>(after, after + 3), std::vector<double>(before, before + 3));
}

// A move that goes out while the controller does not answer keeps its answer, and says so.
TEST(LineDown, MoveToASilentControllerSaysItIsOffline) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  sim::Faults faults;
  faults.silent = true;
  rig.sim(0).SetFaults(faults);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (unit->Online() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(unit->Online(), 0);
  ResetCallStatus();
  EXPECT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOffline);
}

}  // namespace
}  // namespace quaverton::testing

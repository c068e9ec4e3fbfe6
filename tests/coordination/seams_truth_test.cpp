// The seams between the poller, the motion rules and a second unit: a busy or silent partner
// holds nobody up for longer than its wait, a hand move is passed on once and only while the
// controller answered throughout, a diagonal line is kept in the device's own frame, and a move
// that cannot be passed on now is passed on by a later poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/mutex_holder.h"
#include "support/unit_access.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
constexpr double kPartnerWaitS = ControllerUnit::kPartnerWaitMs / 1000.0;

using Clock = std::chrono::steady_clock;

void Sleep(int ms) { SleepMs(ms); }

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool WaitOnline(ControllerUnit& unit, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (unit.Online() != 1) {
    if (Clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

// A pair A (master) and B, device 1 of each linked.
struct Pair {
  explicit Pair(Rig& rig) : a(rig.unit(0)), b(rig.unit(1)) {
    ok = a != nullptr && b != nullptr &&
         rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)) == 0 && b->SetLinkXY(1) == 0 &&
         a->SetLinkXY(1) == 0;
  }
  ControllerUnit* a;
  ControllerUnit* b;
  bool ok = false;
};

// B homes for some 9 s and holds its line all that time; a linked move on A does not wait for it
// beyond the partner wait: it answers partnerBusy and moves nobody.
TEST(PartnerWait, ALinkedMoveBesideAPartnersHomeAnswersPartnerBusy) {
  Rig rig({Connected({1}), Slow({1}, 1100.0)});
  Pair pair(rig);
  ASSERT_TRUE(pair.ok);
  rig.sim(1).ClearRecords();
  std::thread home([&pair] { pair.b->CommandHome(); });
  const auto began = Clock::now();
  while (FramesOf(rig.sim(1), 'H').empty() && SecondsSince(began) < 3.0) Sleep(2);
  ASSERT_FALSE(FramesOf(rig.sim(1), 'H').empty());
  Sleep(100);
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  const auto start = Clock::now();
  EXPECT_EQ(pair.a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), -1);
  const double took = SecondsSince(start);
  const StatusCode code = CurrentCallStatus().code;
  const bool homing = rig.sim(1).Moving(1);
  home.join();
  RecordProperty("linked_move_answer_ms", std::to_string(took * 1000.0));
  EXPECT_TRUE(homing) << "the home ended before the answer";
  EXPECT_EQ(code, StatusCode::kPartnerBusy);
  EXPECT_GT(took, kPartnerWaitS - 0.1);
  EXPECT_LT(took, kPartnerWaitS + 1.0);
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
}

// B's controller falls silent while its poller waits for a reply: closing B ends that wait.
TEST(PartnerWait, CloseOfAPairedUnitWhoseControllerFellSilentReturnsAtOnce) {
  Rig rig({Connected({1}), Connected({1})});
  Pair pair(rig);
  ASSERT_TRUE(pair.ok);
  sim::Faults silent;
  silent.silent = true;
  rig.sim(1).SetFaults(silent);
  rig.sim(1).ClearRecords();
  ASSERT_GE(rig.sim(1).WaitForFrames(1, 2000), 1u);
  Sleep(300);  // inside the 2 s wait
  const auto start = Clock::now();
  EXPECT_EQ(rig.registry().CloseUnit(rig.handle(1)), 0);
  const double took = SecondsSince(start);
  RecordProperty("close_ms", std::to_string(took * 1000.0));
  // One empty read (50 ms) and the pause after the transaction (60 ms).
  EXPECT_LT(took, 0.300);
}

// A hand move seen while the knob turns, then the controller falls silent until after the knob
// stopped, then answers again: nothing from before the fault is passed on. Likewise a cable
// pulled and plugged in again while a commanded move is under way: the rest of the move is not a
// hand move.
TEST(ControllerBack, PassesNothingOn) {
  struct Case {
    const char* name;
    bool commanded;
  };
  for (const Case c : {Case{"hand move, then silence", false},
                       Case{"reconnect during a commanded move", true}}) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config = Slow({1, 2}, 500.0);
    config.ackAtEnd = false;
    Rig rig({config});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetLinkXY(3), 0);
    sim::Counts expected2{kAt, kAt, kAtZ};
    if (c.commanded) {
      // 2000 µm: 4 s of travel for both.
      ASSERT_EQ(unit->SetCurrentPosition(1, 12000.0, 10000.0, 5000.0), 0);
      expected2 = sim::Counts{kAt + 20 * k100, kAt, kAtZ};
      rig.sim(0).ClearRecords();
      ASSERT_TRUE(rig.WaitForUpdates(0, 2));
      ASSERT_TRUE(rig.sim(0).Moving(1));
      rig.sim(0).DropLine();
      Sleep(500);
      rig.sim(0).RestoreLine();
    } else {
      rig.sim(0).ClearRecords();
      rig.sim(0).TurnKnob(1, 20 * k100, 0, 0);
      ASSERT_TRUE(rig.WaitForUpdates(0, 3));
      ASSERT_TRUE(rig.sim(0).Moving(1));
      sim::Faults silent;
      silent.silent = true;
      rig.sim(0).SetFaults(silent);
      ASSERT_TRUE(WaitAtRest(rig, 0, 10000));
      Sleep(300);
      rig.sim(0).SetFaults(sim::Faults{});
    }
    ASSERT_TRUE(WaitOnline(*unit, 10000));
    ASSERT_TRUE(WaitAtRest(rig, 0, 10000));
    ASSERT_TRUE(rig.WaitForUpdates(0, 8));
    EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
    EXPECT_EQ(rig.sim(0).Position(2), expected2);
  }
}

// A device that linking no longer reaches (its references were taken while it was linked, at
// 0 degrees), then turned 30 degrees and moved by hand: a real target is turned into device
// counts from where the device stands now, not from the old references.
TEST(RealTarget, OfANonMemberAfterAHandMoveStartsWhereItStands) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(1), 0);
  ASSERT_EQ(unit->SetLinkXY(0), 0);
  ASSERT_EQ(unit->SetDeviceAngle(1, 30.0), 0);
  rig.sim(0).TurnKnob(1, 3 * k100, k100, 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  double pos[3], real[3];
  ASSERT_EQ(unit->GetCurrentPosition(1, pos), 0);
  ASSERT_EQ(unit->GetRealPosition(1, real), 0);
  ASSERT_EQ(pos[0], 10300.0);

  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetRealPosition(1, real[0] + 100.0, real[1], real[2]), 0);
  // 100 µm along the real X is (86.6, -50) µm in the device's frame.
  const double pi = 3.141592653589793;
  const auto x = static_cast<std::uint32_t>(
      std::lround((pos[0] + 100.0 * std::cos(30.0 * pi / 180.0)) / 0.0625));
  const auto y = static_cast<std::uint32_t>(
      std::lround((pos[1] - 100.0 * std::sin(30.0 * pi / 180.0)) / 0.0625));
  EXPECT_EQ(MovesOf(rig.Commands(0)), (std::vector<std::string>{Rig::Move(x, y, kAtZ)}));
}

// X-Z along the X axis through Z = 0: a hand move of X and Z puts Z back on the line, exactly at
// the controller's zero, and that correction is sent.
TEST(DiagonalLine, ACorrectionOntoZeroIsSent) {
  sim::SimConfig config = Connected({1});
  config.position[0] = sim::Counts{kAt, kAt, 0};
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 0.0), 0);
  rig.sim(0).ClearRecords();
  rig.sim(0).TurnKnob(1, k100, 0, k100 / 2);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  const auto moves = MovesOf(rig.Commands(0));
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().substr(moves.back().rfind(' ')), " 0");
  EXPECT_EQ(rig.sim(0).Position(1).z, 0u);
}

// Diagonal mode keeps the line through the device's own position, in its own frame, whatever
// the device's angle or handedness: a hand move of X by 100 µm at 45 degrees moves Z by 100 µm.
TEST(DiagonalLine, OnATurnedOrMirroredDeviceKeepsItsDeviceFrameLine) {
  struct Case {
    const char* name;
    double angle;
    bool mirrored;
  };
  for (const Case c : {Case{"turned 30 degrees", 30.0, false}, Case{"mirrored", 0.0, true}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Connected({1})});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    if (c.mirrored) {
      ASSERT_EQ(unit->SetDeviceType(1, -1, 0, 1.0, 1.0), 0);
    }
    if (c.angle != 0.0) {
      ASSERT_EQ(unit->SetDeviceAngle(1, c.angle), 0);
    }
    ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
    rig.sim(0).TurnKnob(1, k100, 0, 0);
    ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
    ASSERT_TRUE(rig.WaitForUpdates(0, 4));
    ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
    EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ + k100}));
  }
}

// B's line held (by a test thread) past the partner wait while A passes a hand move on: the
// move waits, and a later poll passes it on once B's line is free.
TEST(PassOn, APartnerLineHeldPastTheWaitIsPassedOnLater) {
  Rig rig({Connected({1}), Connected({1})});
  Pair pair(rig);
  ASSERT_TRUE(pair.ok);
  {
    MutexHolder hold(pair.b->CommMutex());
    rig.sim(0).TurnKnob(1, k100, 0, 0);
    Sleep(static_cast<int>(ControllerUnit::kPartnerWaitMs) + 1500);
    EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  while (rig.sim(1).Position(1).x == kAt && Clock::now() < deadline) Sleep(20);
  ASSERT_TRUE(WaitAtRest(rig, 1, 5000));
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ}));
}

// Device 2 is being turned by hand (seen, not yet passed on) when device 1 is commanded: device 2
// is no follower of that move; nothing selects or moves it.
TEST(PassOn, AHandMovedDeviceIsNoFollowerOfACommandedMove) {
  Rig rig({Slow({1, 2}, 500.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).TurnKnob(2, 20 * k100, 0, 0);  // 4 s
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  ASSERT_TRUE(rig.sim(0).Moving(2));
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  rig.sim(0).ClearRecords();
  EXPECT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  const auto commands = rig.Commands(0);
  EXPECT_TRUE(rig.sim(0).Moving(2));
  EXPECT_EQ(commands, (std::vector<std::string>{Rig::Move(kAt + k100, kAt, kAtZ)}));
}

// The controller's selection changes (from device 2, as the unit has it, to device 1, which was
// moved meanwhile): displacements count from there. With the registry mutex free the poll takes
// the references at once; with it busy (a command reaching into another unit) a later poll takes
// them. Either way the next linked move keeps the offsets the devices have now.
TEST(Selection, ChangedWhileTheRegistryIsBusyKeepsTheOffsets) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "registry mutex busy" : "registry mutex free");
    Rig rig({Connected({1, 2})});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetLinkXY(3), 0);
    ASSERT_TRUE(unit->PausePoller());
    rig.sim(0).TurnKnob(1, k100, 0, 0);
    ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
    UnitTestAccess::ActiveDevice(*unit).store(2);
    {
      std::unique_ptr<MutexHolder> hold;
      if (busy) hold = std::make_unique<MutexHolder>(unit->RegistryMutex());
      unit->ResumePoller();
      ASSERT_TRUE(rig.WaitForUpdates(0, 4));
    }
    ASSERT_TRUE(rig.WaitForUpdates(0, 4));
    ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
    EXPECT_EQ(unit->GetCurrentDevice(), 1);
    EXPECT_EQ(unit->SetCurrentPosition(1, 10200.0, 10000.0, 5000.0), 0);
    ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
    EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + 2 * k100, kAt, kAtZ}));
    EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + k100, kAt, kAtZ}));
  }
}

}  // namespace
}  // namespace quaverton::testing

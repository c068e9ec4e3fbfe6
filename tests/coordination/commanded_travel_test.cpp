// A device goes only where it was sent: commanded travel is not a hand move, diagonal lines at
// every angle, linked offsets that hold, settings and faults that move nothing. Against devices
// that take time to travel, so that the poller reads them on their way.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

// X-Z at 45 degrees, +3000 µm in X at 500 µm/s: the move outlasts its 2 s acknowledgement wait,
// and the poller reads it on its way. The readings are travel: nothing is corrected on the way,
// and the device ends at the corrected target.
TEST(CommandedTravel, DiagonalMoveIsNotCutShortOnItsWay) {
  Rig rig({Slow({1}, 500.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  const std::string target = Rig::Move(kAt + 30 * k100, kAt, kAtZ + 30 * k100);
  // The corrected target goes out once, and never again.
  EXPECT_EQ(MovesOf(rig.Commands(0)), (std::vector<std::string>{target}));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + 30 * k100, kAt, kAtZ + 30 * k100}));
}

// A linked move whose leader still travels is not a hand move of the leader: another member can
// lead the next move, and nothing is passed on a second time.
TEST(CommandedTravel, AnotherMemberLeadsWhileThePreviousMoveTravels) {
  Rig rig({Slow({1, 2}, 1000.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  // 5 s of travel for each: the follower first, then the leader, each after its 2 s wait.
  ASSERT_EQ(unit->SetCurrentPosition(1, 15000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  ASSERT_TRUE(rig.sim(0).Moving(1));
  EXPECT_EQ(unit->SetCurrentPosition(2, 16000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  EXPECT_EQ(rig.sim(0).Position(1).x, kAt + 60 * k100);
  EXPECT_EQ(rig.sim(0).Position(2).x, kAt + 60 * k100);
}

// A controller that acknowledges a move at once: the poll that reads the leader at its target
// finds no hand move, so the followers get their move once.
TEST(CommandedTravel, LinkedMoveIsPassedOnOnceWhenAcknowledgedAtOnce) {
  sim::SimConfig config = Slow({1, 2}, 2000.0);
  config.ackAtEnd = false;
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 5));
  const std::string moved = Rig::Move(kAt + 10 * k100, kAt, kAtZ);
  EXPECT_EQ(MovesOf(rig.Commands(0)), (std::vector<std::string>{moved, moved}));
}

// Calibration points where the devices stand apart; CalibrateGoto with linking on sends each to
// its own point and leaves them there. The first device's way back is long: the last update of
// the goto reads it still travelling, and no rest of that travel may be passed on later. A device
// that stood at X = 0 counts as stored.
TEST(CommandedTravel, CalibrateGotoLeavesEveryDeviceAtItsOwnPoint) {
  sim::SimConfig config = Slow({1, 2}, 1000.0);
  config.position[1] = {0, 120000, 80000};
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 16000.0, 10000.0, 5000.0), 0);  // 6 s away
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_EQ(unit->SetCurrentPosition(2, 500.0, 7500.0, 5000.0), 0);
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));

  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->CalibrateGoto(1), 0);
  ASSERT_TRUE(rig.sim(0).Moving(1));  // the goto returned with the first device on its way
  ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 5));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{0, 120000, 80000}));
  // Each connected device's own move, once (devices 3 and 4, not connected, send nothing), and
  // the first device selected again; nothing is passed on after.
  const std::string second = Rig::Move(0, 120000, 80000);
  EXPECT_EQ(rig.Commands(0),
            (std::vector<std::string>{Rig::Move(kAt, kAt, kAtZ), "I 2", second, "I 1"}));
}

// Device-frame +100, real-frame +100, device-frame +100 on the leader: the follower ends 300 µm
// along, its Y offset (negative here) kept with its sign.
TEST(LinkedOffsets, HoldAcrossMovesInBothFrames) {
  sim::SimConfig config = Connected({1, 2});
  config.position[1] = {kAt, kAt - 8000, kAtZ};
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  double real[3];
  ASSERT_EQ(unit->GetRealPosition(1, real), 0);
  ASSERT_EQ(unit->SetRealPosition(1, real[0] + 100.0, real[1], real[2]), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10300.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(MovesOf(rig.Commands(0)),
            (std::vector<std::string>{Rig::Move(kAt + 3 * k100, kAt - 8000, kAtZ),
                                      Rig::Move(kAt + 3 * k100, kAt, kAtZ)}));
}

// Focusing by hand (Z alone) while Z is not linked moves no follower.
TEST(HandMoves, ZAloneWithZUnlinkedPassesNothingOn) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).ClearRecords();
  rig.sim(0).TurnKnob(1, 0, 0, 3200);
  ASSERT_TRUE(rig.WaitForUpdates(0, 6));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
}

// A change of step sizes or handedness is no movement: the same counts read in the new units
// neither drag a linked follower along nor step off a diagonal line.
TEST(Settings, NewStepSizesMoveNothing) {
  struct Case {
    const char* name;
    bool diagonal;
  };
  for (const Case c : {Case{"linked leader", false}, Case{"X-Z at 30 degrees", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Connected({1, 2})});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    if (c.diagonal) {
      ASSERT_EQ(unit->SetDiagonalMode("X-Z", 30.0), 0);
    } else {
      ASSERT_EQ(unit->SetLinkXY(3), 0);
    }
    ASSERT_TRUE(rig.WaitForUpdates(0, 1));
    rig.sim(0).ClearRecords();
    ASSERT_EQ(unit->SetDeviceType(1, 0, 1, 1.0, 1.0), 0);  // X and Y: 0.078125 µm a step
    ASSERT_TRUE(rig.WaitForUpdates(0, 4));
    EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  }
}

// A correction that would take the dependent axis below 0 is refused: nothing is sent, the cache
// keeps what it showed, and the status says why.
TEST(DiagonalRange, CorrectionOutsideTheTravelRangeIsRefused) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  double before[3];
  unit->GetCurrentPosition(1, before);
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  EXPECT_EQ(unit->SetCurrentPosition(1, 4000.0, 10000.0, 5000.0), -1);  // Z would be -1000
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOffTheLine);
  double after[3];
  unit->GetCurrentPosition(1, after);
  EXPECT_EQ(std::vector<double>(after, after + 3), std::vector<double>(before, before + 3));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
}

}  // namespace
}  // namespace quaverton::testing

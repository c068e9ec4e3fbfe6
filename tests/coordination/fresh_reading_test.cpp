// A fresh reading of a device that is not active, and the state of a device's travel: what the
// class builds its relative moves and waits on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/measured_position.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

// Device 2 turned by hand while device 1 is active: the poller never reads it, a fresh reading
// does; the controller's selection is back on device 1 after it, and with linking on nothing is
// passed on and the offsets hold.
TEST(FreshReading, FindsAHandMoveOfAnInactiveDeviceAndMovesNothing) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  rig.sim(0).TurnKnob(2, 5 * k100, 0, 0);
  ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 5 * k100));
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  ASSERT_EQ(unit->ReadDevice(2), 0);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOk);
  MeasuredReading reading;
  ASSERT_TRUE(unit->Measured().Latest(2, &reading));
  EXPECT_EQ(reading.device[0], 10500.0);
  double cached[3];
  ASSERT_EQ(unit->GetCurrentPosition(2, cached), 0);
  EXPECT_EQ(cached[0], 10500.0);
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"I 2", "I 1"}));
  EXPECT_EQ(rig.sim(0).ActiveDevice(), 1);
  EXPECT_EQ(unit->GetCurrentDevice(), 1);

  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  // The hand placement is kept: the next linked move carries device 2 from where it stands.
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  EXPECT_EQ(rig.sim(0).Position(2).x, kAt + 5 * k100 + k100);
}

// Refused, with a status and nothing sent, on a controller that does not answer and on a line
// that is down; all -1 for a device the controller does not have.
TEST(FreshReading, IsRefusedWhenNoReadingCanBeTaken) {
  struct Case {
    const char* name;
    bool drop;
    StatusCode status;
  };
  for (const Case c : {Case{"silent", false, StatusCode::kNoReply},
                       Case{"line down", true, StatusCode::kLineDown}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Connected({1, 2})});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    if (c.drop) {
      rig.sim(0).DropLine();
      // The poller's next query finds the port gone.
      ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), -1);
    } else {
      sim::Faults silent;
      silent.silent = true;
      rig.sim(0).SetFaults(silent);
      const auto start = std::chrono::steady_clock::now();
      while (unit->Online() != 0 &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        SleepMs(20);
      }
      ASSERT_EQ(unit->Online(), 0);
    }
    rig.sim(0).ClearRecords();
    ResetCallStatus();
    EXPECT_EQ(unit->ReadDevice(2), -1);
    EXPECT_EQ(CurrentCallStatus().code, c.status);
    EXPECT_TRUE(rig.Commands(0).empty());
  }
  Rig rig({Connected({1})});
  ASSERT_NE(rig.unit(0), nullptr);
  ResetCallStatus();
  EXPECT_EQ(rig.unit(0)->ReadDevice(2), -1);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kNotConnected);
}

// The phases of a device's travel as the module judges its readings: a move read on its way and
// at its target, a move stopped by an interrupt, a centre move that comes to rest.
TEST(TravelState, FollowsTheReadings) {
  Rig rig({Slow({1}, 1000.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  double state[5];
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 0.0);  // nothing sent yet

  ASSERT_EQ(unit->SetCurrentPosition(1, 14000.0, 10000.0, 5000.0), 0);  // 4 s
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(std::vector<double>(state, state + 4),
            (std::vector<double>{1.0, 14000.0, 10000.0, 5000.0}));
  EXPECT_GE(state[4], 1.0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 8000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 2.0);

  // Rest is judged by the readings standing still for the judge's window, not by two alike.
  const auto waitWhileOnItsWay = [&] {
    for (int k = 0; k < 60 && unit->GetTravelState(1, state) == 0 && state[0] == 4.0; ++k) {
      SleepMs(50);
    }
  };
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(unit->CommandInterrupt(), 1);
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  waitWhileOnItsWay();
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 5.0);  // came to rest where the stop left it

  ASSERT_EQ(unit->CommandLetter('N'), 1);  // at most 7.5 s of travel
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 4.0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  waitWhileOnItsWay();
  ASSERT_EQ(unit->GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 5.0);
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{200000, 200000, 200000}));
  EXPECT_EQ(unit->GetTravelState(5, state), -1);
}

}  // namespace
}  // namespace quaverton::testing

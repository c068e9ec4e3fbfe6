// What the unit's actions and moves leave behind on a controller whose devices take time to
// travel: a home as a restarted controller comes back, a safe box across a change of step size,
// a calibration goto whose diagonal correction cannot be made, and travel judged over while the
// device has not yet set off or creeps along below one microstep per poll.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm at the
// standard 0.0625 µm a step; 100 µm is 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
constexpr double kNone = std::nan("");

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One controller opened as a unit, made afresh for each case of a table.
class UnitActionsFaults : public ::testing::Test {
 protected:
  ControllerUnit* Open(const sim::SimConfig& config) {
    rig_.reset();
    rig_ = std::make_unique<Rig>(std::vector<sim::SimConfig>{config});
    return rig_->unit(0);
  }
  Rig& rig() { return *rig_; }
  sim::Simulator& sim() { return rig_->sim(0); }

  // Waits until device `device` of the controller reads `counts` (at most timeoutMs).
  bool WaitAt(int device, sim::Counts counts, int timeoutMs) {
    const auto start = Clock::now();
    while (!(sim().Position(device) == counts)) {
      if (SecondsSince(start) * 1000.0 > timeoutMs) return false;
      SleepMs(10);
    }
    return true;
  }

  // GetTravelState's phase of `device`.
  int Phase(const ControllerUnit& unit, int device) {
    double state[5] = {};
    unit.GetTravelState(device, state);
    return static_cast<int>(state[0]);
  }

  std::unique_ptr<Rig> rig_;
};

// A power cycle while device 2 is selected: the controller comes back with its own device 1
// selected. Both position queries of the poller's cycle go out while it is off (the second one
// 2 s after the first), and it is on again before the second one's wait is over; the home is
// asked for then, so that it gets the line as soon as that cycle gives up, before anything
// identified the controller again. Device 1 has a box that keeps it off the origin; device 2 has
// none. The home must not take device 1 there: it goes to device 2 once that is selected again,
// or it is refused with a reason.
TEST_F(UnitActionsFaults, HomeAsARestartedControllerComesBackLeavesTheBoxedDeviceAlone) {
  ControllerUnit* unit = Open(Slow({1, 2}, 5000.0));  // 2 s from the start to the origin
  ASSERT_NE(unit, nullptr);
  const double dishBottom[6] = {kNone, kNone, kNone, kNone, 1800.0, kNone};
  ASSERT_EQ(unit->SetTravelLimits(1, dishBottom, 6), 0);
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  ASSERT_EQ(sim().ActiveDevice(), 2);

  const double before = sim::Simulator::Now();
  // Off for longer than the first query's wait and the pause after it, shorter than both waits.
  sim().Restart(3000);
  const auto queriesWhileOff = [&] {
    std::size_t n = 0;
    for (const sim::Record& r : FramesOf(sim(), 'C')) n += r.firstByteTime >= before ? 1 : 0;
    return n;
  };
  const auto start = Clock::now();
  while (!sim().PoweredOn() && SecondsSince(start) < 5.0) SleepMs(2);
  ASSERT_TRUE(sim().PoweredOn());
  ASSERT_EQ(queriesWhileOff(), 2u) << "the poller's cycle did not put both queries to it off";
  ASSERT_EQ(sim().ActiveDevice(), 1);

  ResetCallStatus();
  const std::int32_t answer = unit->CommandHome();
  const CallStatus status = CurrentCallStatus();
  ASSERT_TRUE(WaitAtRest(rig(), 0, 10000));

  EXPECT_EQ(sim().Position(1), (sim::Counts{kAt, kAt, kAtZ})) << "device 1 was homed";
  // Every home that went out found device 2 selected: the last select before it named it.
  int selected = 0;  // none since the restart: the controller's own, device 1
  int homes = 0;
  for (const sim::Record& r : sim().Frames()) {
    if (r.firstByteTime < before || r.bytes.empty()) continue;
    if (r.bytes[0] == 'I' && r.bytes.size() == 2) selected = r.bytes[1];
    if (r.bytes[0] == 'H') {
      ++homes;
      EXPECT_EQ(selected, 2) << "a home went out with device " << (selected ? selected : 1)
                             << " selected";
    }
  }
  if (answer == 1) {
    EXPECT_EQ(homes, 1);
    EXPECT_EQ(sim().Position(2), (sim::Counts{0, 0, 0}));
  } else {
    EXPECT_NE(status.code, StatusCode::kOk) << "the home answered " << answer;
  }
}

// A box set in µm of one step size keeps its physical place when the step size changes, as the
// cached position does: each side scaled by new over old. Checked by reading it back and by a
// move at the edge of where it stood: one beyond the place is refused (the lower Z limit, the
// dish bottom), one within it is made (the upper X limit).
TEST_F(UnitActionsFaults, TheSafeBoxFollowsAChangeOfStepSize) {
  struct Case {
    const char* name;
    std::int32_t type;
    double factorXY, factorZ;
    int side;            // of [xmin xmax ymin ymax zmin zmax], the only one with a limit
    double limit;        // set in the step sizes of before
    double rescaled;     // the same place in the new ones
    double x, y, z;      // a target in the new step sizes
    sim::Counts counts;  // where that is on the controller
    bool inside;
  };
  const Case cases[] = {
      // Z 0.125 µm a step: the dish bottom at 72000 microsteps reads 9000 µm; 8500 µm is 68000,
      // below it.
      {"Z steps twice as long", 0, 1.0, 2.0, 4, 4500.0, 9000.0, 10000.0, 10000.0, 8500.0,
       {kAt, kAt, 68000}, false},
      // X and Y 0.078125 µm a step: the X limit at 168000 microsteps reads 13125 µm; 13000 µm is
      // 166400, within it.
      {"the fine X and Y of type 1", 1, 1.0, 1.0, 1, 10500.0, 13125.0, 13000.0, 12500.0, 5000.0,
       {166400, kAt, kAtZ}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerUnit* unit = Open(Slow({1}, 2000.0));
    ASSERT_NE(unit, nullptr);
    double box[6] = {kNone, kNone, kNone, kNone, kNone, kNone};
    box[c.side] = c.limit;
    ASSERT_EQ(unit->SetTravelLimits(1, box, 6), 0);
    ASSERT_EQ(unit->SetDeviceType(1, 0, c.type, c.factorXY, c.factorZ), 0);
    double got[6];
    ASSERT_EQ(unit->GetTravelLimits(1, got), 0);
    for (int i = 0; i < 6; ++i) {
      if (i == c.side) {
        EXPECT_DOUBLE_EQ(got[i], c.rescaled) << "side " << i;
      } else {
        EXPECT_TRUE(std::isnan(got[i])) << "side " << i;
      }
    }

    ASSERT_TRUE(rig().WaitForUpdates(0, 1));
    sim().ClearRecords();
    ResetCallStatus();
    const std::int32_t answer = unit->SetCurrentPosition(1, c.x, c.y, c.z);
    ASSERT_TRUE(WaitAtRest(rig(), 0, 5000));
    if (c.inside) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(MovesOf(rig().Commands(0)),
                (std::vector<std::string>{Rig::Move(c.counts.x, c.counts.y, c.counts.z)}));
      EXPECT_EQ(sim().Position(1), c.counts);
    } else {
      EXPECT_EQ(answer, -1);
      EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOutsideLimits);
      EXPECT_EQ(MovesOf(rig().Commands(0)), std::vector<std::string>());
      EXPECT_EQ(sim().Position(1), (sim::Counts{kAt, kAt, kAtZ}));
    }
  }
}

// Point 1 stored where both devices start; then one device is moved along X and put in X-Z mode
// there, and the other is moved away from its point. Going to the point, the diagonal device's
// point is put on its line: Z changes with the X it travels. That corrected place cannot be
// reached (outside its box, or below the controller's zero), so neither device may move and the
// goto is refused with the reason.
TEST_F(UnitActionsFaults, ACalibrationGotoWhoseCorrectionCannotBeMadeMovesNobody) {
  struct Case {
    const char* name;
    int diagonal;    // the device in X-Z mode
    double originX;  // where it is put in the mode (µm)
    double angle;    // of the line, degrees
    bool boxed;      // Z at most 5500 µm for that device
    StatusCode why;
  };
  // Device 2 from X 9000 at 45 degrees: at X 10000 its Z would be 6000. Device 1 from X 11000 at
  // 80 degrees: at X 10000 its Z would be 5000 - 1000 tan 80 = -671.
  const Case cases[] = {
      {"the second device leaves its box", 2, 9000.0, 45.0, true, StatusCode::kOutsideLimits},
      {"the first device goes below zero", 1, 11000.0, 80.0, false, StatusCode::kOffTheLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerUnit* unit = Open(Slow({1, 2}, 2000.0));
    ASSERT_NE(unit, nullptr);
    const int other = 3 - c.diagonal;
    ASSERT_EQ(unit->CalibrateSet(1), 0);
    ASSERT_EQ(unit->SetCurrentDevice(c.diagonal), 0);
    ASSERT_EQ(unit->SetCurrentPosition(c.diagonal, c.originX, 10000.0, 5000.0), 0);
    ASSERT_EQ(unit->SetDiagonalMode("X-Z", c.angle), 0);
    if (c.boxed) {
      const double box[6] = {kNone, kNone, kNone, kNone, kNone, 5500.0};
      ASSERT_EQ(unit->SetTravelLimits(c.diagonal, box, 6), 0);
    }
    ASSERT_EQ(unit->SetCurrentDevice(other), 0);
    ASSERT_EQ(unit->SetCurrentPosition(other, 10500.0, 10000.0, 5000.0), 0);
    ASSERT_TRUE(WaitAtRest(rig(), 0, 5000));
    ASSERT_TRUE(rig().WaitForUpdates(0, 2));
    const sim::Counts diagonalAt{static_cast<std::uint32_t>(c.originX * 16), kAt, kAtZ};
    const sim::Counts otherAt{kAt + 5 * k100, kAt, kAtZ};
    ASSERT_EQ(sim().Position(c.diagonal), diagonalAt);
    ASSERT_EQ(sim().Position(other), otherAt);

    sim().ClearRecords();
    ResetCallStatus();
    const std::int32_t answer = unit->CalibrateGoto(1);
    const CallStatus status = CurrentCallStatus();
    ASSERT_TRUE(WaitAtRest(rig(), 0, 5000));
    EXPECT_EQ(MovesOf(rig().Commands(0)), std::vector<std::string>());
    EXPECT_EQ(sim().Position(c.diagonal), diagonalAt);
    EXPECT_EQ(sim().Position(other), otherAt) << "device " << other << " went to its point";
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(status.code, c.why);
    EXPECT_EQ(status.device, c.diagonal);
  }
}

// Home and centre of a linked leader on a controller that acknowledges them at once and sets
// off half a second later. The action's travel lasts until the device comes to rest where it was
// sent, the wait included: the readings alike before it sets off do not end it, and its way
// there is no hand move, so the follower gets no move.
TEST_F(UnitActionsFaults, AnActionThatSetsOffLateIsNoHandMoveOfALinkedLeader) {
  struct Case {
    const char* name;
    std::int32_t (ControllerUnit::*action)();
    sim::Counts target;  // where the controller sends device 1
  };
  const Case cases[] = {
      {"home", &ControllerUnit::CommandHome, {0, 0, 0}},                     // 2 s of travel
      {"centre", &ControllerUnit::CommandCenter, {200000, 200000, 200000}},  // 1.5 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config = Slow({1, 2}, 5000.0);
    config.ackAtEnd = false;
    config.actionStartDelayMs = 500;
    ControllerUnit* unit = Open(config);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetLinkXY(3), 0);
    ASSERT_TRUE(rig().WaitForUpdates(0, 1));
    sim().ClearRecords();
    EXPECT_EQ((unit->*c.action)(), 1);

    // On its way where the controller chose until it stands there, the wait to set off included.
    int phaseOnTheWay = 4;
    const auto start = Clock::now();
    while (SecondsSince(start) < 8.0) {
      const int phase = Phase(*unit, 1);
      if (sim().Position(1) == c.target) break;
      if (phase != 4) {
        phaseOnTheWay = phase;
        break;
      }
      SleepMs(10);
    }
    EXPECT_EQ(phaseOnTheWay, 4) << "the travel was judged over " << SecondsSince(start)
                                << " s after the action";
    ASSERT_TRUE(WaitAt(1, c.target, 8000));
    ASSERT_TRUE(WaitAtRest(rig(), 0, 5000));
    // Come to rest there, in time; a hand move would be passed on by the polls after that.
    const auto there = Clock::now();
    while (Phase(*unit, 1) != 5 && SecondsSince(there) < 5.0) SleepMs(10);
    EXPECT_EQ(Phase(*unit, 1), 5);
    ASSERT_TRUE(rig().WaitForUpdates(0, 4));
    EXPECT_EQ(MovesOf(rig().Commands(0)), std::vector<std::string>());
    EXPECT_EQ(sim().Position(2), (sim::Counts{kAt, kAt, kAtZ}));
  }
}

// A move of 1 µm at 0.15 µm/s: a microstep every 0.42 s, so several polls in a row read the same
// count. The device is on its way all along (it is not stopped short), and arrives. Its
// acknowledgement comes with the end of the last microstep, after a poll has read the target:
// that is no restart, and the controller is not identified again (which forgets the travel).
TEST_F(UnitActionsFaults, AVerySlowMoveIsOnItsWayUntilItArrives) {
  ControllerUnit* unit = Open(Slow({1}, 0.15));
  ASSERT_NE(unit, nullptr);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  const std::size_t listings = FramesOf(sim(), 'U').size();
  const sim::Counts target{kAt + 16, kAt, kAtZ};  // 6.7 s away
  // The acknowledgement comes at the end: the command gives up waiting for it after 2 s.
  ASSERT_EQ(unit->SetCurrentPosition(1, 10001.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(sim().Moving(1));

  int phaseOnTheWay = 1;
  const auto start = Clock::now();
  while (SecondsSince(start) < 10.0) {
    const int phase = Phase(*unit, 1);
    if (sim().Position(1) == target) break;
    if (phase != 1) {
      phaseOnTheWay = phase;
      break;
    }
    SleepMs(10);
  }
  EXPECT_EQ(phaseOnTheWay, 1) << "judged at " << sim().Position(1).x - kAt << " of 16 microsteps";
  ASSERT_TRUE(WaitAt(1, target, 10000));
  ASSERT_TRUE(rig().WaitForUpdates(0, 2));
  EXPECT_EQ(Phase(*unit, 1), 2);
  EXPECT_EQ(FramesOf(sim(), 'U').size(), listings) << "identified again after the arrival";
}

}  // namespace
}  // namespace quaverton::testing

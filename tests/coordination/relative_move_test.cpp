// Moves by a displacement: where the module starts one (the target of a move its readings show on
// its way, else a reading taken for the call), what it sends for a device that is not active,
// and what it refuses. Each case ends with where the controller has the devices. Against devices
// that take time to travel, a hand that stops one on its way, and a controller that does not
// acknowledge a move.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
// 1000 µm/s: a 3000 µm move outlasts its 2 s wait for an acknowledgement, and the poller reads
// it on its way several times.
constexpr double kSlowUmPerS = 1000.0;

using Clock = std::chrono::steady_clock;
// Where the controller must have each device at the end: (device, counts).
using Ends = std::vector<std::pair<int, sim::Counts>>;

sim::SimConfig AckedAtOnce(std::initializer_list<int> devices) {
  sim::SimConfig config = Slow(devices, kSlowUmPerS);
  config.ackAtEnd = false;
  return config;
}

struct RelativeCase {
  const char* name;
  sim::SimConfig config;
  // Sets the scene and says where the devices must end.
  std::function<void(Rig&, ControllerUnit&, Ends*)> arrange;
  std::int32_t device;
  double dx, dy, dz;
  bool realFrame;
  std::vector<std::string> selects;  // the selects the call sends, in order
};

void PrintTo(const RelativeCase& c, std::ostream* out) { *out << c.name; }

// Device 1 on its way to X = 13000 µm (3 s of travel), read on the way; then a hand stops it.
// \return where it stopped.
void StopOnTheWay(Rig& rig, ControllerUnit& unit, sim::Counts* stopped) {
  ASSERT_EQ(unit.SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).TurnKnob(1, 0, 0, 0);
  *stopped = rig.sim(0).Position(1);
  ASSERT_GT(stopped->x, kAt);
  ASSERT_LT(stopped->x, kAt + 30 * k100);
}

const RelativeCase kRelativeCases[] = {
    {"OnItsWayFromItsTarget", AckedAtOnce({1}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       ASSERT_EQ(unit.SetCurrentPosition(1, 12000.0, 10000.0, 5000.0), 0);  // 2 s of travel
       ASSERT_TRUE(rig.WaitForUpdates(0, 1));
       ASSERT_TRUE(rig.sim(0).Moving(1));
       *ends = {{1, {kAt + 21 * k100, kAt, kAtZ}}};
     },
     1, 100.0, 0.0, 0.0, false, {}},
    // The same in the real frame of a device turned by 90 degrees: real +X is device -Y, from the
    // device target turned into the real frame.
    {"OnItsWayInTheRealFrame", AckedAtOnce({1}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       ASSERT_EQ(unit.SetDeviceAngle(1, 90.0), 0);
       ASSERT_EQ(unit.SetCurrentPosition(1, 12000.0, 10000.0, 5000.0), 0);
       ASSERT_TRUE(rig.WaitForUpdates(0, 1));
       ASSERT_TRUE(rig.sim(0).Moving(1));
       *ends = {{1, {kAt + 20 * k100, kAt - k100, kAtZ}}};
     },
     1, 100.0, 0.0, 0.0, true, {}},
    {"ArrivedFromWhereItIsRead", Connected({1}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       ASSERT_EQ(unit.SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
       ASSERT_TRUE(rig.WaitForUpdates(0, 2));
       *ends = {{1, {kAt + 6 * k100, kAt, kAtZ}}};
     },
     1, 100.0, 0.0, 0.0, false, {}},
    // The last reading before the call still showed it moving: only the readings after the stop
    // say it stands, and the travel's judge then finds it stopped short.
    {"StoppedShortByAHandFromWhereItStopped", AckedAtOnce({1}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       sim::Counts stopped;
       ASSERT_NO_FATAL_FAILURE(StopOnTheWay(rig, unit, &stopped));
       *ends = {{1, {stopped.x + k100, stopped.y, stopped.z}}};
     },
     1, 100.0, 0.0, 0.0, false, {}},
    // The move outlasts its 2 s wait, and a hand stops the device during that wait: the
    // acknowledgement never comes, and the move is not taken to be on its way. (Its travel ends
    // on a controller identified again: an unacknowledged move may have gone to one that
    // restarted. That selects each connected device, then the active one.)
    {"AfterATimedOutAcknowledgementFromWhereAHandStoppedIt", Slow({1}, kSlowUmPerS),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       std::thread hand([&rig] {
         SleepMs(1000);
         rig.sim(0).TurnKnob(1, 0, 0, 0);
       });
       const std::int32_t sent = unit.SetCurrentPosition(1, 13000.0, 10000.0, 5000.0);
       hand.join();
       ASSERT_EQ(sent, 0);
       ASSERT_FALSE(rig.sim(0).Moving(1));
       const sim::Counts stopped = rig.sim(0).Position(1);
       ASSERT_LT(stopped.x, kAt + 25 * k100);
       *ends = {{1, {stopped.x + k100, stopped.y, stopped.z}}};
     },
     1, 100.0, 0.0, 0.0, false, {"I 1", "I 1"}},
    // Device 2, moved by hand while device 1 was active, is selected once, read by the poller
    // where the hand left it, and moved with no other select.
    {"AnInactiveDeviceSelectedOnceFromItsReading", Connected({1, 2}),
     [](Rig& rig, ControllerUnit&, Ends* ends) {
       rig.sim(0).TurnKnob(2, 5 * k100, 0, 0);
       ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 5 * k100));
       *ends = {{1, {kAt, kAt, kAtZ}}, {2, {kAt + 6 * k100, kAt, kAtZ}}};
     },
     2, 100.0, 0.0, 0.0, false, {"I 2"}},
    // A linked member placed by hand while not active: read afresh as it is selected, so the
    // hand's placement is where it stands, not a hand move passed on to device 1. The linked
    // move then takes device 1 along by the displacement alone.
    {"AnInactiveLinkedMemberCarriesItsFollowerByTheDisplacementAlone", Connected({1, 2}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       ASSERT_EQ(unit.SetLinkXY(3), 0);
       rig.sim(0).TurnKnob(2, 5 * k100, 0, 0);
       ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 5 * k100));
       *ends = {{1, {kAt + k100, kAt, kAtZ}}, {2, {kAt + 6 * k100, kAt, kAtZ}}};
     },
     2, 100.0, 0.0, 0.0, false, {"I 2", "I 1", "I 2"}},
    // New step sizes: the same counts are 12500 µm along X now, and 100 µm more is 161280
    // microsteps of 0.078125 µm.
    {"AfterNewStepSizesInThoseStepSizes", Connected({1}),
     [](Rig& rig, ControllerUnit& unit, Ends* ends) {
       ASSERT_TRUE(rig.WaitForUpdates(0, 1));
       ASSERT_EQ(unit.SetDeviceType(1, 0, 1, 1.0, 1.0), 0);
       *ends = {{1, {161280, kAt, kAtZ}}};
     },
     1, 100.0, 0.0, 0.0, false, {}},
};

class RelativeMove : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeMove, EndsWhereItsStartAndTheDisplacementSay) {
  const RelativeCase& c = GetParam();
  Rig rig({c.config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  Ends ends;
  ASSERT_NO_FATAL_FAILURE(c.arrange(rig, *unit, &ends));
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  const auto start = Clock::now();
  const std::int32_t result = c.realFrame ? unit->SetRealPositionBy(c.device, c.dx, c.dy, c.dz)
                                          : unit->SetCurrentPositionBy(c.device, c.dx, c.dy, c.dz);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOk);
  // The waits take 5 s in all; the move's own wait for its acknowledgement comes after them.
  EXPECT_LT(seconds, 7.5);
  std::vector<std::string> selects;
  for (const auto& frame : rig.Commands(0)) {
    if (frame.rfind("I ", 0) == 0) selects.push_back(frame);
  }
  EXPECT_EQ(selects, c.selects);
  // A hand move taken from the readings would be passed on by a poll once at rest.
  ASSERT_TRUE(WaitAtRest(rig, 0, 10000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  ASSERT_TRUE(WaitAtRest(rig, 0, 10000));
  for (const auto& [device, at] : ends) {
    EXPECT_EQ(rig.sim(0).Position(device), at) << "device " << device;
  }
  EXPECT_EQ(rig.sim(0).ActiveDevice(), c.device);
}

INSTANTIATE_TEST_SUITE_P(Starts, RelativeMove, ::testing::ValuesIn(kRelativeCases),
                         [](const ::testing::TestParamInfo<RelativeCase>& info) {
                           return std::string(info.param.name);
                         });

// Refused with no move sent: a displacement that would take the device below 0 (an absolute
// move would go to 0, less far than it was told); a controller that has stopped answering, whose
// readings cannot say where the device is; a stop of the unit from another thread while the call
// waits for the travel's judge (the stop is the only frame).
TEST(RelativeMoveRefused, SendsNoMove) {
  struct Case {
    const char* name;
    sim::SimConfig config;
    std::function<void(Rig&, ControllerUnit&)> arrange;
    std::int32_t device;
    double dx;
    StatusCode status;
    std::vector<std::string> commands;  // what the controller received meanwhile (no queries)
  };
  const Case cases[] = {
      {"below 0", Connected({1, 2}), [](Rig&, ControllerUnit&) {}, 1, -10100.0,
       StatusCode::kNegativeTarget, {}},
      {"silent controller", Connected({1, 2}),
       [](Rig& rig, ControllerUnit& unit) {
         sim::Faults silent;
         silent.silent = true;
         rig.sim(0).SetFaults(silent);
         ASSERT_TRUE(WaitOnline(unit, 0, 10000));
       },
       2, 100.0, StatusCode::kNoReply, {}},
      {"stopped while it waits", AckedAtOnce({1}),
       [](Rig& rig, ControllerUnit& unit) {
         sim::Counts stopped;
         ASSERT_NO_FATAL_FAILURE(StopOnTheWay(rig, unit, &stopped));
       },
       1, 100.0, StatusCode::kStopped, {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({c.config});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    ASSERT_NO_FATAL_FAILURE(c.arrange(rig, *unit));
    rig.sim(0).ClearRecords();
    ResetCallStatus();
    std::thread stop;
    if (c.status == StatusCode::kStopped) {
      stop = std::thread([unit] {
        SleepMs(300);
        unit->CommandInterrupt();
      });
    }
    const auto start = Clock::now();
    EXPECT_EQ(unit->SetCurrentPositionBy(c.device, c.dx, 0.0, 0.0), -1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (stop.joinable()) stop.join();
    EXPECT_EQ(CurrentCallStatus().code, c.status);
    EXPECT_LT(seconds, 5.5);
    EXPECT_EQ(rig.Commands(0), c.commands);
  }
}

}  // namespace
}  // namespace quaverton::testing

// After every command that parks the poller, made or refused, the poller goes on: a hand move on
// the controller still shows in the position the unit reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <thread>

#include "sim_unit.h"

namespace quaverton::testing {
namespace {

// Runs one command per case on a fresh unit, then moves the active device by hand on the simulator
// and expects the unit to report the new place. The steps must keep their order: command, knob,
// end of travel, poller updates, comparison. A command that left the poller parked would fail at
// the wait for updates.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CommandCase {
  const char* name;
  // Takes the unit as an argument because the cases exist before any test has built its fixture.
  std::function<std::int32_t(ControllerUnit&)> run;
  // 0 for a move or selection carried out, -1 for a refusal, 1 for the interrupt, which answers
  // its reply bytes.
  std::int32_t answer;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase; failures then print the name instead of raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class PollerAfterCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PollerAfterCommandTest, HandMoveAfterTheCommandShowsInThePosition) {
  const CommandCase& c = GetParam();
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);

  // Not an ASSERT: a wrong answer still lets the poller check below run.
  EXPECT_EQ(c.run(*unit), c.answer);

  // Asked after the command, because "select" leaves device 2 active and the poller reads only the
  // active device.
  const std::int32_t device = unit->GetCurrentDevice();
  ASSERT_TRUE(IsDeviceNumber(device));
  fixture.sim().TurnKnob(device, 1600, -1600, 800);
  while (fixture.sim().Moving(device)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Two updates, as the first may stem from a poll begun before the travel ended.
  ASSERT_TRUE(fixture.WaitForUpdates(2)) << "the poller stays parked after the command";
  // The expected place comes from the simulator, so the same check fits whether the command moved
  // the device or was refused.
  const sim::Counts at = fixture.sim().Position(device);
  double p[3] = {};
  ASSERT_EQ(unit->GetCurrentPosition(device, p), 0);
  // 0.0625 is a power of two, so the product is exact and EXPECT_EQ holds: 1600 counts give 100.0.
  EXPECT_EQ(p[0], at.x * 0.0625);
  EXPECT_EQ(p[1], at.y * 0.0625);
  EXPECT_EQ(p[2], at.z * 0.0625);
}

// Device 1 is active, device 2 connected but not selected.
INSTANTIATE_TEST_SUITE_P(
    Commands, PollerAfterCommandTest,
    ::testing::Values(
        CommandCase{"move",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(1, 100.0, 200.0, 50.0); },
                    0},
        CommandCase{"moveNotANumber",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(1, kNaN, 0.0, 0.0); },
                    -1},
        CommandCase{"movePastTheLimit",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(1, 0.0, 25000.04, 0.0); },
                    -1},
        CommandCase{"moveInactiveDevice",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(2, 10.0, 10.0, 10.0); },
                    -1},
        CommandCase{"moveNoSuchDevice",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(5, 10.0, 10.0, 10.0); },
                    -1},
        CommandCase{"realMove",
                    [](ControllerUnit& u) { return u.SetRealPosition(1, 100.0, 200.0, 50.0); },
                    0},
        CommandCase{"realMoveNotANumber",
                    [](ControllerUnit& u) { return u.SetRealPosition(1, 0.0, kNaN, 0.0); }, -1},
        CommandCase{"realMoveNoSuchDevice",
                    [](ControllerUnit& u) { return u.SetRealPosition(0, 10.0, 10.0, 10.0); },
                    -1},
        CommandCase{"select", [](ControllerUnit& u) { return u.SetCurrentDevice(2); }, 0},
        CommandCase{"selectNoSuchDevice", [](ControllerUnit& u) { return u.SetCurrentDevice(5); },
                    -1},
        CommandCase{"interrupt", [](ControllerUnit& u) { return u.CommandInterrupt(); }, 1}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing

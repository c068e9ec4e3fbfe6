// The steps of a wait, as a host loops over them: each case steps every 50 ms until the module's
// verdict is in, then checks the verdict, the row beside it and what the steps sent. Against
// devices that take time to travel, a hand that stops or moves one, a home, a pulled line and a
// linked follower.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

// Every device starts at (10000, 10000, 5000) µm, 160000 microsteps on X.
constexpr std::uint32_t kAt = 160000, k100 = 1600;
constexpr double kStepUm = 0.0625;

using Clock = std::chrono::steady_clock;

enum Verdict { kWaiting = 0, kThere = 1, kStoppedShort = 2, kCameToRest = 3, kOffline = 4 };

// What the wait came to: the last step's row, how long the steps took, and the frames other
// than position queries that the controller received meanwhile.
struct Outcome {
  double row[9] = {};
  double seconds = 0.0;
  std::vector<std::string> commands;
};

struct WaitCase {
  const char* name;
  sim::SimConfig config;
  std::function<void(Rig&, ControllerUnit&)> arrange;  // sets the scene; the wait begins after
  std::int32_t device;
  std::int32_t mode;
  Verdict verdict;
  std::function<void(Rig&, ControllerUnit&, const Outcome&)> check;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

std::vector<double> Reading(const Outcome& o) { return {o.row[1], o.row[2], o.row[3]}; }
std::vector<double> Target(const Outcome& o) { return {o.row[6], o.row[7], o.row[8]}; }
std::vector<double> Um(const sim::Counts& c) {
  return {c.x * kStepUm, c.y * kStepUm, c.z * kStepUm};
}
bool NoTarget(const Outcome& o) {
  return std::isnan(o.row[6]) && std::isnan(o.row[7]) && std::isnan(o.row[8]);
}

const WaitCase kWaitCases[] = {
    // Device 2 sent to its target, then device 1 selected: the first step selects device 2 again
    // (once), and the poller's readings of it say it is there.
    {"ThereSelectsAnInactiveDeviceOnce", Slow({1, 2}, 1000.0),
     [](Rig& rig, ControllerUnit& unit) {
       ASSERT_EQ(unit.SetCurrentDevice(2), 0);
       ASSERT_EQ(unit.SetCurrentPosition(2, 10500.0, 10000.0, 5000.0), 0);
       ASSERT_EQ(unit.SetCurrentDevice(1), 0);
       ASSERT_TRUE(rig.WaitForUpdates(0, 1));
     },
     2, 0, kThere,
     [](Rig& rig, ControllerUnit& unit, const Outcome& o) {
       EXPECT_EQ(Reading(o), (std::vector<double>{10500.0, 10000.0, 5000.0}));
       EXPECT_EQ(Target(o), Reading(o));
       EXPECT_EQ(o.commands, (std::vector<std::string>{"I 2"}));
       EXPECT_EQ(unit.GetCurrentDevice(), 2);
       EXPECT_EQ(rig.sim(0).ActiveDevice(), 2);
     }},
    // The same device moved by hand after it arrived, while it was not read: its old reading at
    // the target says nothing; the readings after the select find it away, at rest.
    {"AwayFromItsTargetAfterAHandMovedItUnread", Connected({1, 2}),
     [](Rig& rig, ControllerUnit& unit) {
       ASSERT_EQ(unit.SetCurrentDevice(2), 0);
       ASSERT_EQ(unit.SetCurrentPosition(2, 10500.0, 10000.0, 5000.0), 0);
       ASSERT_TRUE(rig.WaitForUpdates(0, 2));
       ASSERT_EQ(unit.SetCurrentDevice(1), 0);
       rig.sim(0).TurnKnob(2, 2 * k100, 0, 0);
       ASSERT_TRUE(rig.WaitForX(0, 2, kAt + 7 * k100));
     },
     2, 0, kStoppedShort,
     [](Rig&, ControllerUnit&, const Outcome& o) {
       EXPECT_EQ(Reading(o), (std::vector<double>{10700.0, 10000.0, 5000.0}));
       EXPECT_EQ(Target(o), (std::vector<double>{10500.0, 10000.0, 5000.0}));
     }},
    // A hand stops the device on its way: at rest away from its target once the judge's rest
    // window has passed.
    {"StoppedShortByAHand", Slow({1}, 1000.0),
     [](Rig& rig, ControllerUnit& unit) {
       ASSERT_EQ(unit.SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
       rig.sim(0).TurnKnob(1, 0, 0, 0);
     },
     1, 0, kStoppedShort,
     [](Rig& rig, ControllerUnit&, const Outcome& o) {
       EXPECT_EQ(Reading(o), Um(rig.sim(0).Position(1)));
       EXPECT_LT(o.row[1], 13000.0);
       EXPECT_EQ(Target(o), (std::vector<double>{13000.0, 10000.0, 5000.0}));
       EXPECT_GE(o.seconds, 0.8);  // the rest window from the last reading that moved
     }},
    // Home has no target of the module's: it came to rest there once its readings stood still
    // for the judge's rest window.
    {"CameToRestAfterHome", Connected({1}),
     [](Rig&, ControllerUnit& unit) { ASSERT_EQ(unit.CommandHome(), 1); }, 1, 0, kCameToRest,
     [](Rig&, ControllerUnit&, const Outcome& o) {
       EXPECT_EQ(Reading(o), (std::vector<double>{0.0, 0.0, 0.0}));
       EXPECT_TRUE(NoTarget(o));
       EXPECT_GE(o.seconds, 0.8);
     }},
    // The work position's wait: there as soon as it reads near the origin, rest or not.
    {"HomeModeIsThereNearTheOrigin", Connected({1}),
     [](Rig&, ControllerUnit& unit) { ASSERT_EQ(unit.CommandHome(), 1); }, 1, 1, kThere,
     [](Rig&, ControllerUnit&, const Outcome& o) {
       EXPECT_EQ(Reading(o), (std::vector<double>{0.0, 0.0, 0.0}));
       EXPECT_LT(o.seconds, 0.8);
     }},
    // The cable pulled: offline once the controller has not answered for a second.
    {"OfflineAfterAPulledLine", Connected({1}),
     [](Rig& rig, ControllerUnit&) {
       ASSERT_TRUE(rig.WaitForUpdates(0, 1));
       rig.sim(0).DropLine();
     },
     1, 0, kOffline,
     [](Rig&, ControllerUnit&, const Outcome& o) {
       EXPECT_GE(o.seconds, 1.0);
       EXPECT_LT(o.seconds, 4.0);
     }},
    // A linked follower is read afresh at each step, never left selected: its travel is not taken
    // for a hand move, and device 1 stays the active one.
    {"ALinkedFollowerIsReadNotSelected", Slow({1, 2}, 1000.0),
     [](Rig&, ControllerUnit& unit) {
       ASSERT_EQ(unit.SetLinkXY(3), 0);
       ASSERT_EQ(unit.SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
     },
     2, 0, kThere,
     [](Rig& rig, ControllerUnit& unit, const Outcome& o) {
       EXPECT_EQ(Reading(o), (std::vector<double>{10500.0, 10000.0, 5000.0}));
       ASSERT_FALSE(o.commands.empty());
       for (std::size_t k = 0; k < o.commands.size(); ++k) {
         EXPECT_EQ(o.commands[k], k % 2 == 0 ? "I 2" : "I 1");
       }
       EXPECT_EQ(unit.GetCurrentDevice(), 1);
       EXPECT_EQ(rig.sim(0).ActiveDevice(), 1);
       ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
       ASSERT_TRUE(rig.WaitForUpdates(0, 3));
       EXPECT_EQ(rig.sim(0).Position(1).x, kAt + 5 * k100);
     }},
};

class WaitStep : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitStep, EndsWithTheVerdictOfTheReadings) {
  const WaitCase& c = GetParam();
  Rig rig({c.config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_NO_FATAL_FAILURE(c.arrange(rig, *unit));
  rig.sim(0).ClearRecords();
  Outcome o;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(12);
  do {
    ASSERT_EQ(unit->JudgeWait(c.device, c.mode, o.row), 0);
    if (o.row[0] != kWaiting) break;
    SleepMs(50);
  } while (Clock::now() < deadline);
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.commands = rig.Commands(0);
  EXPECT_EQ(o.row[0], c.verdict);
  c.check(rig, *unit, o);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, WaitStep, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quaverton::testing

// Diagonal mode against the simulated controller: the commanded move corrected before it is
// sent, the hand move corrected by the poller, and which device takes the mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm.
struct CommandedCase {
  const char* name;
  const char* mode;
  double angle;
  double dx, dy, dz;  // the commanded target, from where the device stands (µm)
  std::string move;   // the move frame sent, once (a corrected move is not sent again)
};

void PrintTo(const CommandedCase& c, std::ostream* os) { *os << c.name; }

class CommandedDiagonalTest : public ::testing::TestWithParam<CommandedCase> {};

TEST_P(CommandedDiagonalTest, TargetIsPutOnTheLineBeforeItIsSent) {
  const CommandedCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode(c.mode, c.angle), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));  // at rest: the previous poll equals the current one
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0 + c.dx, 10000.0 + c.dy, 5000.0 + c.dz), 0);
  EXPECT_EQ(rig.Commands(0), std::vector<std::string>{c.move});
}

INSTANTIATE_TEST_SUITE_P(
    Planes, CommandedDiagonalTest,
    ::testing::Values(
        // The first axis moved: the second follows it along the line (tan 45 is a hair below 1).
        CommandedCase{"XZFirstAxis", "X-Z", 45.0, 100, 0, 0, Rig::Move(161600, 160000, 81600)},
        // Only the second axis moved: the first is recomputed from it.
        CommandedCase{"XZSecondAxis", "X-Z", 45.0, 0, 0, -50, Rig::Move(159200, 160000, 79200)},
        CommandedCase{"YZAt30", "Y-Z", 30.0, 0, 100, 0, Rig::Move(160000, 161600, 80924)},
        CommandedCase{"XZAt30", "X-Z", 30.0, 100, 0, 0, Rig::Move(161600, 160000, 80924)},
        // At 0 a move of X brings Y back to the origin's; a move of Y alone has no slope to use.
        CommandedCase{"XYAt0FirstAxis", "X-Y", 0.0, 100, 50, 0,
                      Rig::Move(161600, 160000, 80000)},
        CommandedCase{"XYAt0SecondAxis", "X-Y", 0.0, 0, 50, 0, Rig::Move(160000, 160800, 80000)},
        CommandedCase{"XZAt90", "X-Z", 90.0, 100, 0, 0, Rig::Move(161600, 160000, 80000)},
        CommandedCase{"XZAtMinus90", "X-Z", -90.0, 0, 0, 100, Rig::Move(160000, 160000, 81600)},
        // The third axis is never touched, nor does it count as motion of the pair.
        CommandedCase{"XYThirdAxis", "X-Y", 45.0, 0, 0, 100, Rig::Move(160000, 160000, 81600)},
        CommandedCase{"Off", "Off", 45.0, 100, 0, 0, Rig::Move(161600, 160000, 80000)},
        // Only "Off" exactly is off; "off" is a mode that corrects nothing.
        CommandedCase{"LowerCaseOff", "off", 45.0, 100, 0, 0, Rig::Move(161600, 160000, 80000)}),
    [](const ::testing::TestParamInfo<CommandedCase>& info) { return info.param.name; });

// The correction at angles equal to the guarded ones, modulo 360 and within a hair of them: where
// the slope a correction would use is infinite (or zero, for a move of the second axis), nothing
// is corrected; a line that would take the dependent axis below 0 is refused, never clamped.
TEST(DiagonalLineAngles, EqualAnglesCorrectAlike) {
  using Correction = DiagonalLine::Correction;
  struct Case {
    double angle;
    Vec3 moved;  // the position after the move, from (1000, 1000, 1000)
    Correction correction;
    Vec3 corrected;
  };
  const Vec3 x100{1100, 1000, 1000}, z100{1000, 1000, 1100};
  const Case cases[] = {
      {45.0, x100, Correction::kCorrected, {1100, 1000, 1100}},
      {405.0, x100, Correction::kCorrected, {1100, 1000, 1100}},
      {-315.0, x100, Correction::kCorrected, {1100, 1000, 1100}},
      {90.0, x100, Correction::kNone, x100},
      {-90.0, x100, Correction::kNone, x100},
      {270.0, x100, Correction::kNone, x100},
      {-270.0, x100, Correction::kNone, x100},
      {90.00001, x100, Correction::kNone, x100},
      {90.0, z100, Correction::kNone, z100},
      {0.0, z100, Correction::kNone, z100},
      {180.0, z100, Correction::kNone, z100},
      {360.0, z100, Correction::kNone, z100},
      {-180.0, z100, Correction::kNone, z100},
      {0.0, x100, Correction::kCorrected, {1100, 1000, 1000}},
      {180.0, x100, Correction::kCorrected, {1100, 1000, 1000}},
      {-45.0, Vec3{3000, 1000, 1000}, Correction::kOutOfRange, Vec3{3000, 1000, 1000}},
      {45.0, Vec3{1000, 1000, 5000}, Correction::kCorrected, {5000, 1000, 5000}},
  };
  for (const Case& c : cases) {
    DiagonalLine line;
    line.Set("X-Z", c.angle, Vec3{1000, 1000, 1000});
    Vec3 pos = c.moved;
    EXPECT_EQ(line.Correct(Vec3{1000, 1000, 1000}, &pos), c.correction) << c.angle;
    EXPECT_EQ(pos.x, c.corrected.x) << c.angle;
    EXPECT_NEAR(pos.z, c.corrected.z, 1e-9) << c.angle;
  }
}

TEST(DiagonalMode, HandMoveOfTheFirstAxisIsCorrectedByThePoller) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  rig.sim(0).ClearRecords();
  rig.sim(0).TurnKnob(1, 1600, 0, 0);  // 100 µm in X, no frame involved
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rig.sim(0).Position(1).z != 81600 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{161600, 160000, 81600}));
  const auto commands = rig.Commands(0);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], Rig::Move(161600, 160000, 81600));
  // On the line, the device stays put: later polls see no motion and correct nothing more.
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  EXPECT_EQ(rig.Commands(0).size(), commands.size());
}

TEST(DiagonalMode, TheActiveDeviceTakesTheModeOriginAndAngle) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  for (int d = 1; d <= 4; ++d) EXPECT_EQ(unit->DeviceAt(d)->diagonal.Angle(), 45.0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 1000.0, 2000.0, 500.0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  ASSERT_EQ(unit->SetCurrentPosition(1, 1500.0, 2500.0, 700.0), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));

  // The active device takes it, with the origin where it stands now; device 2 keeps its own.
  ASSERT_EQ(unit->GetCurrentDevice(), 1);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetDiagonalMode("Y-Z", 30.0), 0);
  EXPECT_TRUE(rig.Commands(0).empty());  // nothing is sent
  const DiagonalLine& first = unit->DeviceAt(1)->diagonal;
  EXPECT_TRUE(first.On());
  EXPECT_EQ(first.Code(), kDiagonalYZ);
  EXPECT_EQ(first.Text(), "Y-Z");
  EXPECT_EQ(first.Angle(), 30.0);
  EXPECT_EQ(first.Origin().x, 1500.0);
  EXPECT_EQ(first.Origin().y, 2500.0);
  EXPECT_EQ(first.Origin().z, 700.0);
  EXPECT_FALSE(unit->DeviceAt(2)->diagonal.On());
  EXPECT_EQ(unit->DeviceAt(2)->diagonal.Angle(), 45.0);

  // An angle that is not a number changes nothing at all.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(unit->SetDiagonalMode("Off", bad), -1);
    EXPECT_TRUE(unit->DeviceAt(1)->diagonal.On());
    EXPECT_EQ(unit->DeviceAt(1)->diagonal.Angle(), 30.0);
  }
  ASSERT_EQ(unit->SetDiagonalMode("Off", 30.0), 0);
  EXPECT_FALSE(unit->DeviceAt(1)->diagonal.On());
}

}  // namespace
}  // namespace quaverton::testing

// Device angles and calibration against the simulated controller: the angle a displacement gives,
// what a real-frame move then does, the points and their participants, driving back to a point,
// and calibration on a dual pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000;

// Device 1 moves by (dx, dy) µm between points 1 and 2. The angle found makes that displacement
// the real +X axis: a real-frame move of +100 µm in X then moves the device by (mx, my)
// microsteps, along the displacement, whatever its quadrant (one microstep of Y must not turn a
// move towards -X around).
struct AngleCase {
  const char* name;
  bool mirrored;
  double dx, dy;
  double angle;
  std::int32_t mx, my;
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.name; }

class CalibrationAngleTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(CalibrationAngleTest, DisplacementBetweenPointsOneAndTwoBecomesRealX) {
  const AngleCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  if (c.mirrored) {
    ASSERT_EQ(unit->SetDeviceType(1, -1, 0, 1.0, 1.0), 0);
  }
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0 + c.dx, 10000.0 + c.dy, 5000.0), 0);
  ASSERT_EQ(unit->CalibrateSet(2), 0);
  ASSERT_EQ(unit->CalibrateCalc(), 0);
  double angle = 0.0;
  ASSERT_EQ(unit->GetDeviceAngle(1, &angle), 0);
  EXPECT_DOUBLE_EQ(angle, c.angle);
  ASSERT_EQ(unit->GetDeviceAngle(2, &angle), 0);
  EXPECT_EQ(angle, 0.0);  // device 2 took part without moving

  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  double real[3];
  ASSERT_EQ(unit->GetRealPosition(1, real), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetRealPosition(1, real[0] + 100.0, real[1], real[2]), 0);
  const auto start = [&](double d) { return static_cast<std::int64_t>(kAt) + std::lround(d * 16); };
  const auto commands = rig.Commands(0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], Rig::Move(static_cast<std::uint32_t>(start(c.dx) + c.mx),
                                   static_cast<std::uint32_t>(start(c.dy) + c.my), kAtZ));
}

INSTANTIATE_TEST_SUITE_P(
    Angles, CalibrationAngleTest,
    ::testing::Values(AngleCase{"Diagonal", false, 10, 10, -45.0, 1131, 1131},
                      AngleCase{"DiagonalMirrored", true, 10, 10, -135.0, 1131, 1131},
                      AngleCase{"TowardsMinusX", false, -10, 10, -135.0, -1131, 1131},
                      AngleCase{"MinusXWithAMicrostepOfY", false, -1000, 0.0625,
                                -179.9964190137851, -1600, 0},
                      AngleCase{"AlongPlusY", false, 0, 5, -90.0, 0, 1600},
                      AngleCase{"AlongMinusY", false, 0, -5, 90.0, 0, -1600},
                      AngleCase{"AlongMinusX", false, -5, 0, 180.0, -1600, 0},
                      AngleCase{"AlongPlusX", false, 5, 0, 0.0, 1600, 0},
                      AngleCase{"NoDisplacement", false, 0, 0, 0.0, 1600, 0}),
    [](const ::testing::TestParamInfo<AngleCase>& info) { return info.param.name; });

TEST(Calibration, PointOneMakesTheConnectedDevicesMembersWhenNoneIs) {
  Rig rig({Connected({1, 3})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(-16), 0);  // off, and no members
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  EXPECT_TRUE(rig.Commands(0).empty());  // the cache is stored, nothing is asked
  const std::int32_t members[4] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(unit->DeviceAt(i + 1)->link.Member(), members[i] != 0) << "device " << i + 1;
    EXPECT_EQ(unit->DeviceAt(i + 1)->calibration.Valid(), members[i]) << "device " << i + 1;
  }
  EXPECT_EQ(unit->DeviceAt(1)->calibration.Point(1).x, 10000.0);
  EXPECT_EQ(unit->DeviceAt(2)->calibration.Point(1).x, unit->DeviceAt(2)->pos.Load().x);  // stored unconnected too

  // Point 2 and linking: members stay as they are, and linking is off after every point.
  ASSERT_EQ(unit->SetLinkXY(1), 0);
  ASSERT_EQ(unit->CalibrateSet(2), 0);
  EXPECT_FALSE(unit->linking().Active());
  EXPECT_FALSE(unit->DeviceAt(3)->link.Member());
  EXPECT_EQ(unit->DeviceAt(3)->calibration.Valid(), 0);
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  EXPECT_FALSE(unit->DeviceAt(3)->link.Member());  // a member already: point 1 adds none
}

TEST(Calibration, GotoDrivesEveryDeviceBackAndSelectsTheStartingDeviceAgain) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  rig.sim(0).ClearRecords();
  EXPECT_EQ(unit->CalibrateGoto(2), 0);  // never stored: nothing at all
  EXPECT_TRUE(rig.Commands(0).empty());

  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_EQ(unit->SetCurrentPosition(2, 10000.0, 10050.0, 5000.0), 0);
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->CalibrateGoto(1), 0);
  const std::string home = Rig::Move(kAt, kAt, kAtZ);
  // Each connected device's move once; devices 3 and 4 (not connected) send nothing.
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{home, "I 2", home, "I 1"}));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt, kAt, kAtZ}));
  EXPECT_EQ(unit->GetCurrentDevice(), 1);
  EXPECT_EQ(rig.sim(0).ActiveDevice(), 1);
}

// With linking on, each device still goes to its own point (not after the starting device as its
// follower), and linked moves then keep the offsets the devices have there.
TEST(Calibration, GotoWithLinkingOnPutsEveryDeviceAtItsOwnPoint) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_EQ(unit->SetCurrentPosition(2, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_EQ(unit->CalibrateGoto(1), 0);
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt, kAt, kAtZ}));
  EXPECT_EQ(unit->GetCurrentDevice(), 1);
  EXPECT_TRUE(unit->linking().Active());
  ASSERT_EQ(unit->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + 1600, kAt, kAtZ}));
}

TEST(Calibration, AfterClearCalcChangesNoAngle) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDeviceAngle(1, 30.0), 0);
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetCurrentPosition(1, 10000.0, 10100.0, 5000.0), 0);
  ASSERT_EQ(unit->CalibrateSet(2), 0);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_EQ(unit->CalibrateClear(), 0);
  EXPECT_FALSE(unit->linking().Active());
  ASSERT_EQ(unit->CalibrateCalc(), 0);
  double angle = 0.0;
  unit->GetDeviceAngle(1, &angle);
  EXPECT_EQ(angle, 30.0);
  EXPECT_EQ(unit->DeviceAt(1)->calibration.Point(2).y, -1.0);
}

TEST(DeviceAngle, SetOnANonMemberTurnsItsRealPositionAtOnce) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_FALSE(unit->DeviceAt(1)->link.Member());
  ASSERT_EQ(unit->SetDeviceAngle(1, 90.0), 0);
  double real[3];
  unit->GetRealPosition(1, real);
  EXPECT_DOUBLE_EQ(real[0], -10000.0);
  EXPECT_DOUBLE_EQ(real[1], 10000.0);
  EXPECT_EQ(real[2], 5000.0);
}

// Numbers that name no point and angles that are no number touch nothing.
TEST(Calibration, RefusedPointsAndAnglesChangeNothing) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_EQ(unit->SetDeviceAngle(2, 12.5), 0);
  rig.sim(0).ClearRecords();
  for (std::int32_t point : {0, -1, 4, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(unit->CalibrateSet(point), -1) << point;
  }
  EXPECT_EQ(unit->CalibrateGoto(4), -1);
  EXPECT_EQ(unit->CalibrateGoto(-2147483647 - 1), 0);  // below 1: nothing, as for 0
  EXPECT_EQ(unit->CalibrateGoto(0), 0);
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(unit->SetDeviceAngle(2, bad), -1);
  }
  EXPECT_TRUE(rig.Commands(0).empty());
  EXPECT_TRUE(unit->linking().Active());
  for (std::int32_t point = 1; point <= 3; ++point) {
    for (std::int32_t d = 1; d <= 4; ++d) {
      EXPECT_EQ(unit->DeviceAt(d)->calibration.Point(point).x, -1.0);
    }
  }
  double angle = 0.0;
  unit->GetDeviceAngle(2, &angle);
  EXPECT_EQ(angle, 12.5);
  double real[3];
  unit->GetRealPosition(2, real);
  EXPECT_TRUE(std::isfinite(real[0]) && std::isfinite(real[1]));
}

// CalibrateCalc from the registry: with both handles of a pair the pairing stays and both units
// are computed; with one handle the named unit's side of the pairing ends first.
struct CalcCase {
  const char* name;
  bool bothHandles;
  bool pairedAfter;
  double angleB;
};

void PrintTo(const CalcCase& c, std::ostream* os) { *os << c.name; }

class PairCalibrationTest : public ::testing::TestWithParam<CalcCase> {};

TEST_P(PairCalibrationTest, CalcOnAPair) {
  const CalcCase& c = GetParam();
  Rig rig({Connected({1, 2}), Connected({1, 2})});
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  for (ControllerUnit* u : {a, b}) {
    ASSERT_EQ(u->CalibrateSet(1), 0);
    ASSERT_EQ(u->SetCurrentPosition(1, 10000.0, 10100.0, 5000.0), 0);
    ASSERT_EQ(u->CalibrateSet(2), 0);
  }
  EXPECT_EQ(rig.registry().CalibrateCalc(rig.handle(0), c.bothHandles ? rig.handle(1) : 0), 0);
  double angle = 0.0;
  a->GetDeviceAngle(1, &angle);
  EXPECT_EQ(angle, -90.0);
  b->GetDeviceAngle(1, &angle);
  EXPECT_EQ(angle, c.angleB);
  EXPECT_TRUE(a->linking().PairedWith(c.pairedAfter ? b : nullptr));
  EXPECT_TRUE(b->linking().PairedWith(a));  // the partner's own reference always stays
  EXPECT_TRUE(a->linking().DualMaster());
  EXPECT_FALSE(b->linking().DualMaster());
  EXPECT_EQ(rig.registry().CalibrateCalc(7, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Handles, PairCalibrationTest,
                         ::testing::Values(CalcCase{"Both", true, true, -90.0},
                                           CalcCase{"One", false, false, 0.0}),
                         [](const ::testing::TestParamInfo<CalcCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace quaverton::testing

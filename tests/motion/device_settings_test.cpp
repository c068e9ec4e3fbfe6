// Step sizes and handedness per device: what they do to readouts, moves and the real frame.
#include <gtest/gtest.h>

#include <limits>

#include "sim_unit.h"

namespace quaverton::testing {
namespace {

// Checks how SetDeviceType turns type, handedness and factors into step sizes and a mirror flag,
// and that cached positions follow without a poll. The first test runs a table through one unit.
// The other two park the poller before the call, so the position read next owes nothing to a fresh
// poll, and resume it afterwards.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TypeCase {
  const char* what;
  std::int32_t invertBefore;
  // In these rows only -1 mirrors, and only for types 0 and below; types above 0 leave the flag as
  // it was.
  std::int32_t handedness, type;
  // Each factor multiplies its base step: 2 on type 1 gives 2 * 0.078125 = 0.15625 in XY. Zero,
  // negative, NaN and infinite factors count as 1.
  double factorXY, factorZ;
  double stepXY, stepZ;
  std::int32_t invertAfter;
};

// Row order matters a little: "factor 0" follows a Z step of 0.125, so it shows that an unusable
// factor brings back 0.0625 instead of keeping the former step.
const TypeCase kTypeCases[] = {
    {"type 0 left-handed", 0, -1, 0, 1.0, 1.0, 0.0625, 0.0625, 1},
    {"type 0 right-handed clears the mirror", 1, 1, 0, 1.0, 1.0, 0.0625, 0.0625, 0},
    {"type 0, any handedness but -1 is unmirrored", 1, -2, 0, 1.0, 1.0, 0.0625, 0.0625, 0},
    {"type 1 ignores handedness", 0, -1, 1, 1.0, 1.0, 0.078125, 0.0625, 0},
    {"type 1 keeps a mirror", 1, 1, 1, 1.0, 1.0, 0.078125, 0.0625, 1},
    {"type 5 is type 1", 0, -1, 5, 1.0, 1.0, 0.078125, 0.0625, 0},
    {"type -2 is type 0", 0, -1, -2, 1.0, 1.0, 0.0625, 0.0625, 1},
    {"factor 2, type 0", 0, 0, 0, 2.0, 1.0, 0.125, 0.0625, 0},
    {"factor 2, type 1", 0, 0, 1, 2.0, 1.0, 0.15625, 0.0625, 0},
    {"Z factor 2", 0, 0, 1, 1.0, 2.0, 0.078125, 0.125, 0},
    {"factor 0", 0, 0, 0, 0.0, 0.0, 0.0625, 0.0625, 0},
    {"factor -3", 0, 0, 1, -3.0, -3.0, 0.078125, 0.0625, 0},
    {"factor NaN", 0, 0, 0, kNaN, kNaN, 0.0625, 0.0625, 0},
    {"factor infinite", 0, 0, 0, kInf, kInf, 0.0625, 0.0625, 0},
};

TEST(SetDeviceType, SetsStepSizesAndHandedness) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  fixture.sim().ClearRecords();
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(c.what);
    // Set afresh for each row, since type 1 keeps the flag and would otherwise inherit the
    // previous row's result.
    unit->DeviceAt(2)->handed.store(c.invertBefore != 0);
    EXPECT_EQ(unit->SetDeviceType(2, c.handedness, c.type, c.factorXY, c.factorZ), 0);
    EXPECT_EQ(unit->DeviceAt(2)->stepXY.load(), c.stepXY);
    EXPECT_EQ(unit->DeviceAt(2)->stepZ.load(), c.stepZ);
    EXPECT_EQ(unit->DeviceAt(2)->Handed(), c.invertAfter != 0);
  }
  EXPECT_TRUE(CommandFrames(fixture.sim()).empty());  // a setting, nothing for the controller
}

TEST(SetDeviceType, NewStepSizeScalesReadoutsAndMoves) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  // The device stands at counts (160000, 160000, 80000): 10000 µm at the standard step.
  ASSERT_EQ(unit->PausePoller(), true);
  // The XY step becomes 0.125, so 160000 counts read 20000; Z stays at 0.0625 and 80000 counts
  // read 5000.
  ASSERT_EQ(unit->SetDeviceType(1, 0, 0, 2.0, 1.0), 0);
  double p[3];
  unit->GetCurrentPosition(1, p);
  // The cache is in the new units at once: the same counts, so the next update is no movement.
  EXPECT_EQ(p[0], 20000.0);
  unit->ResumePoller();
  ASSERT_TRUE(fixture.WaitForUpdates(1));
  unit->GetCurrentPosition(1, p);
  EXPECT_EQ(p[0], 20000.0);
  EXPECT_EQ(p[1], 20000.0);
  EXPECT_EQ(p[2], 5000.0);

  fixture.sim().ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 1000.0, 1000.0, 1000.0), 0);
  const auto frames = CommandFrames(fixture.sim());
  ASSERT_EQ(frames.size(), 1u);
  // X and Y: 1000 / 0.125 = 8000 counts; Z: 1000 / 0.0625 = 16000.
  EXPECT_EQ(frames[0], MoveFrame(8000, 8000, 16000));
}

TEST(SetDeviceType, MirrorShowsInTheRealFrameAtOnce) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_TRUE(unit->PausePoller());
  // Without a turn only the mirror acts: X goes from 10000 to -10000 and Y keeps its value.
  unit->DeviceAt(1)->angle.store(0.0);
  ASSERT_EQ(unit->SetDeviceType(1, -1, 0, 1.0, 1.0), 0);
  double real[3];
  unit->GetRealPosition(1, real);
  EXPECT_EQ(real[0], -10000.0);
  EXPECT_EQ(real[1], 10000.0);
  unit->ResumePoller();
}

}  // namespace
}  // namespace quaverton::testing

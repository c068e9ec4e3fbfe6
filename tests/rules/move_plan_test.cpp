// The plan of one device's move, before anything is written: the diagonal line, the zero clamp,
// whole microsteps within the travel range and the safe box.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "motion/move_plan.h"

namespace quaverton {
namespace {

struct PlanCase {
  const char* name;
  Vec3 target;
  const char* diagonal;  // "Off", or a mode through the origin below at 45 degrees
  bool boxed;            // box: Z at most 6000 µm
  bool sendable;
  StatusCode refusal;
  Vec3 sent;             // when sendable
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanTargetTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTargetTest, DecidesBeforeAnythingIsWritten) {
  const PlanCase& c = GetParam();
  Device device;
  device.stepXY.store(0.0625);
  device.stepZ.store(0.0625);
  device.diagonal.Set(c.diagonal, 45.0, Vec3{10000.0, 10000.0, 5000.0});
  if (c.boxed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double box[6] = {nan, nan, nan, nan, nan, 6000.0};
    device.limits.Set(box);
  }
  const Vec3 from{10000.0, 10000.0, 5000.0};
  const TargetPlan plan = PlanTarget(device, c.target, &from);
  EXPECT_EQ(plan.sendable, c.sendable);
  EXPECT_EQ(plan.refusal, c.refusal);
  if (c.sendable) {
    EXPECT_EQ(plan.sent, c.sent);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(plan.counts[axis], static_cast<std::uint32_t>(c.sent[axis] / 0.0625)) << axis;
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Targets, PlanTargetTest,
    ::testing::Values(
        PlanCase{"WholeMicrosteps", {100.03, 200.0, 50.0}, "Off", false, true, StatusCode::kOk,
                 {100.0, 200.0, 50.0}},
        PlanCase{"NegativeAxesAtZero", {-5.0, 200.0, -1.0}, "Off", false, true, StatusCode::kOk,
                 {0.0, 200.0, 0.0}},
        PlanCase{"PastTheTravelRange", {25000.1, 0.0, 0.0}, "Off", false, false,
                 StatusCode::kBeyondTravel, {}},
        PlanCase{"NotANumber", {kInf, 0.0, 0.0}, "Off", false, false, StatusCode::kNotANumber,
                 {}},
        // X moved by 1000 µm: Z follows the 45-degree line through the origin.
        PlanCase{"OnItsDiagonalLine", {11000.0, 10000.0, 5000.0}, "X-Z", false, true,
                 StatusCode::kOk, {11000.0, 10000.0, 6000.0}},
        // The same correction leaves the box: refused, though the stored target lies inside.
        PlanCase{"TheBoxJudgesTheCorrectedTarget", {11000.5, 10000.0, 5000.0}, "X-Z", true,
                 false, StatusCode::kOutsideLimits, {}},
        PlanCase{"ALineBelowZeroCannotBeFollowed", {4000.0, 10000.0, 5000.0}, "X-Z", false,
                 false, StatusCode::kOffTheLine, {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(PlanTargetTest, ADeviceWithoutStepSizesSendsNothing) {
  Device device;  // as identification leaves one it did not find
  EXPECT_EQ(PlanTarget(device, Vec3{1.0, 1.0, 1.0}).refusal, StatusCode::kNotConnected);
}

}  // namespace
}  // namespace quaverton

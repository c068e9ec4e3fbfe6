#include "motion/move_plan.h"

#include <cmath>

#include "protocol/protocol.h"

namespace quaverton {

namespace {

bool UsableStep(double step) { return std::isfinite(step) && step > 0.0; }

// Whole microsteps for a non-negative position, halves rounded up, or false past the travel
// limit. Compared on the value itself, before any narrowing: a count that only fits 32 bits after
// wrapping would come out small and drive the device towards 0.
bool ToCount(double position, double step, std::uint32_t* count) {
  const double scaled = position / step + 0.5;
  if (!(scaled < protocol::kMaxCount + 1.0)) return false;  // also refuses an overflow
  *count = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
  return true;
}

}  // namespace

TargetPlan PlanTarget(const Device& device, Vec3 target, const Vec3* previous) {
  TargetPlan plan;
  const double sXY = device.stepXY.load();
  const double sZ = device.stepZ.load();
  if (!UsableStep(sXY) || !UsableStep(sZ)) {
    plan.refusal = StatusCode::kNotConnected;
    return plan;
  }
  if (!AllFinite(target)) {
    plan.refusal = StatusCode::kNotANumber;
    return plan;
  }
  if (previous != nullptr) {
    switch (device.diagonal.Correct(*previous, &target)) {
      case DiagonalLine::Correction::kOutOfRange:
        plan.refusal = StatusCode::kOffTheLine;
        return plan;
      case DiagonalLine::Correction::kCorrected:
        plan.corrected = true;
        break;
      case DiagonalLine::Correction::kNone:
        break;
    }
  }
  // Below the controller's zero the device can only go to zero.
  for (int axis = 0; axis < 3; ++axis) {
    if (target[axis] < 0.0) target[axis] = 0.0;
  }
  if (!ToCount(target.x, sXY, &plan.counts[0]) || !ToCount(target.y, sXY, &plan.counts[1]) ||
      !ToCount(target.z, sZ, &plan.counts[2])) {
    plan.refusal = StatusCode::kBeyondTravel;
    return plan;
  }
  plan.sent = Vec3{static_cast<double>(plan.counts[0]) * sXY,
                   static_cast<double>(plan.counts[1]) * sXY,
                   static_cast<double>(plan.counts[2]) * sZ};
  // The safe box holds the place the device would go to, whatever sent it there.
  plan.box = device.limits.Judge(plan.sent);
  if (!plan.box.inside) {
    plan.refusal = StatusCode::kOutsideLimits;
    return plan;
  }
  plan.sendable = true;
  return plan;
}

void NoteRefusal(std::int32_t port, std::int32_t device, const TargetPlan& plan) {
  if (plan.refusal == StatusCode::kOutsideLimits) {
    NoteOutsideLimits(port, device, plan.box.axis, plan.box.below, plan.sent[plan.box.axis],
                      plan.box.limit);
  } else {
    NoteCallStatus(plan.refusal, port, device);
  }
}

}  // namespace quaverton

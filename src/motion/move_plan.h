// What a move of one device to a target would send, decided before anything is written: the
// diagonal correction, the clamp at the controller's zero, whole microsteps within the travel
// range, and the safe box's verdict on the place the device would go to. A pure function of the
// device's settings; it sends nothing and changes nothing.
#pragma once

#include <cstdint>

#include "unit/call_status.h"
#include "unit/device.h"
#include "unit/vec3.h"

namespace quaverton {

struct TargetPlan {
  bool sendable = false;                      // the frame may go out
  StatusCode refusal = StatusCode::kOk;       // why not, when it may not
  TravelLimits::Verdict box;                  // the box's verdict (refusal kOutsideLimits)
  std::uint32_t counts[3] = {0, 0, 0};        // the frame's counts
  Vec3 sent;                                  // where they take the device, in µm
  bool corrected = false;                     // the diagonal line changed the target
};

/// The plan of a move of `device` to `target`. With `previous` (the position the device moves
/// from), a device in diagonal mode is put on its line first, as its correction would put it.
TargetPlan PlanTarget(const Device& device, Vec3 target, const Vec3* previous = nullptr);

/// Notes why a plan may not be sent, for `device` on COM`port` (its box's side and limit, or
/// its refusal).
void NoteRefusal(std::int32_t port, std::int32_t device, const TargetPlan& plan);

}  // namespace quaverton

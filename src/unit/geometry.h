// A device's two frames as pure functions: its counts in micrometres, the real frame (mirrored
// for a handed device, then turned by its angle about Z) and back through its link references.
#pragma once

#include <cstdint>

#include "unit/device.h"
#include "unit/vec3.h"

namespace quaverton {

/// A position turned by `angleDeg` degrees about Z.
Vec3 RotateAboutZ(double angleDeg, Vec3 v);
/// The device position of the counts X, Y, Z a position reply gave for `device`.
Vec3 PositionOfCounts(const Device& device, const std::int32_t counts[3]);
/// The device position of `device` at real position `real`, relative to its references (the
/// inverse of RealOf there).
Vec3 DeviceOfReal(const Device& device, Vec3 real);
/// The real-frame position of `device` at device position `pos` (mirrored, then turned).
Vec3 RealOf(const Device& device, Vec3 pos);

}  // namespace quaverton

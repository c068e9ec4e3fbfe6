#include "unit/geometry.h"

#include <cmath>

namespace quaverton {

namespace {

constexpr double kPi = 3.141592653589793;

// The controller counts unsigned microsteps; they pass through single precision (24 significant
// bits) on their way to micrometres, so counts above 2^24 round to the nearest float.
double CountToMicrometres(std::int32_t count, double stepSize) {
  const float rounded = static_cast<float>(static_cast<std::uint32_t>(count));
  return static_cast<double>(rounded) * stepSize;
}

}  // namespace

Vec3 PositionOfCounts(const Device& device, const std::int32_t counts[3]) {
  const double stepXY = device.stepXY.load();
  return Vec3{CountToMicrometres(counts[0], stepXY), CountToMicrometres(counts[1], stepXY),
              CountToMicrometres(counts[2], device.stepZ.load())};
}

Vec3 DeviceOfReal(const Device& device, Vec3 real) {
  Vec3 r = RotateAboutZ(-device.angle.load(), real - device.link.RefReal());
  if (device.Handed()) r.x = -r.x;
  return r + device.link.RefPos();
}

Vec3 RealOf(const Device& device, Vec3 pos) {
  // The mirror applies to the device's own X, before the rotation.
  if (device.Handed()) pos.x = -pos.x;
  return RotateAboutZ(device.angle.load(), pos);
}

Vec3 RotateAboutZ(double angleDeg, Vec3 v) {
  // Multiply by pi first, then divide: the other order can differ in the last bit, and callers
  // compare positions exactly.
  const double theta = angleDeg * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return Vec3{c * v.x + (-s) * v.y, s * v.x + c * v.y, v.z};
}

}  // namespace quaverton

// Device settings: step sizes and handedness per device, and the straight-line move style.
#include <cmath>
#include <cstdint>

#include "protocol/protocol.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr double kStepStandard = protocol::kDefaultStep;
constexpr double kStepFine = protocol::kFineStep;

// A position of `oldXY`/`oldZ` step sizes in the step sizes `newXY`/`newZ`, through whole counts,
// as a reading of the same counts would give it. Kept as it is where there is no count to take
// (no usable old step size, or a position below 0: "not known yet").
double Rescaled(double value, double oldStep, double newStep) {
  if (!(std::isfinite(oldStep) && oldStep > 0.0) || !(value >= 0.0)) return value;
  const double count = std::floor(value / oldStep + 0.5);
  return static_cast<double>(static_cast<float>(count)) * newStep;
}

Vec3 Rescaled(Vec3 v, double oldXY, double oldZ, double newXY, double newZ) {
  return Vec3{Rescaled(v.x, oldXY, newXY), Rescaled(v.y, oldXY, newXY), Rescaled(v.z, oldZ, newZ)};
}

// A factor that cannot scale a step size (zero, negative, NaN, infinite) means "no factor": a
// step size must stay finite and positive or no move could be converted.
double UsableFactor(double factor) { return std::isfinite(factor) && factor > 0.0 ? factor : 1.0; }

}  // namespace

// MATLAB thread. Holds commMutex for the whole change, because the poller's update and linked
// moves read the step sizes, handedness and references; the registry mutex while linking, and
// also while paired, since the partner's references are taken afresh under its own line.
// Nothing is sent; cached positions keep their micrometres until the next update re-reads them.
std::int32_t ControllerUnit::SetDeviceType(std::int32_t number, std::int32_t handedness,
                                           std::int32_t type, double factorXY, double factorZ) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return kResultRefused;
  RegistryHold registry(*this, linking_.Active() || linking_.Paired());
  CommHold comm(*this);
  ControllerUnit* partner = Partner();
  const double f = UsableFactor(factorXY);
  const double g = UsableFactor(factorZ);
  const double oldXY = device->stepXY.load();
  const double oldZ = device->stepZ.load();
  device->type.store(type > 0 ? 1 : 0);
  if (type > 0) {
    device->stepXY.store(kStepFine * f);
    device->stepZ.store(kStepStandard * g);  // this type takes no handedness: it keeps its own
  } else {
    device->stepXY.store(kStepStandard * f);
    device->stepZ.store(kStepStandard * g);
    device->handed.store(handedness == -1);
  }
  // The controller's counts stay where they are; only their micrometres change. Every position
  // the unit keeps of the device is put into the new units, so that the next reading (the same
  // counts) is no movement: neither a hand move to pass on nor a step off a diagonal line.
  InNewUnits(*device, oldXY, oldZ);
  // A real-frame target named in the step sizes or handedness before is not where it goes now.
  device->travel.ForgetRealTarget();
  // The frames changed, so linked displacements are measured from here on.
  CaptureWithPartner(partner);
  DeviceToReal(number);
  ReframeMeasured(number);
  return kResultOk;
}

void ControllerUnit::InNewUnits(Device& device, double oldXY, double oldZ) {
  const double newXY = device.stepXY.load();
  const double newZ = device.stepZ.load();
  if (newXY == oldXY && newZ == oldZ) return;
  const auto rescale = [&](Vec3 v) { return Rescaled(v, oldXY, oldZ, newXY, newZ); };
  for (SharedVec3* v : {&device.pos, &device.prevPos}) v->Store(rescale(v->Load()));
  // The reading's real frame follows in ReframeMeasured.
  device.measured.Reframe(rescale(device.measured.Position()), device.measured.Position());
  device.travel.Rescaled(rescale);
  // A point stays where the device stood when it was stored; one not stored stays unstored.
  for (std::int32_t point = 1; point <= CalibrationPoints::kPointCount; ++point) {
    const Vec3 at = device.calibration.Point(point);
    if (at.x >= 0.0) device.calibration.Store(point, rescale(at));
  }
  device.link.See(Rescaled(device.link.Seen(), oldXY, oldZ, newXY, newZ));
  // The safe box guards the same place of the axis (the dish bottom stays the dish bottom).
  const auto ratio = [](double oldStep, double newStep) {
    return std::isfinite(oldStep) && oldStep > 0.0 ? newStep / oldStep : 1.0;
  };
  device.limits.Rescaled(ratio(oldXY, newXY), ratio(oldZ, newZ));
  device.diagonal.MoveOrigin(Rescaled(device.diagonal.Origin(), oldXY, oldZ, newXY, newZ));
}

// Atomics only, so that it may run beside any command.
std::int32_t ControllerUnit::GetDeviceSettings(std::int32_t number, double out[7]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  out[0] = device->stepXY.load();
  out[1] = device->stepZ.load();
  out[2] = device->Handed() ? -1.0 : 1.0;
  out[3] = device->angle.load();
  out[4] = static_cast<double>(device->diagonal.Code());
  out[5] = device->diagonal.Angle();
  out[6] = device->type.load();
  return kResultOk;
}

// MATLAB thread, no lock: the transaction reads each field once per move.
std::int32_t ControllerUnit::SetStraightLine(std::int32_t flag, std::int32_t speed) {
  straightLine_.store(flag);
  straightSpeed_.store(speed);
  return kResultOk;
}

}  // namespace quaverton

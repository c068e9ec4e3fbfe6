// Device settings: step sizes and handedness per device, and the straight-line move style.
#include <cmath>
#include <cstdint>

#include "unit/unit_holds.h"
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

constexpr double kStepStandard = 0.0625;  // µm per microstep: X, Y of type 0 and Z of all types
constexpr double kStepFine = 0.078125;    // µm per microstep: X and Y of type 1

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
  if (type > 0) {
    device->stepXY.store(kStepFine * f);
    device->stepZ.store(kStepStandard * g);  // this type takes no handedness: it keeps its own
  } else {
    device->stepXY.store(kStepStandard * f);
    device->stepZ.store(kStepStandard * g);
    device->invertX.store(handedness == -1 ? 1 : 0);
  }
  // The frames changed, so linked displacements are measured from here on.
  CaptureWithPartner(partner);
  DeviceToReal(number);
  return kResultOk;
}

// MATLAB thread, no lock: the transaction reads each field once per move.
std::int32_t ControllerUnit::SetStraightLine(std::int32_t flag, std::int32_t speed) {
  straightLine_.store(flag);
  straightSpeed_.store(speed);
  return kResultOk;
}

}  // namespace quaverton

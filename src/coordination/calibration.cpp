// Device angles and the three-point calibration that measures them: the displacement of a device
// between points 1 and 2 becomes its real X direction, so that linked devices mounted at
// different angles move in parallel.
#include <cmath>

#include "motion/move_plan.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr double kPi = 3.141592653589793;

// The angle that turns the displacement (dx, dy) onto the real +X axis, whatever its quadrant:
// the two-argument arctangent, so that a displacement towards -X with some Y lands on +X as the
// rows for the axes do.
double AngleOf(double dx, double dy) {
  if (dx != 0.0 && dy != 0.0) return -std::atan2(dy, dx) * 180.0 / kPi;
  if (dx == 0.0 && dy > 0.0) return -90.0;
  if (dx == 0.0 && dy < 0.0) return 90.0;
  if (dx < 0.0 && dy == 0.0) return 180.0;
  return 0.0;
}

}  // namespace

std::int32_t ControllerUnit::GetDeviceAngle(std::int32_t number, double* angle) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || angle == nullptr) return kResultRefused;
  *angle = device->angle.load();
  return kResultOk;
}

// MATLAB thread. Under the unit's line, since the poller's and a partner's propagations turn
// positions with the angle and move from the references; the partner's references under its own.
std::int32_t ControllerUnit::SetDeviceAngle(std::int32_t number, double angle) {
  Device* device = DeviceAt(number);
  // An angle that is not a number would make every real position and reference NaN.
  if (device == nullptr || !std::isfinite(angle)) return kResultRefused;
  RegistryHold registry(*this, linking_.Paired());
  CommHold comm(*this);
  device->angle.store(angle);
  device->travel.ForgetRealTarget();  // named in the frame before
  CaptureWithPartner(Partner());
  DeviceToReal(number);  // a device that is not a member gets its real position too
  ReframeMeasured(number);
  return kResultOk;
}

// MATLAB thread. Stores where every device was last known to be; nothing is asked of the
// controller. Linking goes off and stays off until SetLinkXY.
std::int32_t ControllerUnit::CalibrateSet(std::int32_t point) {
  if (!CalibrationPoints::IsPointNumber(point)) return kResultRefused;
  linking_.SetActive(false);
  CommHold comm(*this);
  if (point == 1) {
    bool anyMember = false;
    for (const Device& device : devices_) anyMember = anyMember || device.link.Member();
    if (!anyMember) {
      for (Device& device : devices_) {
        if (device.Connected()) device.link.SetMember(true);
      }
    }
  }
  for (Device& device : devices_) {
    device.calibration.Store(point, device.pos.Load());
    device.calibration.SetValid(device.link.Member() ? 1 : 0);
  }
  return kResultOk;
}

// MATLAB thread. Drives every connected device to its stored position of the point, one after
// the other, and selects the device that was active at the start again. Each device goes to its
// own point, on its diagonal line where it has one, never as another's follower. All or nothing:
// every device's move is planned first (its line, the travel range, its safe box), and when one
// of them cannot go, nothing is sent and the command answers -1 (the status names the device).
// With linking on, the references of this unit and of its partner are taken afresh at the end,
// so that linked moves keep the offsets the devices have at the point; the partner's line is
// then taken under the registry mutex, as by every operation that reaches a second unit.
std::int32_t ControllerUnit::CalibrateGoto(std::int32_t point) {
  if (point < 1) return kResultOk;
  if (!CalibrationPoints::IsPointNumber(point)) return kResultRefused;
  for (const Device& device : devices_) {
    if (device.Connected() && device.calibration.Point(point).x < 0.0) return kResultOk;
  }

  const bool linked = linking_.Active();
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  ControllerUnit* partner = linked ? Partner() : nullptr;
  ConfirmController(linked);
  const std::int32_t start = devices_.Active();

  TargetPlan plans[kDeviceCount];
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    const Device& device = *DeviceAt(d);
    if (!device.Connected()) continue;
    const Vec3 from = device.pos.Load();
    plans[d - 1] = PlanTarget(device, device.calibration.Point(point), &from);
    const TargetPlan& plan = plans[d - 1];
    if (plan.sendable) continue;
    NoteRefusal(PortNumber(), d, plan);
    return kResultRefused;
  }

  // Each connected device once: a device that is not connected sends nothing (not the active
  // device where it is again).
  std::int32_t result = kResultOk;
  for (std::int32_t d = 1; d <= kDeviceCount && result == kResultOk; ++d) {
    Device& device = *DeviceAt(d);
    if (!device.Connected()) continue;
    if (devices_.Active() != d) {
      devices_.SetActive(d);
      SelectDevice(d);
      UpdateCurrentPosition(linked);
    }
    // The controller named another device in between (a hand on its buttons): nothing more.
    if (devices_.Active() != d) {
      NoteCallStatus(StatusCode::kNotActive, PortNumber(), d, devices_.Active());
      result = kResultRefused;
      break;
    }
    if (IssueMoveTo(d, plans[d - 1]) != kResultOk) result = kResultRefused;
  }

  if (devices_.Active() != start) {
    devices_.SetActive(start);
    SelectDevice(start);
    UpdateCurrentPosition(linked);
  }
  if (linked) CaptureWithPartner(partner);
  return result;
}

// MATLAB thread. The registry mutex first when there is a partner whose references are taken.
std::int32_t ControllerUnit::CalibrateCalc() {
  RegistryHold registry(*this, linking_.Paired());
  CommHold comm(*this);
  for (Device& device : devices_) {
    if (device.calibration.Valid() <= 0) continue;
    const Vec3 d = device.calibration.Point(2) - device.calibration.Point(1);
    device.angle.store(AngleOf(device.Handed() ? -d.x : d.x, d.y));
    device.travel.ForgetRealTarget();  // named in the frame before
  }
  for (std::int32_t n = 1; n <= kDeviceCount; ++n) ReframeMeasured(n);
  CaptureWithPartner(Partner());
  return kResultOk;
}

// MATLAB thread, no lock: the points are read by calibration alone, on this thread.
std::int32_t ControllerUnit::CalibrateClear() {
  linking_.SetActive(false);
  for (Device& device : devices_) {
    device.calibration.Forget();
    device.calibration.SetValid(0);
  }
  return kResultOk;
}

}  // namespace quaverton

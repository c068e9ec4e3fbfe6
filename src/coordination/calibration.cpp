// Device angles and the three-point calibration that measures them: the displacement of a device
// between points 1 and 2 becomes its real X direction, so that linked devices mounted at
// different angles move in parallel.
#include <cmath>

#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::int32_t kPointCount = 3;

bool IsPointNumber(std::int32_t point) { return point >= 1 && point <= kPointCount; }

// The angle that turns the displacement (dx, dy) onto the real X axis; the one-argument arctangent,
// so a displacement towards -X with some Y lands on -X (only the special rows name 180).
double AngleOf(double dx, double dy) {
  if (dx != 0.0 && dy != 0.0) return -std::atan(dy / dx) * 180.0 / kPi;
  if (dx == 0.0 && dy > 0.0) return -90.0;
  if (dx == 0.0 && dy < 0.0) return 90.0;
  if (dx < 0.0 && dy == 0.0) return 180.0;
  return 0.0;
}

// The references of this unit and, under its own line, of its partner; the caller holds the
// registry mutex when there is a partner (the lock order is in unit/poller.cpp).
void CaptureWithPartner(ControllerUnit& unit, ControllerUnit* partner) {
  unit.CaptureLinkReferences();
  if (partner == nullptr) return;
  PartnerHold partnerLine(unit, partner);
  partner->CaptureLinkReferences();
}

}  // namespace

std::int32_t ControllerUnit::GetDeviceAngle(std::int32_t device, double* angle) const {
  if (!IsDeviceNumber(device) || angle == nullptr) return kResultRefused;
  *angle = deviceAngle[device - 1].load();
  return kResultOk;
}

// MATLAB thread. Under the unit's line, since the poller's and a partner's propagations turn
// positions with the angle and move from the references; the partner's references under its own.
std::int32_t ControllerUnit::SetDeviceAngle(std::int32_t device, double angle) {
  // An angle that is not a number would make every real position and reference NaN.
  if (!IsDeviceNumber(device) || !std::isfinite(angle)) return kResultRefused;
  ControllerUnit* partner = partnerUnit.load();
  RegistryHold registry(*this, partner != nullptr);
  CommHold comm(*this);
  deviceAngle[device - 1] = angle;
  CaptureWithPartner(*this, partner);
  DeviceToReal(device);  // a device that is not a member gets its real position too
  return kResultOk;
}

// MATLAB thread. Stores where every device was last known to be; nothing is asked of the
// controller. Linking goes off and stays off until SetLinkXY.
std::int32_t ControllerUnit::CalibrateSet(std::int32_t point) {
  if (!IsPointNumber(point)) return kResultRefused;
  linkActive = 0;
  CommHold comm(*this);
  if (point == 1) {
    bool anyMember = false;
    for (const auto& member : linkMember) anyMember = anyMember || member.load() != 0;
    if (!anyMember) {
      for (int i = 0; i < kDeviceCount; ++i) {
        if (deviceConnected[i].load() != 0) linkMember[i] = 1;
      }
    }
  }
  const int p = point - 1;
  for (int i = 0; i < kDeviceCount; ++i) {
    calibPoint[p][i][0] = posX[i].load();
    calibPoint[p][i][1] = posY[i].load();
    calibPoint[p][i][2] = posZ[i].load();
    calibValid[i] = linkMember[i].load();
  }
  return kResultOk;
}

// MATLAB thread. Drives every connected device to its stored position of the point, one after
// the other, and selects the device that was active at the start again. Each device goes to its
// own point: the dispatch runs without linking, since a linked one would send every device after
// the starting one as its follower instead, away from its point. With linking on, the references
// of this unit and of its partner are taken afresh at the end, so that linked moves keep the
// offsets the devices have at the point; the partner's line is then taken under the registry
// mutex, as by every operation that reaches a second unit.
std::int32_t ControllerUnit::CalibrateGoto(std::int32_t point) {
  if (point < 1) return kResultOk;
  if (point > kPointCount) return kResultRefused;
  const int p = point - 1;
  for (int i = 0; i < kDeviceCount; ++i) {
    if (deviceConnected[i].load() != 0 && calibPoint[p][i][0].load() < 0.0) return kResultOk;
  }

  const bool linked = linkActive.load() > 0;
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  ControllerUnit* partner = linked ? partnerUnit.load() : nullptr;
  const std::int32_t start = currentDevice.load();

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    const int i = d - 1;
    if (deviceConnected[i].load() != 0) {
      if (currentDevice.load() != d) {
        currentDevice = d;
        SelectDevice(d);
        UpdateCurrentPosition(linked);
      }
      const std::int32_t a = currentDevice.load();
      if (IsDeviceNumber(a)) {
        posX[a - 1] = calibPoint[p][i][0].load();
        posY[a - 1] = calibPoint[p][i][1].load();
        posZ[a - 1] = calibPoint[p][i][2].load();
      }
    }
    // Also for a device that is not connected: the active device is sent where it is again.
    const std::int32_t a = currentDevice.load();
    DeviceToReal(a);
    PropagateLinkedMove(a, true, 0, nullptr, false);
  }

  if (currentDevice.load() != start) {
    currentDevice = start;
    SelectDevice(start);
    UpdateCurrentPosition(linked);
  }
  if (linked) CaptureWithPartner(*this, partner);
  return kResultOk;
}

// MATLAB thread. The registry mutex first when there is a partner whose references are taken.
std::int32_t ControllerUnit::CalibrateCalc() {
  ControllerUnit* partner = partnerUnit.load();
  RegistryHold registry(*this, partner != nullptr);
  CommHold comm(*this);
  for (int i = 0; i < kDeviceCount; ++i) {
    if (calibValid[i].load() <= 0) continue;
    double dx = calibPoint[1][i][0].load() - calibPoint[0][i][0].load();
    const double dy = calibPoint[1][i][1].load() - calibPoint[0][i][1].load();
    if (invertX[i].load() > 0) dx = -dx;
    deviceAngle[i] = AngleOf(dx, dy);
  }
  CaptureWithPartner(*this, partner);
  return kResultOk;
}

// MATLAB thread, no lock: the points are read by calibration alone, on this thread.
std::int32_t ControllerUnit::CalibrateClear() {
  linkActive = 0;
  for (auto& pointRow : calibPoint)
    for (auto& device : pointRow)
      for (auto& axis : device) axis = -1.0;
  for (auto& valid : calibValid) valid = 0;
  return kResultOk;
}

}  // namespace quaverton

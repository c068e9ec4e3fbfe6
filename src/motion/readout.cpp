// Position readout: the update from the controller, the cached answers and the two frames.
#include <cmath>

#include "motion/movement.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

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

std::int32_t ControllerUnit::UpdateCurrentPosition(bool linked) {
  std::int32_t counts[4] = {0, 0, 0, 0};
  std::int32_t device = 0;
  const CallStatus before = CurrentCallStatus();
  if (Transact('C', nullptr, 0, counts, 4) > 0) {
    device = counts[0];
  } else {
    online.store(0);
  }
  // A reply too short to decode leaves device 0, a garbled one any number: ask once more.
  if (!IsDeviceNumber(device)) {
    if (Transact('C', nullptr, 0, counts, 4) > 0) {
      device = counts[0];
    } else {
      online.store(0);
    }
    if (!IsDeviceNumber(device)) {
      online.store(0);
      NoteCallStatus(StatusCode::kBadReply, portNumber, 0, 'C');  // unless it went unanswered
      return kResultRefused;
    }
  }
  online.store(1);
  RestoreCallStatus(before);  // a first query that failed was made good by the second

  const int i = device - 1;
  prevPosX[i] = posX[i].load();
  prevPosY[i] = posY[i].load();
  prevPosZ[i] = posZ[i].load();
  posX[i].store(CountToMicrometres(counts[1], stepXY[i].load()));
  posY[i].store(CountToMicrometres(counts[2], stepXY[i].load()));
  posZ[i].store(CountToMicrometres(counts[3], stepZ[i].load()));
  DeviceToReal(device);
  // The one place a reading arrives: kept whole, before any motion rule writes a target here.
  const double readDevice[3] = {posX[i].load(), posY[i].load(), posZ[i].load()};
  const double readReal[3] = {realX[i].load(), realY[i].load(), realZ[i].load()};
  measured.Record(device, readDevice, readReal, platform::MonotonicSeconds());

  const bool moved = DeviceMoved(prevPosX[i].load(), prevPosY[i].load(), prevPosZ[i].load(),
                                 posX[i].load(), posY[i].load(), posZ[i].load(), linkZ.load() != 0);
  // Identification's first reads find every device where it stands, not moving: the rules would
  // take the step from "unknown" to the first position for a hand move and pass it on later.
  if (ready.load() != 0 && RunMotionRules(device, moved, linked)) return currentDevice.load();

  // Identification sets currentDevice itself while it runs updates.
  if (device != currentDevice.load() && ready.load() != 0) currentDevice.store(device);
  return currentDevice.load();
}

std::int32_t ControllerUnit::UpdateCurrentPositionCommand() {
  const bool linked = linkActive.load() > 0;  // decided once: the locks and the rules follow it
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  return UpdateCurrentPosition(linked);
}

std::int32_t ControllerUnit::GetCurrentPosition(std::int32_t device, double out[3]) const {
  if (!IsDeviceNumber(device) || out == nullptr) return kResultRefused;
  const int i = device - 1;
  // During a straight move the device position already holds the target; report where the
  // devices were when the move began.
  if (straightMoveActive.load() != 0) {
    out[0] = straightSnapX[i].load();
    out[1] = straightSnapY[i].load();
    out[2] = straightSnapZ[i].load();
  } else {
    out[0] = posX[i].load();
    out[1] = posY[i].load();
    out[2] = posZ[i].load();
  }
  return kResultOk;
}

std::int32_t ControllerUnit::GetRealPosition(std::int32_t device, double out[3]) const {
  if (!IsDeviceNumber(device) || out == nullptr) return kResultRefused;
  const int i = device - 1;
  out[0] = realX[i].load();
  out[1] = realY[i].load();
  out[2] = realZ[i].load();
  return kResultOk;
}

void ControllerUnit::DeviceToReal(std::int32_t device) {
  if (!IsDeviceNumber(device)) return;
  const int i = device - 1;
  // The mirror applies to the device's own X, before the rotation.
  const double sign = invertX[i].load() > 0 ? -1.0 : 1.0;
  const Triple real =
      RotateAboutZ(deviceAngle[i].load(), sign * posX[i].load(), posY[i].load(), posZ[i].load());
  realX[i].store(real.x);
  realY[i].store(real.y);
  realZ[i].store(real.z);
}

ControllerUnit::Triple ControllerUnit::RotateAboutZ(double angleDeg, double x, double y,
                                                    double z) {
  // Multiply by pi first, then divide: the other order can differ in the last bit, and callers
  // compare positions exactly.
  const double theta = angleDeg * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return Triple{c * x + (-s) * y, s * x + c * y, z};
}

}  // namespace quaverton

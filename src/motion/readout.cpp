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
  std::int32_t number = 0;
  const CallStatus before = CurrentCallStatus();
  if (Transact('C', nullptr, 0, counts, 4) > 0) {
    number = counts[0];
  } else {
    online_.store(0);
  }
  // A reply too short to decode leaves device 0, a garbled one any number: ask once more.
  if (!IsDeviceNumber(number)) {
    if (Transact('C', nullptr, 0, counts, 4) > 0) {
      number = counts[0];
    } else {
      online_.store(0);
    }
    if (!IsDeviceNumber(number)) {
      online_.store(0);
      NoteCallStatus(StatusCode::kBadReply, PortNumber(), 0, 'C');  // unless it went unanswered
      return kResultRefused;
    }
  }
  online_.store(1);
  RestoreCallStatus(before);  // a first query that failed was made good by the second

  Device& device = *DeviceAt(number);
  const Vec3 previous = device.pos.Load();
  device.prevPos.Store(previous);
  const double stepXY = device.stepXY.load();
  const Vec3 now{CountToMicrometres(counts[1], stepXY), CountToMicrometres(counts[2], stepXY),
                 CountToMicrometres(counts[3], device.stepZ.load())};
  device.pos.Store(now);
  DeviceToReal(number);

  const bool moved = DeviceMoved(previous, now, linking_.ZFollows());
  // Identification's first reads find every device where it stands, not moving: the rules would
  // take the step from "unknown" to the first position for a hand move and pass it on later.
  if (Ready() && RunMotionRules(number, moved, linked)) return currentDevice_.load();

  // Identification sets the active device itself while it runs updates.
  if (number != currentDevice_.load() && Ready()) currentDevice_.store(number);
  return currentDevice_.load();
}

std::int32_t ControllerUnit::UpdateCurrentPositionCommand() {
  const bool linked = linking_.Active();  // decided once: the locks and the rules follow it
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  return UpdateCurrentPosition(linked);
}

namespace {

void Put(Vec3 v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

std::int32_t ControllerUnit::GetCurrentPosition(std::int32_t number, double out[3]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  // During a straight move the device position already holds the target; report where the
  // devices were when the move began.
  Put(line_.StraightMoveActive() ? device->straightSnap.Load() : device->pos.Load(), out);
  return kResultOk;
}

std::int32_t ControllerUnit::GetRealPosition(std::int32_t number, double out[3]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  Put(device->real.Load(), out);
  return kResultOk;
}

void ControllerUnit::DeviceToReal(std::int32_t number) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return;
  // The mirror applies to the device's own X, before the rotation.
  Vec3 pos = device->pos.Load();
  if (device->Handed()) pos.x = -pos.x;
  device->real.Store(RotateAboutZ(device->angle.load(), pos));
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

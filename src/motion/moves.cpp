// Moves and action commands: targets in the device and the real frame, the move primitive, the
// choice of the active device and the one-letter actions.
//
// Everything here runs under the unit's exclusive access (see unit/poller.cpp). The commands on
// MATLAB's thread obtain it themselves; IssueMove and RealToDevice also run inside a poller
// cycle (linked and diagonal corrections) and take no lock of their own.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "motion/unit_holds.h"
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

// The controller counts at most this many microsteps per axis; larger targets are refused.
constexpr double kMaxCount = 400000.0;

bool UsableStep(double step) { return std::isfinite(step) && step > 0.0; }

// Whole microsteps for a non-negative, finite position, halves rounded up, or false when the
// count lies past the travel limit. The comparison is made on the value itself, before any
// narrowing: a count that only fits 32 bits after wrapping (a target of hundreds of metres)
// would otherwise come out as a small count and drive the device towards 0.
bool ToCount(double position, double step, std::uint32_t* count) {
  const double scaled = position / step + 0.5;
  if (!(scaled < kMaxCount + 1.0)) return false;  // also refuses an overflow to infinity
  *count = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
  return true;
}

}  // namespace

// MATLAB thread. The target is stored first so that readers and the move dispatch see it; the
// controller is told by the move of the active device (which is d only when d is active).
std::int32_t ControllerUnit::SetCurrentPosition(std::int32_t device, double x, double y, double z) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // after the registry mutex is released
  const std::int32_t linking = linkActive.load();
  RegistryHold hold(*this, linking > 0);
  const int i = device - 1;
  const std::int32_t decreasingX = posX[i].load() > x ? 1 : 0;  // a NaN on either side: 0
  posX[i] = x;
  posY[i] = y;
  posZ[i] = z;
  DeviceToReal(device);
  PropagateLinkedMove(device, true, decreasingX, linking != 0 ? partnerUnit : nullptr);
  return kResultOk;
}

// MATLAB thread. The references are taken afresh for d alone, so that the real target turns
// into a device target relative to where d stands now, whatever the link capture holds.
std::int32_t ControllerUnit::SetRealPosition(std::int32_t device, double x, double y, double z) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // after the registry mutex is released
  const std::int32_t linking = linkActive.load();
  RegistryHold hold(*this, linking > 0);
  const int i = device - 1;
  DeviceToReal(device);
  linkRefReal[i][0] = realX[i].load();
  linkRefReal[i][1] = realY[i].load();
  linkRefReal[i][2] = realZ[i].load();
  linkRefPos[i][0] = posX[i].load();
  linkRefPos[i][1] = posY[i].load();
  linkRefPos[i][2] = posZ[i].load();
  realX[i] = x;
  realY[i] = y;
  realZ[i] = z;
  RealToDevice(device, false);
  PropagateLinkedMove(device, true, 0, linking != 0 ? partnerUnit : nullptr);
  return kResultOk;
}

// The inverse of DeviceToReal relative to the references: the real displacement from the
// reference is turned back and added to the device-frame reference. Unforced, an unchanged real
// position leaves the device position alone to the last bit (no round trip through the rotation).
std::int32_t ControllerUnit::RealToDevice(std::int32_t device, bool force) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  const int i = device - 1;
  const double sign = invertX[i].load() > 0 ? -1.0 : 1.0;
  const double dx = realX[i].load() - linkRefReal[i][0].load();
  const double dy = realY[i].load() - linkRefReal[i][1].load();
  const double dz = realZ[i].load() - linkRefReal[i][2].load();
  if (!force && dx == 0.0 && dy == 0.0 && dz == 0.0) return 0;  // a NaN is a change
  const Triple r = RotateAboutZ(-deviceAngle[i].load(), dx, dy, dz);
  posX[i] = sign * r.x + linkRefPos[i][0].load();
  posY[i] = r.y + linkRefPos[i][1].load();
  posZ[i] = r.z + linkRefPos[i][2].load();
  return 1;
}

// Sends the cached position of `device` (0: the active device) as a move of the controller's
// selected device. Refused, with nothing sent: a device number that names no device, a position
// or step size that is not a usable number (a device identification did not find has step 0),
// and a count past the travel limit. A micromanipulator sent to a made-up place can break the
// pipette or the sample, so every doubtful case stays where it is.
std::int32_t ControllerUnit::IssueMove(std::int32_t device) {
  if (ready.load() == 0) return kResultOk;
  const std::int32_t d = device != 0 ? device : currentDevice.load();
  if (!IsDeviceNumber(d)) return kResultRefused;
  const int i = d - 1;
  const double sXY = stepXY[i].load();
  const double sZ = stepZ[i].load();
  double x = posX[i].load(), y = posY[i].load(), z = posZ[i].load();
  if (!UsableStep(sXY) || !UsableStep(sZ)) return kResultRefused;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return kResultRefused;

  // Below the controller's zero the device can only go to zero; the clamp stays in the cache
  // even when the move is refused below.
  if (x < 0.0) posX[i] = x = 0.0;
  if (y < 0.0) posY[i] = y = 0.0;
  if (z < 0.0) posZ[i] = z = 0.0;

  std::uint32_t cx = 0, cy = 0, cz = 0;
  if (!ToCount(x, sXY, &cx) || !ToCount(y, sXY, &cy) || !ToCount(z, sZ, &cz)) return kResultRefused;

  posX[i] = static_cast<double>(cx) * sXY;
  posY[i] = static_cast<double>(cy) * sXY;
  posZ[i] = static_cast<double>(cz) * sZ;
  DeviceToReal(d);

  const std::int32_t operands[3] = {static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy),
                                    static_cast<std::int32_t>(cz)};
  Transact('M', operands, 3, nullptr, 0);  // the poller's next update shows where it went

  if (Logging()) {
    char line[128];
    std::snprintf(line, sizeof line, "X=%.2f Y=%.2f Z=%.2f\n", posX[i].load(), posY[i].load(),
                  posZ[i].load());
    LogText(line);
    LogFlush();
  }
  return kResultOk;
}

// Anchors the real-frame displacements of every link member at its present position.
void ControllerUnit::CaptureLinkReferences() {
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    const int i = d - 1;
    if (linkMember[i].load() == 0) continue;
    DeviceToReal(d);
    linkRefReal[i][0] = realX[i].load();
    linkRefReal[i][1] = realY[i].load();
    linkRefReal[i][2] = realZ[i].load();
    linkRefPos[i][0] = posX[i].load();
    linkRefPos[i][1] = posY[i].load();
    linkRefPos[i][2] = posZ[i].load();
  }
}

// MATLAB thread. The new device counts as active at once; the reply is not waited for beyond the
// transaction, and the poller's next update shows what the controller really selected.
std::int32_t ControllerUnit::SetCurrentDevice(std::int32_t device) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  // Released in reverse: commMutex, the poller resumes, then the registry mutex.
  RegistryHold hold(*this, linkActive.load() > 0);
  ResumeOnExit resume(*this);
  CommHold comm(*this);
  const std::int32_t operand = device;
  Transact('I', &operand, 1, nullptr, 0);
  currentDevice = device;
  return kResultOk;
}

std::int32_t ControllerUnit::CommandHome() { return CommandLetter('H'); }
std::int32_t ControllerUnit::CommandCenter() { return CommandLetter('N'); }
std::int32_t ControllerUnit::CommandInterrupt() { return CommandLetter(0x03); }

// MATLAB thread. \return the reply bytes received (0 when the controller stayed silent within
// the letter's time limit), or -1 when there is no poller to park.
std::int32_t ControllerUnit::CommandLetter(std::uint8_t letter) {
  return TransactLocked(letter, nullptr, 0, nullptr, 0);
}

}  // namespace quaverton

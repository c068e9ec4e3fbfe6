// Moves and action commands: targets in the device and the real frame, the move primitive, the
// choice of the active device and the one-letter actions.
//
// Everything here runs under the unit's exclusive access (see unit/poller.cpp). The commands on
// MATLAB's thread obtain it themselves; IssueMove and RealToDevice also run inside a poller
// cycle (linked and diagonal corrections) and take no lock of their own.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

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

// The counts IssueMove sends for a cached position: negative axes at 0, halves up. False when
// the position cannot be sent: a step size or coordinate that is not a usable number (a device
// that identification did not find has step 0), or a count past the travel limit.
bool CountsFor(double sXY, double sZ, double x, double y, double z, std::uint32_t counts[3]) {
  if (!UsableStep(sXY) || !UsableStep(sZ)) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  return ToCount(x < 0.0 ? 0.0 : x, sXY, &counts[0]) &&
         ToCount(y < 0.0 ? 0.0 : y, sXY, &counts[1]) && ToCount(z < 0.0 ? 0.0 : z, sZ, &counts[2]);
}

// Why a move of device index i to its cached position cannot be sent, as CountsFor decides it.
StatusCode RefusalOf(const ControllerUnit& u, int i) {
  if (!UsableStep(u.stepXY[i].load()) || !UsableStep(u.stepZ[i].load())) {
    return StatusCode::kNotConnected;
  }
  if (!std::isfinite(u.posX[i].load()) || !std::isfinite(u.posY[i].load()) ||
      !std::isfinite(u.posZ[i].load())) {
    return StatusCode::kNotANumber;
  }
  return StatusCode::kBeyondTravel;
}

// What a refused move command puts back: the cached state of the named device as it was.
struct DeviceCache {
  double pos[3], real[3], seen[3], refPos[3], refReal[3];

  DeviceCache(const ControllerUnit& u, int i)
      : pos{u.posX[i].load(), u.posY[i].load(), u.posZ[i].load()},
        real{u.realX[i].load(), u.realY[i].load(), u.realZ[i].load()},
        seen{u.linkSeenX[i].load(), u.linkSeenY[i].load(), u.linkSeenZ[i].load()},
        refPos{u.linkRefPos[i][0].load(), u.linkRefPos[i][1].load(), u.linkRefPos[i][2].load()},
        refReal{u.linkRefReal[i][0].load(), u.linkRefReal[i][1].load(),
                u.linkRefReal[i][2].load()} {}

  void Restore(ControllerUnit& u, int i) const {
    u.posX[i] = pos[0], u.posY[i] = pos[1], u.posZ[i] = pos[2];
    u.realX[i] = real[0], u.realY[i] = real[1], u.realZ[i] = real[2];
    u.linkSeenX[i] = seen[0], u.linkSeenY[i] = seen[1], u.linkSeenZ[i] = seen[2];
    for (int axis = 0; axis < 3; ++axis) {
      u.linkRefPos[i][axis] = refPos[axis];
      u.linkRefReal[i][axis] = refReal[axis];
    }
  }
};

// The body both move commands share (MATLAB thread). `storeTarget(i)` writes the target into
// the cache of device index i and returns decreasingX.
//
// Exclusive access: the poller parked, the registry mutex while linking, and the unit's own line,
// which a linked partner's propagation reaches through that mutex.
//
// A move that would not reach the named device, or that IssueMove refuses for it, is not made: the
// command answers -1 with nothing sent and the cache as it was, so that GetCurrentPosition never
// shows a target as reached that was never sent. A linked leader's target is checked before the
// followers move, since they would otherwise follow a leader that stays where it is.
template <typename StoreTarget>
std::int32_t RunMoveCommand(ControllerUnit& u, std::int32_t device, StoreTarget storeTarget) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  // A device identification did not find: the controller would move the device it really has
  // selected (SetDeviceType can give an absent device step sizes, SetCurrentDevice can name it).
  if (u.deviceConnected[device - 1].load() == 0) {
    NoteCallStatus(StatusCode::kNotConnected, u.portNumber, device);
    return kResultRefused;
  }
  if (!u.PausePoller()) return kResultRefused;
  ResumeOnExit resume(u);  // after both mutexes are released
  const bool linked = u.linkActive.load() > 0;
  RegistryHold registry(u, linked);
  CommHold comm(u);
  ControllerUnit* partner = linked ? u.partnerUnit.load() : nullptr;

  const int i = device - 1;
  const DeviceCache before(u, i);
  const std::int32_t decreasingX = storeTarget(i);
  const bool leaderLinked = linked && u.linkMember[i].load() != 0;
  bool made = u.DispatchReaches(device, decreasingX, partner, linked);
  if (!made) {
    NoteCallStatus(StatusCode::kNotActive, u.portNumber, device, u.currentDevice.load());
  } else if (leaderLinked && !u.MoveAcceptable(device)) {
    NoteCallStatus(RefusalOf(u, i), u.portNumber, device);
    made = false;
  }
  if (made) made = u.PropagateLinkedMove(device, true, decreasingX, partner, linked) == kResultOk;
  if (made) return kResultOk;
  before.Restore(u, i);
  return kResultRefused;
}

}  // namespace

std::int32_t ControllerUnit::SetCurrentPosition(std::int32_t device, double x, double y, double z) {
  return RunMoveCommand(*this, device, [&](int i) {
    const std::int32_t decreasingX = posX[i].load() > x ? 1 : 0;  // a NaN on either side: 0
    posX[i] = x;
    posY[i] = y;
    posZ[i] = z;
    DeviceToReal(i + 1);
    return decreasingX;
  });
}

// The references are taken afresh for d alone, so that the real target turns into a device
// target relative to where d stands now, whatever the link capture holds.
std::int32_t ControllerUnit::SetRealPosition(std::int32_t device, double x, double y, double z) {
  return RunMoveCommand(*this, device, [&](int i) {
    CaptureLinkReferencesOf(i + 1);
    realX[i] = x;
    realY[i] = y;
    realZ[i] = z;
    RealToDevice(i + 1, false);
    return std::int32_t{0};
  });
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
  const double x = posX[i].load(), y = posY[i].load(), z = posZ[i].load();
  if (!UsableStep(sXY) || !UsableStep(sZ) || !std::isfinite(x) || !std::isfinite(y) ||
      !std::isfinite(z)) {
    NoteCallStatus(RefusalOf(*this, i), portNumber, d);
    return kResultRefused;
  }

  // Below the controller's zero the device can only go to zero; the clamp stays in the cache
  // even when the move is refused below.
  if (x < 0.0) posX[i] = 0.0;
  if (y < 0.0) posY[i] = 0.0;
  if (z < 0.0) posZ[i] = 0.0;

  std::uint32_t c[3] = {0, 0, 0};
  if (!CountsFor(sXY, sZ, x, y, z, c)) {
    NoteCallStatus(StatusCode::kBeyondTravel, portNumber, d);
    return kResultRefused;
  }
  const std::uint32_t cx = c[0], cy = c[1], cz = c[2];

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

bool ControllerUnit::MoveAcceptable(std::int32_t device) const {
  if (!IsDeviceNumber(device)) return false;
  const int i = device - 1;
  std::uint32_t counts[3] = {0, 0, 0};
  return CountsFor(stepXY[i].load(), stepZ[i].load(), posX[i].load(), posY[i].load(),
                   posZ[i].load(), counts);
}

// Anchors the real-frame displacements of every link member at its present position.
void ControllerUnit::CaptureLinkReferences() {
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    if (linkMember[d - 1].load() != 0) CaptureLinkReferencesOf(d);
  }
}

void ControllerUnit::CaptureLinkReferencesOf(std::int32_t device) {
  if (!IsDeviceNumber(device)) return;
  const int i = device - 1;
  DeviceToReal(device);
  linkRefReal[i][0] = realX[i].load();
  linkRefReal[i][1] = realY[i].load();
  linkRefReal[i][2] = realZ[i].load();
  linkRefPos[i][0] = posX[i].load();
  linkRefPos[i][1] = posY[i].load();
  linkRefPos[i][2] = posZ[i].load();
}

// MATLAB thread. The new device counts as active at once; the reply is not waited for beyond the
// transaction, and the poller's next update shows what the controller really selected.
std::int32_t ControllerUnit::SetCurrentDevice(std::int32_t device) {
  if (!IsDeviceNumber(device)) return kResultRefused;
  // Sent all the same, as always; the controller ignores it and keeps its selection.
  if (deviceConnected[device - 1].load() == 0) {
    NoteCallStatus(StatusCode::kNotConnected, portNumber, device);
  }
  if (!PausePoller()) return kResultRefused;
  // Released in reverse: commMutex, the poller resumes, then the registry mutex.
  RegistryHold hold(*this, linkActive.load() > 0);
  ResumeOnExit resume(*this);
  CommHold comm(*this);
  SelectDevice(device);
  currentDevice = device;
  return kResultOk;
}

void ControllerUnit::SelectDevice(std::int32_t device) {
  const std::int32_t operand = device;
  Transact('I', &operand, 1, nullptr, 0);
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

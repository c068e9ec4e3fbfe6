// Diagonal mode: a device travels along a straight line in one plane (X-Z, Y-Z or X-Y) through
// the position it had when the mode was set, at a set angle from the plane's first axis.
#include <cmath>
#include <cstring>

#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr double kPi = 3.141592653589793;

DiagonalModeCode CodeOf(const char* mode) {
  if (std::strcmp(mode, "Off") == 0) return kDiagonalOff;  // exactly: "off" is some other mode
  if (std::strcmp(mode, "X-Z") == 0) return kDiagonalXZ;
  if (std::strcmp(mode, "Y-Z") == 0) return kDiagonalYZ;
  if (std::strcmp(mode, "X-Y") == 0) return kDiagonalXY;
  return kDiagonalOther;
}

}  // namespace

// MATLAB thread. Under the unit's line, so that no projection (the poller's, or a partner's
// propagation into this unit) sees a mode without its origin or angle.
std::int32_t ControllerUnit::SetDiagonalMode(const char* mode, double angle) {
  if (mode == nullptr || !std::isfinite(angle)) return kResultRefused;
  CommHold comm(*this);
  const std::int32_t a = currentDevice.load();
  if (!IsDeviceNumber(a)) return kResultRefused;
  const int i = a - 1;
  const DiagonalModeCode code = CodeOf(mode);
  diagonalMode[i] = mode;
  diagonalModeCode[i] = code;
  diagonalOn[i] = code != kDiagonalOff ? 1 : 0;
  diagonalAngle[i] = angle;
  diagonalOrigin[i][0] = posX[i].load();
  diagonalOrigin[i][1] = posY[i].load();
  diagonalOrigin[i][2] = posZ[i].load();
  // The references of this unit's members only; the partner keeps its own.
  CaptureLinkReferences();
  return kResultOk;
}

// Under the caller's exclusive access of this unit. When the first axis of the pair moved since
// the previous poll, the second is put on the line; when only the second moved, the first.
// Angles without a usable slope (+-90 for the first axis, also 0 for the second) change nothing.
// The move dispatch names the device it is about to move: the active device for a move that
// linking does not reach, each follower for its own move.
std::int32_t ControllerUnit::ApplyDiagonalProjection(std::int32_t device) {
  const std::int32_t a = device != 0 ? device : currentDevice.load();
  if (!IsDeviceNumber(a)) return 0;
  const int i = a - 1;
  if (diagonalOn[i].load() == 0) return 0;

  int first = 0, second = 0;  // axes 0 X, 1 Y, 2 Z
  switch (diagonalModeCode[i].load()) {
    case kDiagonalXZ: first = 0, second = 2; break;
    case kDiagonalYZ: first = 1, second = 2; break;
    case kDiagonalXY: first = 0, second = 1; break;
    default: return 0;
  }
  std::atomic<double>* pos[3] = {&posX[i], &posY[i], &posZ[i]};
  const double prev[3] = {prevPosX[i].load(), prevPosY[i].load(), prevPosZ[i].load()};
  const double origin[3] = {diagonalOrigin[i][0].load(), diagonalOrigin[i][1].load(),
                            diagonalOrigin[i][2].load()};
  const double angle = diagonalAngle[i].load();
  const double t = std::tan(angle * kPi / 180.0);  // pi first, then the division
  const double f = pos[first]->load();
  const double s = pos[second]->load();

  if (prev[first] != f) {
    if (angle == 90.0 || angle == -90.0) return 0;
    pos[second]->store(origin[second] + (f - origin[first]) * t);
    return 1;
  }
  if (prev[second] == s) return 0;
  if (angle == 90.0 || angle == -90.0 || angle == 0.0) return 0;
  pos[first]->store(origin[first] + (s - origin[second]) / t);
  return 1;
}

}  // namespace quaverton

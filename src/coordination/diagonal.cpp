// Diagonal mode: a device travels along a straight line in one plane (X-Z, Y-Z or X-Y) through
// the position it had when the mode was set, at a set angle from the plane's first axis.
#include <cmath>
#include <cstring>

#include "coordination/diagonal_line.h"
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

void DiagonalLine::Reset() {
  angle_.store(kDefaultAngle);
  text_ = "Off";
  code_.store(kDiagonalOff);
  origin_.Store(Vec3{});
  on_.store(0);
}

void DiagonalLine::Set(const char* text, double angle, Vec3 origin) {
  const DiagonalModeCode code = CodeOf(text);
  text_ = text;
  code_.store(code);
  on_.store(code != kDiagonalOff ? 1 : 0);
  angle_.store(angle);
  origin_.Store(origin);
}

// Angles without a usable slope (+-90 for the first axis, also 0 for the second) change nothing.
bool DiagonalLine::Correct(Vec3 previous, Vec3* position) const {
  if (!On() || position == nullptr) return false;
  int first = 0, second = 0;  // axes 0 X, 1 Y, 2 Z
  switch (Code()) {
    case kDiagonalXZ: first = 0, second = 2; break;
    case kDiagonalYZ: first = 1, second = 2; break;
    case kDiagonalXY: first = 0, second = 1; break;
    default: return false;
  }
  const Vec3 origin = origin_.Load();
  const double angle = angle_.load();
  const double t = std::tan(angle * kPi / 180.0);  // pi first, then the division
  const double f = (*position)[first];
  const double s = (*position)[second];

  if (previous[first] != f) {
    if (angle == 90.0 || angle == -90.0) return false;
    (*position)[second] = origin[second] + (f - origin[first]) * t;
    return true;
  }
  if (previous[second] == s) return false;
  if (angle == 90.0 || angle == -90.0 || angle == 0.0) return false;
  (*position)[first] = origin[first] + (s - origin[second]) / t;
  return true;
}

// MATLAB thread. Under the unit's line, so that no projection (the poller's, or a partner's
// propagation into this unit) sees a mode without its origin or angle.
std::int32_t ControllerUnit::SetDiagonalMode(const char* mode, double angle) {
  if (mode == nullptr || !std::isfinite(angle)) return kResultRefused;
  CommHold comm(*this);
  Device* device = DeviceAt(currentDevice_.load());
  if (device == nullptr) return kResultRefused;
  device->diagonal.Set(mode, angle, device->pos.Load());
  // The references of this unit's members only; the partner keeps its own.
  CaptureLinkReferences();
  return kResultOk;
}

// Under the caller's exclusive access of this unit. When the first axis of the pair moved since
// the previous poll, the second is put on the line; when only the second moved, the first.
// The move dispatch names the device it is about to move: the active device for a move that
// linking does not reach, each follower for its own move.
std::int32_t ControllerUnit::ApplyDiagonalProjection(std::int32_t number) {
  Device* device = DeviceAt(number != 0 ? number : currentDevice_.load());
  if (device == nullptr || !device->diagonal.On()) return 0;
  Vec3 pos = device->pos.Load();
  if (!device->diagonal.Correct(device->prevPos.Load(), &pos)) return 0;
  device->pos.Store(pos);
  return 1;
}

}  // namespace quaverton

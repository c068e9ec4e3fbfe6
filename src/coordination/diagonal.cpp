// Diagonal mode: a device travels along a straight line in one plane (X-Z, Y-Z or X-Y) through
// the position it had when the mode was set, at a set angle from the plane's first axis.
#include <cmath>
#include <cstring>

#include "unit/diagonal_line.h"
#include "unit/call_status.h"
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
  on_.store(false);
}

void DiagonalLine::Set(const char* text, double angle, Vec3 origin) {
  const DiagonalModeCode code = CodeOf(text);
  text_ = text;
  code_.store(code);
  on_.store(code != kDiagonalOff);
  angle_.store(angle);
  origin_.Store(origin);
}

// Within this many degrees of a multiple of 90 the line cannot be told from an axis: over the
// longest travel (31250 um) the slope differs from 0 (or its inverse from 0) by less than half the
// finest microstep (0.03125 um): 31250 * tan(d) < 0.03125 for d below 5.7e-5 degrees.
constexpr double kAxisToleranceDeg = 5e-5;

// The angle in (-180, 180], and whether it lies on an axis: along the first axis of the pair
// (0 or 180: a move of the second cannot be followed, its slope is infinite) or across it (+-90:
// a move of either cannot be followed). Every angle equal to a guarded one modulo 360 acts as it.
struct Slope {
  double tangent = 0.0;
  bool alongFirst = false;
  bool acrossFirst = false;
};

Slope SlopeOf(double angle) {
  double a = std::fmod(angle, 360.0);  // exact
  if (a <= -180.0) a += 360.0;
  if (a > 180.0) a -= 360.0;
  Slope slope;
  slope.alongFirst = std::fabs(a) < kAxisToleranceDeg || 180.0 - std::fabs(a) < kAxisToleranceDeg;
  slope.acrossFirst = std::fabs(std::fabs(a) - 90.0) < kAxisToleranceDeg;
  // Along the axis the line keeps the second coordinate of its origin exactly.
  slope.tangent = slope.alongFirst ? 0.0 : std::tan(a * kPi / 180.0);  // pi first, then divide
  return slope;
}

DiagonalLine::Correction DiagonalLine::Correct(Vec3 previous, Vec3* position) const {
  if (!On() || position == nullptr) return Correction::kNone;
  int first = 0, second = 0;  // axes 0 X, 1 Y, 2 Z
  switch (Code()) {
    case kDiagonalXZ: first = 0, second = 2; break;
    case kDiagonalYZ: first = 1, second = 2; break;
    case kDiagonalXY: first = 0, second = 1; break;
    default: return Correction::kNone;
  }
  const Vec3 origin = origin_.Load();
  const Slope slope = SlopeOf(angle_.load());
  const double f = (*position)[first];
  const double s = (*position)[second];

  int axis = 0;
  double value = 0.0;
  if (previous[first] != f) {
    if (slope.acrossFirst) return Correction::kNone;
    axis = second;
    value = origin[second] + (f - origin[first]) * slope.tangent;
  } else {
    if (previous[second] == s) return Correction::kNone;
    if (slope.acrossFirst || slope.alongFirst) return Correction::kNone;
    axis = first;
    value = origin[first] + (s - origin[second]) / slope.tangent;
  }
  // Below the controller's zero the line cannot be followed; sent there, the device would stop
  // at 0, off the line. (Past the far end, the move itself is refused as beyond travel.)
  if (!(value >= 0.0)) return Correction::kOutOfRange;
  (*position)[axis] = value;
  return Correction::kCorrected;
}

// MATLAB thread. Under the unit's line, so that no projection (the poller's, or a partner's
// propagation into this unit) sees a mode without its origin or angle.
std::int32_t ControllerUnit::SetDiagonalMode(const char* mode, double angle) {
  if (mode == nullptr || !std::isfinite(angle)) return kResultRefused;
  RegistryHold registry(*this, linking_.Paired());
  CommHold comm(*this);
  Device* device = DeviceAt(devices_.Active());
  if (device == nullptr) return kResultRefused;
  device->diagonal.Set(mode, angle, device->pos.Load());
  // The references of the pair, taken together: taken here alone, the partner's followers would
  // be driven back by every displacement since the group's last capture.
  CaptureWithPartner(Partner());
  return kResultOk;
}

// Under the caller's exclusive access of this unit. When the first axis of the pair moved since
// the previous poll, the second is put on the line; when only the second moved, the first.
// The move dispatch names the device it is about to move: the active device for a move that
// linking does not reach, each follower for its own move.
std::int32_t ControllerUnit::ApplyDiagonalProjection(std::int32_t number) {
  const std::int32_t d = number != 0 ? number : devices_.Active();
  Device* device = DeviceAt(d);
  if (device == nullptr || !device->diagonal.On()) return 0;
  Vec3 pos = device->pos.Load();
  switch (device->diagonal.Correct(device->prevPos.Load(), &pos)) {
    case DiagonalLine::Correction::kNone:
      return 0;
    case DiagonalLine::Correction::kOutOfRange:
      NoteCallStatus(StatusCode::kOffTheLine, PortNumber(), d);
      return -1;
    case DiagonalLine::Correction::kCorrected:
      break;
  }
  device->pos.Store(pos);
  return 1;
}

}  // namespace quaverton

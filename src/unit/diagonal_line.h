// A device's diagonal mode: the line in one plane (X-Z, Y-Z or X-Y) along which it travels, and
// the correction that puts a position back on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "unit/vec3.h"

namespace quaverton {

/// The mode of a device's diagonal mode, kept beside its text so that the poller never reads the
/// text while MATLAB's thread rewrites it.
enum DiagonalModeCode : std::int32_t {
  kDiagonalOff = 0,    // "Off"
  kDiagonalXZ = 1,     // "X-Z": Z follows X
  kDiagonalYZ = 2,     // "Y-Z": Z follows Y
  kDiagonalXY = 3,     // "X-Y": Y follows X
  kDiagonalOther = 4,  // any other text: on, but nothing is corrected
};

/// Threads: written under the unit's commMutex, by MATLAB's thread (SetDiagonalMode,
/// identification) and by identifying a controller that answers again (the poller's thread or
/// MATLAB's); the poller and a partner's propagation read under that mutex. The text is written
/// under that mutex too, and read by no other thread.
class DiagonalLine {
 public:
  static constexpr double kDefaultAngle = 45.0;  // degrees

  /// Identification: "Off", 45 degrees, origin 0.
  void Reset();
  /// The mode `text` at `angle` degrees, through `origin`.
  void Set(const char* text, double angle, Vec3 origin);
  /// The same line through another origin (the device's units changed).
  void MoveOrigin(Vec3 origin) { origin_.Store(origin); }

  bool On() const { return on_.load(); }
  DiagonalModeCode Code() const { return static_cast<DiagonalModeCode>(code_.load()); }
  double Angle() const { return angle_.load(); }
  Vec3 Origin() const { return origin_.Load(); }
  const std::string& Text() const { return text_; }  // under commMutex

  enum class Correction { kNone, kCorrected, kOutOfRange };
  /// Puts `position` on the line when the mode is on and corrects something: when the first axis
  /// of the pair moved since `previous`, the second follows; when only the second moved, the
  /// first. A corrected coordinate below 0 cannot be reached: `position` is then left alone.
  Correction Correct(Vec3 previous, Vec3* position) const;

 private:
  std::string text_;  // empty until identification
  std::atomic<std::int32_t> code_{kDiagonalOff};
  std::atomic<double> angle_{kDefaultAngle};
  SharedVec3 origin_;
  std::atomic<bool> on_{false};
};

}  // namespace quaverton

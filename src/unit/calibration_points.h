// A device's calibration: its stored positions of points 1 to 3 and whether it takes part.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/vec3.h"

namespace quaverton {

/// Threads: MATLAB's thread alone (the calibration commands); the points are values shared whole.
class CalibrationPoints {
 public:
  static constexpr int kPointCount = 3;
  static constexpr bool IsPointNumber(std::int32_t point) {
    return point >= 1 && point <= kPointCount;
  }

  /// Every point back to "not stored" (-1 on every axis).
  void Forget() {
    for (auto& point : points_) point.Store(Vec3{-1.0, -1.0, -1.0});
  }
  /// Point 1 to 3 (others are ignored).
  void Store(std::int32_t point, Vec3 position) {
    if (IsPointNumber(point)) points_[point - 1].Store(position);
  }
  Vec3 Point(std::int32_t point) const {
    return IsPointNumber(point) ? points_[point - 1].Load() : Vec3{-1.0, -1.0, -1.0};
  }

  /// Non-zero while the device takes part in the angle computation.
  std::int32_t Valid() const { return valid_.load(); }
  void SetValid(std::int32_t valid) { valid_.store(valid); }

 private:
  SharedVec3 points_[kPointCount];
  std::atomic<std::int32_t> valid_{0};
};

}  // namespace quaverton

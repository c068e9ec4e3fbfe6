// A device's safe box: software travel limits in its own (device-frame) micrometres, which no
// move of the module leaves, whoever sends it (a command, a linked follower, a diagonal
// correction, a calibration goto). A hand on the knob stays free.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "unit/vec3.h"

namespace quaverton {

/// Threads: written by MATLAB's thread under the unit's commMutex (SetTravelLimits), read by
/// whoever sends a move (under that mutex) and by the queries (anywhere). Each side is one
/// atomic; a box is set whole under the mutex, so a sender never sees half of one.
class TravelLimits {
 public:
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

  /// Where a position lies against the box: inside, or the first axis (0 X, 1 Y, 2 Z) and side
  /// it leaves the box by, with the limit it passes.
  struct Verdict {
    bool inside = true;
    int axis = 0;
    bool below = false;  // under the minimum (else over the maximum)
    double limit = 0.0;
  };

  /// [xmin xmax ymin ymax zmin zmax]; a side that is not finite has no limit.
  void Set(const double box[6]) {
    for (int i = 0; i < 6; ++i) sides_[i].store(std::isfinite(box[i]) ? box[i] : kNone);
  }
  void Clear() {
    for (auto& side : sides_) side.store(kNone);
  }
  /// The box in new units (a change of step sizes): every side keeps its place on the device's
  /// axis, as every other position kept of the device does. `xy` and `z` are new over old step
  /// size; a side without a limit stays without one.
  void Rescaled(double xy, double z) {
    for (int i = 0; i < 6; ++i) {
      const double side = sides_[i].load();
      if (!std::isnan(side)) sides_[i].store(side * (i < 4 ? xy : z));
    }
  }
  /// The six sides, NaN where there is no limit.
  void Get(double box[6]) const {
    for (int i = 0; i < 6; ++i) box[i] = sides_[i].load();
  }
  bool Any() const {
    for (const auto& side : sides_) {
      if (!std::isnan(side.load())) return true;
    }
    return false;
  }
  /// A position on the boundary is inside; a side without a limit holds anything.
  Verdict Judge(Vec3 p) const {
    for (int axis = 0; axis < 3; ++axis) {
      const double low = sides_[2 * axis].load();
      const double high = sides_[2 * axis + 1].load();
      if (!std::isnan(low) && p[axis] < low) return Verdict{false, axis, true, low};
      if (!std::isnan(high) && p[axis] > high) return Verdict{false, axis, false, high};
    }
    return Verdict{};
  }

  /// A reading outside the box was logged already (the first one of each stay outside is).
  bool OutsideNoted() const { return outsideNoted_.load(); }
  void NoteOutside(bool outside) { outsideNoted_.store(outside); }

 private:
  std::atomic<double> sides_[6] = {{kNone}, {kNone}, {kNone}, {kNone}, {kNone}, {kNone}};
  std::atomic<bool> outsideNoted_{false};  // the update's, under commMutex
};

}  // namespace quaverton

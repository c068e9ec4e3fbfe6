// Positions as values: a 3-vector of micrometres (or of anything per axis), and a shared slot for
// one that two threads read and write whole.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace quaverton {

/// X, Y and Z of a position, a displacement, a target, a reference or an origin.
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  /// Axis 0 is X, 1 is Y, anything else Z.
  constexpr double operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
  constexpr double& operator[](int axis) { return axis == 0 ? x : axis == 1 ? y : z; }

  friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
  /// Exact, axis by axis: a NaN on either side makes two positions differ.
  friend constexpr bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
  friend constexpr bool operator!=(Vec3 a, Vec3 b) { return !(a == b); }
};

/// Whether every axis is a usable number (no NaN, no infinity).
inline bool AllFinite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

/// One Vec3 shared between threads, always read and written whole: a reader never sees X of one
/// store with Y of another. A sequence count, odd while a store is under way, tells a reader to
/// read again; stores from two threads take turns on it. Every access is an atomic, so the slot
/// is safe without any outside lock, and costs a reader three loads and two counter reads.
class SharedVec3 {
 public:
  SharedVec3() = default;
  explicit SharedVec3(Vec3 v) { Store(v); }
  SharedVec3(const SharedVec3&) = delete;
  SharedVec3& operator=(const SharedVec3&) = delete;

  Vec3 Load() const {
    for (;;) {
      const std::uint32_t before = sequence_.load();
      if ((before & 1u) == 0) {
        const Vec3 v{x_.load(), y_.load(), z_.load()};
        if (sequence_.load() == before) return v;
      }
    }
  }

  void Store(Vec3 v) {
    std::uint32_t s = sequence_.load();
    while ((s & 1u) != 0 || !sequence_.compare_exchange_weak(s, s + 1)) s = sequence_.load();
    x_.store(v.x);
    y_.store(v.y);
    z_.store(v.z);
    sequence_.store(s + 2);
  }

  /// One axis replaced, the others kept (the whole store stays one store).
  void StoreAxis(int axis, double value) {
    Vec3 v = Load();
    v[axis] = value;
    Store(v);
  }

 private:
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<double> x_{0.0};
  std::atomic<double> y_{0.0};
  std::atomic<double> z_{0.0};
};

}  // namespace quaverton

// What the controller last reported for a device, kept apart from its cached position.
//
// The cached device position is also where a move stores its target before it
// is sent, so right after a move it shows where the device is going, not where it is. The record
// here is written only where an update decodes a valid position reply: it always holds a
// position the controller reported, the time of that reading and how many readings of the device
// there have been since the unit opened, so M-code can tell a fresh reading from an old one.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "unit/vec3.h"

namespace quaverton {

/// One reading of one device.
struct MeasuredReading {
  double device[3] = {0.0, 0.0, 0.0};  // µm, device frame, at the step sizes of that moment
  double real[3] = {0.0, 0.0, 0.0};    // µm, real frame, with the handedness and angle of then
  double time = 0.0;                   // seconds (platform::MonotonicSeconds) of the decoding
  double asked = 0.0;                  // when the query that gave it went out
  double askedBefore = 0.0;            // ... the one of the reading of the device before it
  double since = 0.0;                  // the first of the readings in a row at this place
  std::uint64_t count = 0;             // readings of the device since the unit opened; 0: none
};

/// The latest reading of one device: the one store of what the controller reported for it.
/// Written by whichever thread takes a reading (under the unit's commMutex, so one writer at a
/// time), read by MATLAB's thread at any moment. A tiny lock keeps each reading whole: a reader
/// never mixes X of one reading with Y of another. It is held only to copy one reading, so a spin
/// is all it needs (no OS object, no allocation).
class MeasuredPosition {
 public:
  MeasuredPosition() = default;
  MeasuredPosition(const MeasuredPosition&) = delete;
  MeasuredPosition& operator=(const MeasuredPosition&) = delete;

  /// Forgets the reading (the unit opens, the device is gone): none so far, and `at` stands for
  /// where the device is believed to be.
  void Forget(Vec3 at = Vec3{}) {
    Hold hold(busy_);
    reading_ = MeasuredReading{};
    Put(at, reading_.device);
    Put(at, reading_.real);
  }
  /// Keeps a reading, asked for at `asked` and decoded at `time`, and counts it.
  void Record(Vec3 device, Vec3 real, double time, double asked) {
    Hold hold(busy_);
    const Vec3 before{reading_.device[0], reading_.device[1], reading_.device[2]};
    if (reading_.count == 0 || device != before) reading_.since = time;
    Put(device, reading_.device);
    Put(real, reading_.real);
    reading_.time = time;
    reading_.askedBefore = reading_.asked;
    reading_.asked = asked;
    ++reading_.count;
  }
  /// The same reading in other step sizes or another frame: its times and count kept.
  void Reframe(Vec3 device, Vec3 real) {
    Hold hold(busy_);
    Put(device, reading_.device);
    Put(real, reading_.real);
  }
  MeasuredReading Latest() const {
    Hold hold(busy_);
    return reading_;
  }
  /// The reading in the device frame.
  Vec3 Position() const {
    const MeasuredReading r = Latest();
    return Vec3{r.device[0], r.device[1], r.device[2]};
  }

 private:
  static void Put(Vec3 v, double out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
  }
  class Hold {
   public:
    explicit Hold(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    ~Hold() { flag_.clear(std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  MeasuredReading reading_;
};

/// The row of GetMeasuredPosition: [X Y Z realX realY realZ age readings], age in seconds at
/// `now`. A device never read: NaN positions, an infinite age and 0 readings.
inline void MeasuredRow(const MeasuredReading& r, double now, double row[8]) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bool read = r.count > 0;
  for (int axis = 0; axis < 3; ++axis) {
    row[axis] = read ? r.device[axis] : nan;
    row[3 + axis] = read ? r.real[axis] : nan;
  }
  const double age = now - r.time;
  row[6] = read ? (age > 0.0 ? age : 0.0) : std::numeric_limits<double>::infinity();
  row[7] = static_cast<double>(r.count);
}

}  // namespace quaverton

// What the controller last reported for each device, kept apart from the cached positions.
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

#include "unit/result_codes.h"

namespace quaverton {

/// One reading of one device.
struct MeasuredReading {
  double device[3] = {0.0, 0.0, 0.0};  // µm, device frame, at the step sizes of that moment
  double real[3] = {0.0, 0.0, 0.0};    // µm, real frame, with the handedness and angle of then
  double time = 0.0;                   // seconds (platform::MonotonicSeconds) of the decoding
  std::uint64_t count = 0;             // readings of the device since the unit opened; 0: none
};

/// The latest reading of each of the four devices. Written by whichever thread runs the update
/// (under the unit's commMutex, so one writer at a time), read by MATLAB's thread at any moment.
/// A tiny lock keeps each reading whole: a reader never mixes X of one reading with Y of another.
/// It is held only to copy one reading, so a spin is all it needs (no OS object, no allocation).
class MeasuredPositions {
 public:
  MeasuredPositions() = default;
  MeasuredPositions(const MeasuredPositions&) = delete;
  MeasuredPositions& operator=(const MeasuredPositions&) = delete;

  /// Forgets every reading (the unit opens): no device has been read.
  void Reset() {
    Hold hold(busy_);
    for (MeasuredReading& r : readings_) r = MeasuredReading{};
  }

  /// Forgets the readings of `device` (1..4): it is no longer connected.
  void Forget(std::int32_t device) {
    if (!IsDeviceNumber(device)) return;
    Hold hold(busy_);
    readings_[device - 1] = MeasuredReading{};
  }

  /// Keeps a reading of `device` (1..4; other numbers are ignored) and counts it.
  void Record(std::int32_t device, const double deviceFrame[3], const double realFrame[3],
              double time) {
    if (!IsDeviceNumber(device)) return;
    Hold hold(busy_);
    MeasuredReading& r = readings_[device - 1];
    for (int axis = 0; axis < 3; ++axis) {
      r.device[axis] = deviceFrame[axis];
      r.real[axis] = realFrame[axis];
    }
    r.time = time;
    ++r.count;
  }

  /// The latest reading of `device` (if any) in another frame or other step sizes: the same
  /// reading, its time and count kept.
  void Reframe(std::int32_t device, const double deviceFrame[3], const double realFrame[3]) {
    if (!IsDeviceNumber(device)) return;
    Hold hold(busy_);
    MeasuredReading& r = readings_[device - 1];
    if (r.count == 0) return;
    for (int axis = 0; axis < 3; ++axis) {
      r.device[axis] = deviceFrame[axis];
      r.real[axis] = realFrame[axis];
    }
  }

  /// The latest reading of `device`. \return false (nothing written) for a number outside 1..4.
  bool Latest(std::int32_t device, MeasuredReading* out) const {
    if (!IsDeviceNumber(device) || out == nullptr) return false;
    Hold hold(busy_);
    *out = readings_[device - 1];
    return true;
  }

 private:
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
  MeasuredReading readings_[kDeviceCount];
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

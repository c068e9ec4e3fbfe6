// One device of a controller: everything the unit knows and keeps about it.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/calibration_points.h"
#include "unit/device_link.h"
#include "unit/measured_position.h"
#include "unit/diagonal_line.h"
#include "unit/travel.h"
#include "unit/travel_limits.h"
#include "unit/vec3.h"

namespace quaverton {

/// Threads. `pos` and `real` are written by MATLAB's thread and the poller under the unit's
/// exclusive access (the poller parked, or commMutex), and read anywhere: the cached answers read
/// them without a lock, which SharedVec3 makes safe and whole. `prevPos` and `straightSnap` are
/// written and read under commMutex (the snapshot is read by MATLAB's thread while a straight move
/// is under way, and is complete before the move's flag rises). The settings (`connected`, step
/// sizes, handedness, type, angle) are written under commMutex by MATLAB's thread, and by
/// identifying a controller that answers again (the poller's thread or MATLAB's), and read
/// anywhere.
/// `travel` and `measured` are written under commMutex (by the frames that start or end travel, and
/// by the update) and read anywhere; so are `selectedAt` (by every select of the device) and
/// `ackAwaited` (by every frame that makes it travel).
/// The diagonal mode, the link part and the calibration say their own rules.
struct Device {
  std::atomic<std::int32_t> connected{0};  // identification found the device (raw flag byte)
  SharedVec3 pos;           // cached device position, µm in the controller's frame
  SharedVec3 real;          // the same in the real frame
  SharedVec3 prevPos;       // the device position before the latest update of the device
  SharedVec3 straightSnap;  // where the device was when a straight move began
  MeasuredPosition measured;  // the reading the controller last reported for the device
  Travel travel;            // the travel under way, and the last target sent
  TravelLimits limits;      // the safe box (none after the open)
  std::atomic<double> stepXY{0.0};  // µm per microstep of X and Y
  std::atomic<double> stepZ{0.0};   // µm per microstep of Z
  std::atomic<bool> handed{false};  // left-handed: X mirrored in the real frame
  std::atomic<std::int32_t> type{0};  // 0 or 1 as SetDeviceType set it last (identification: 0)
  std::atomic<double> angle{0.0};        // device angle, degrees
  // When a select of the device last ended (platform::MonotonicSeconds; 0: never): a reading
  // asked for before it may be another device's.
  std::atomic<double> selectedAt{0.0};
  // Its last frame that makes travel went unacknowledged: the line's late-reply count that
  // frame's acknowledgement waits to see pass (as the unit's ackAwaited_); 0: acknowledged.
  std::atomic<std::uint32_t> ackAwaited{0};
  DiagonalLine diagonal;
  DeviceLink link;
  CalibrationPoints calibration;

  bool Connected() const { return connected.load() != 0; }
  bool Handed() const { return handed.load(); }
  /// Where the device will stand: its target while a commanded move is on its way, else its
  /// cached position.
  Vec3 Destination() const { return travel.ToTarget() ? travel.Target() : pos.Load(); }
};

}  // namespace quaverton

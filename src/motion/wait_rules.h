// The rules by which the readings of a device tell where a relative move starts and when a wait
// for the device is over. Pure functions of what the unit keeps of the device (its travel and its
// judge, its latest reading, its last select); every host asks the module, so that MATLAB, Octave
// and Python wait and move by the same rules.
#pragma once

#include <cstdint>

#include "unit/device.h"
#include "unit/measured_position.h"
#include "unit/vec3.h"

namespace quaverton {

/// The work position's wait: the device counts as home once any axis reads this close to 0 (µm).
constexpr double kNearOriginUm = 16.0;
/// Whether a device at `at` (µm) counts as home. A NaN counts too: nothing is left to wait for.
inline bool NearOrigin(Vec3 at) {
  return !(at.x > kNearOriginUm && at.y > kNearOriginUm && at.z > kNearOriginUm);
}
/// How long a relative move waits in all for what tells where it starts (s).
constexpr double kStartWaitS = 5.0;
/// How long the controller must have stopped answering before a wait counts it offline (s): one
/// query that goes unanswered and is answered when asked again is no fault.
constexpr double kOfflineGraceS = 1.0;

/// Whether `reading` of `device` was asked for since the device's last select. A reply that names
/// its device (`namesDevice`: every generation but the old one) says itself which device it is
/// about; one that names none counts only once its query went out after the select had settled:
/// before that the controller may still have answered for the device selected before.
bool ReadSinceSelect(const Device& device, const MeasuredReading& reading, bool namesDevice);

/// What a relative move needs to know beyond the device.
struct StartFacts {
  double callStart = 0.0;   // when the call began (platform::MonotonicSeconds)
  bool ackPending = false;  // the frame of its travel under way is not acknowledged
  bool namesDevice = true;  // the controller's position replies name their device
};

/// Where a relative move starts, or that nothing tells it yet.
struct StartPoint {
  enum class Kind { kNotYet, kTarget, kReading };
  Kind kind = Kind::kNotYet;
  Vec3 device;  // µm, device frame
  Vec3 real;    // µm, real frame
};

/// The start of a relative move of `device`:
///  - the target of a move the readings show on its way there: its travel to the target under
///    way, and no reading since its frame went out (when the controller acknowledged the frame:
///    one that did not may have lost it, or a hand may have stopped the device meanwhile), or
///    two readings asked for since the call began, the second nearer the target than the first.
///    In the real frame, the target as its command named it there when it was
///    (Travel::RealTarget), else the device target turned into the real frame;
///  - while the device reads part of the way and standing still, nothing yet: the travel's judge
///    decides (still travelling, or stopped short);
///  - otherwise a reading asked for since the call began and since the device's last select
///    (which is also after any change of its step sizes or frame made before the call).
StartPoint JudgeStart(const Device& device, const StartFacts& facts);

/// A wait's verdict on one step, as JudgeWait answers it.
enum class WaitVerdict : std::int32_t {
  kWaiting = 0,
  kThere = 1,         // read at its target and at rest (home: near the origin)
  kStoppedShort = 2,  // came to rest away from its target
  kCameToRest = 3,    // a travel with no target of the module's came to rest (home, centre, the
                      // work position, a stop, a hand; no travel known)
  kOffline = 4,       // the controller has not answered for kOfflineGraceS or more
};

enum class WaitMode : std::int32_t { kTarget = 0, kHome = 1 };

struct WaitFacts {
  bool answering = false;   // the controller answers its position queries
  bool offline = false;     // it has not answered for kOfflineGraceS or more
  bool namesDevice = true;  // its position replies name their device
  WaitMode mode = WaitMode::kTarget;
};

/// The verdict on `reading`, the latest of `device`. Only a reading taken since the device's last
/// select counts, and only while the controller answers.
///  - there: the travel's judge read the device at the target of its travel (Travel::kArrived)
///    and it reads within half a microstep of it, unchanged since (a device sent to a target
///    stops there, so the judge's arrival is its rest; a hand that moved it since must have left
///    it still for the judge's rest window again);
///  - stopped short: the judge found it at rest away from its target, and it has not moved since
///    (or stood still for the rest window again, away from the target);
///  - came to rest: the same for a travel with no target (Travel::kCameToRest); with no travel
///    known, once its readings have stood still for the judge's rest window;
///  - home (WaitMode::kHome): there once any axis reads within kNearOriginUm of 0; any other end
///    of its travel is "came to rest".
WaitVerdict JudgeWaitStep(const Device& device, const MeasuredReading& reading,
                          const WaitFacts& facts);

}  // namespace quaverton

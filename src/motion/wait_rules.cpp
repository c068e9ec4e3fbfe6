#include "motion/wait_rules.h"

#include <cmath>

#include "protocol/protocol.h"
#include "unit/geometry.h"
#include "unit/travel.h"

namespace quaverton {

namespace {

constexpr double kSelectSettleS = protocol::kSelectSettleMs / 1000.0;

Vec3 DeviceOf(const MeasuredReading& r) { return Vec3{r.device[0], r.device[1], r.device[2]}; }

bool AtTarget(const Device& device, Vec3 at, Vec3 target) {
  const double xy = device.stepXY.load() / 2.0, z = device.stepZ.load() / 2.0;
  return std::fabs(at.x - target.x) <= xy && std::fabs(at.y - target.y) <= xy &&
         std::fabs(at.z - target.z) <= z;
}

// The verdict on a wait for the device's target (or for any end of its travel).
WaitVerdict TargetVerdict(const Device& device, const MeasuredReading& r) {
  const Travel& travel = device.travel;
  // Still: read at one place for the judge's rest window, or unchanged since the reading that
  // ended the travel.
  const bool restWindow = r.time - r.since >= Travel::kRestWindowS;
  const bool unchanged = r.since <= travel.EndedAt();
  switch (travel.Now()) {
    case Travel::Phase::kToTarget:
    case Travel::Phase::kToItsOwnPlace:
      return WaitVerdict::kWaiting;
    case Travel::Phase::kNone:
      return restWindow ? WaitVerdict::kCameToRest : WaitVerdict::kWaiting;
    case Travel::Phase::kCameToRest:
      return restWindow || unchanged ? WaitVerdict::kCameToRest : WaitVerdict::kWaiting;
    case Travel::Phase::kArrived:
    case Travel::Phase::kStoppedShort:
      if (!restWindow && !unchanged) return WaitVerdict::kWaiting;
      return AtTarget(device, DeviceOf(r), travel.Target()) ? WaitVerdict::kThere
                                                            : WaitVerdict::kStoppedShort;
  }
  return WaitVerdict::kWaiting;
}

}  // namespace

bool ReadSinceSelect(const Device& device, const MeasuredReading& reading, bool namesDevice) {
  const double selectedAt = device.selectedAt.load();
  return reading.count > 0 && (namesDevice ? reading.asked >= selectedAt
                                           : reading.asked >= selectedAt + kSelectSettleS);
}

StartPoint JudgeStart(const Device& device, const StartFacts& facts) {
  StartPoint start;
  const Travel& travel = device.travel;
  const MeasuredReading r = device.measured.Latest();
  if (travel.ToTarget()) {
    // The latest reading is the one the judge took last: it moved on when its time is the
    // travel's last change. It moved on from a reading asked for this call too: the first one
    // since differs from the last one before as well when the device stopped in between (a
    // hand), or moved only while a command waited for an acknowledgement that did not come.
    const bool movedOn = r.count >= 2 && r.askedBefore >= facts.callStart &&
                         travel.LastChange() == r.time && travel.Approaching();
    if ((travel.Readings() == 0 && !facts.ackPending) || movedOn) {
      start.kind = StartPoint::Kind::kTarget;
      start.device = travel.Target();
      if (!travel.RealTarget(&start.real)) start.real = RealOf(device, start.device);
    }
    return start;
  }
  if (r.count > 0 && r.asked >= facts.callStart && ReadSinceSelect(device, r, facts.namesDevice)) {
    start.kind = StartPoint::Kind::kReading;
    start.device = DeviceOf(r);
    start.real = Vec3{r.real[0], r.real[1], r.real[2]};
  }
  return start;
}

WaitVerdict JudgeWaitStep(const Device& device, const MeasuredReading& reading,
                          const WaitFacts& facts) {
  if (facts.offline) return WaitVerdict::kOffline;
  if (!facts.answering || !ReadSinceSelect(device, reading, facts.namesDevice)) {
    return WaitVerdict::kWaiting;
  }
  if (facts.mode == WaitMode::kHome) {
    if (NearOrigin(DeviceOf(reading))) return WaitVerdict::kThere;
    // Home not reached: whatever ended its travel, it came to rest elsewhere.
    return TargetVerdict(device, reading) == WaitVerdict::kWaiting ? WaitVerdict::kWaiting
                                                                   : WaitVerdict::kCameToRest;
  }
  return TargetVerdict(device, reading);
}

}  // namespace quaverton

// The safe box of each device: setting and reading it, the actions it refuses, the readings
// outside it that a hand caused, and the notices that tell the host about them and about hand
// moves passed on or held back.
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "numbers/decimal_text.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr char kAxes[] = "XYZ";

// "device 2 Z 1750.00 below 1800.00"
void DescribeOutside(const CallStatus& s, char* text, std::size_t capacity) {
  char target[32], limit[32];
  WriteFixed(target, sizeof target, s.target, 2);
  WriteFixed(limit, sizeof limit, s.limit, 2);
  std::snprintf(text, capacity, "device %d %c %s %s %s", static_cast<int>(s.device),
                kAxes[s.value % 3], target, s.value >= 3 ? "below" : "above", limit);
}

}  // namespace

// MATLAB thread. Under the line, so that a sender never checks against half a box.
std::int32_t ControllerUnit::SetTravelLimits(std::int32_t number, const double* box,
                                             std::int32_t count) {
  Device* device = DeviceAt(number);
  if (device == nullptr) {
    NoteCallStatus(StatusCode::kNoSuchDevice, PortNumber(), number);
    return kResultRefused;
  }
  if (count != 0 && (count != 6 || box == nullptr)) {
    NoteCallStatus(StatusCode::kBadArgument);
    return kResultRefused;
  }
  double sides[6];
  for (int i = 0; i < 6; ++i) sides[i] = count == 6 ? box[i] : TravelLimits::kNone;
  for (int axis = 0; axis < 3 && count == 6; ++axis) {
    const double low = sides[2 * axis], high = sides[2 * axis + 1];
    // -Inf below and +Inf above mean no limit; the other way round they exclude everything.
    if (low == HUGE_VAL || high == -HUGE_VAL || (low > high)) {
      NoteInvertedLimits(PortNumber(), number, axis, low, high);
      return kResultRefused;
    }
  }
  CommHold comm(*this);
  if (count == 0) {
    device->limits.Clear();
  } else {
    device->limits.Set(sides);
  }
  device->limits.NoteOutside(false);  // a reading outside the new box is news again
  return kResultOk;
}

std::int32_t ControllerUnit::GetTravelLimits(std::int32_t number, double box[6]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || box == nullptr) return kResultRefused;
  device->limits.Get(box);
  return kResultOk;
}

bool ControllerUnit::ActionAllowed(std::uint8_t letter, std::int32_t number) {
  const Device* device = DeviceAt(number);
  if (device == nullptr || !device->limits.Any()) return true;
  if (letter == protocol::kHome) {
    // Home goes to the controller's origin.
    Vec3 origin{};
    return WithinLimits(number, origin);
  }
  if (letter == protocol::kCentre || letter == protocol::kWorkPosition) {
    // The controller chooses where: no box can be kept.
    NoteCallStatus(StatusCode::kBoxedAction, PortNumber(), number, letter);
    return false;
  }
  return true;
}

void ControllerUnit::JudgeAgainstLimits(std::int32_t number, Vec3 reading) {
  Device* device = DeviceAt(number);
  if (device == nullptr || !device->limits.Any()) return;
  const TravelLimits::Verdict verdict = device->limits.Judge(reading);
  if (verdict.inside) {
    device->limits.NoteOutside(false);
    return;
  }
  if (device->limits.OutsideNoted()) return;
  device->limits.NoteOutside(true);
  if (line_.Logging()) {
    CallStatus status;
    status.device = number;
    status.value = verdict.axis + (verdict.below ? 3 : 0);
    status.target = reading[verdict.axis];
    status.limit = verdict.limit;
    char what[96], text[192];
    DescribeOutside(status, what, sizeof what);
    std::snprintf(text, sizeof text, "$ Outside limits on COM%d: %s (a reading; nothing was sent)\n",
                  static_cast<int>(PortNumber()), what);
    line_.LogText(text);
    line_.LogFlush();
  }
  Notice notice;
  notice.kind = NoticeKind::kOutsideLimits;
  notice.device = number;
  notice.position = reading;
  notice.axis = verdict.axis;
  notice.below = verdict.below;
  notice.coordinate = reading[verdict.axis];
  notice.limit = verdict.limit;
  PostNotice(notice);
}

void ControllerUnit::NoteHandMoveHeld(std::int32_t leader, const CallStatus& status) {
  const Device* lead = DeviceAt(leader);
  if (lead == nullptr) return;
  Notice notice;
  notice.kind = NoticeKind::kHandMoveHeld;
  notice.device = leader;
  notice.position = lead->pos.Load();
  notice.otherPort = status.port;
  notice.otherDevice = status.device;
  if (status.code == StatusCode::kOutsideLimits) {
    notice.reason = static_cast<std::int32_t>(StatusCode::kOutsideLimits);
    notice.axis = status.value % 3;
    notice.below = status.value >= 3;
    notice.coordinate = status.target;
    notice.limit = status.limit;
    if (line_.Logging()) {
      char what[96], text[192];
      DescribeOutside(status, what, sizeof what);
      std::snprintf(text, sizeof text,
                    "$ Outside limits on COM%d: %s; the hand move was not passed on\n",
                    static_cast<int>(status.port), what);
      line_.LogText(text);
      line_.LogFlush();
    }
  } else {
    notice.reason = status.value;  // kFollowerRefused: why the follower's move was not sent
  }
  PostNotice(notice);
}

void ControllerUnit::NoteHandMovePassedOn(std::int32_t leader, std::int32_t moved,
                                          std::int32_t stayed, const ControllerUnit* partner) {
  const Device* lead = DeviceAt(leader);
  if (lead == nullptr) return;
  Notice notice;
  notice.kind = NoticeKind::kHandMovePassedOn;
  notice.device = leader;
  notice.position = lead->pos.Load();
  notice.moved = moved;
  notice.stayed = stayed;
  notice.otherPort = partner != nullptr ? partner->PortNumber() : 0;
  PostNotice(notice);
}

void ControllerUnit::PostNotice(Notice notice) {
  notice.time = platform::MonotonicSeconds();
  notice.handle = slot;
  notice.port = PortNumber();
  notices_.Post(notice);
}

}  // namespace quaverton

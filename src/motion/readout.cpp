// Position readout: the update from the controller, the cached answers and the two frames.
#include <cmath>

#include "protocol/protocol.h"
#include "unit/movement.h"
#include "unit/call_status.h"
#include "platform/platform.h"
#include "unit/controller_unit.h"
#include "unit/geometry.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

// How long after the query that found a device at the target of its travel the travel's late
// acknowledgement may still come: the rest of its last microstep (0.42 s a microstep at
// 0.15 µm/s, the slow travel the judge's rest window is made for) and a reply's latency on a
// loaded host.
constexpr double kArrivalAckS = 2.0;

}  // namespace

std::int32_t ControllerUnit::QueryPosition(std::int32_t counts[4]) {
  std::int32_t number = 0;
  const CallStatus before = CurrentCallStatus();
  // A query that gets nothing at all: the controller may be off, and what it says next may come
  // from a controller restarted meanwhile.
  const auto unanswered = [this] {
    SetAnswering(Answering::kSilent);
    if (Ready()) silent_.store(true);
  };
  if (Transact(protocol::kPosition, nullptr, 0, counts, 4) > 0) {
    number = counts[0];
  } else {
    unanswered();
  }
  // A reply too short to decode leaves device 0, a garbled one any number: ask once more.
  if (!IsDeviceNumber(number)) {
    const std::int32_t received = Transact(protocol::kPosition, nullptr, 0, counts, 4);
    if (received > 0) {
      number = counts[0];
    } else {
      unanswered();
    }
    if (!IsDeviceNumber(number)) {
      SetAnswering(Answering::kSilent);
      // A reply came, but could not be read (short, shifted, garbled): that is the news, not a
      // reply that did not come whole. One that went unanswered keeps its own status.
      if (received > 0) RestoreCallStatus(before);
      NoteCallStatus(StatusCode::kBadReply, PortNumber(), 0, protocol::kPosition);
      return 0;
    }
  }
  RestoreCallStatus(before);  // a first query that failed was made good by the second
  return number;
}

// The one way a reading enters a device, whoever took it: stored whole for MATLAB (before any
// motion rule writes a target into the cache), held against the device's safe box, and judged
// against its travel. A fresh reading or identification runs no rule on it; the poll's caller
// does (RunMotionRules).
ReadingNews ControllerUnit::TakeReading(std::int32_t number, const std::int32_t counts[4],
                                        ReadingSource source, double asked) {
  Device& device = *DeviceAt(number);
  const Vec3 previous = device.pos.Load();
  const Vec3 lastReading = device.measured.Position();
  const Vec3 now = PositionOfCounts(device, counts + 1);
  device.pos.Store(now);
  DeviceToReal(number);
  const double time = platform::MonotonicSeconds();
  device.measured.Record(now, device.real.Load(), time, asked);
  if (Ready()) JudgeAgainstLimits(number, now);
  const ReadingNews news = JudgeReading(device, previous, lastReading, now, time);
  // Outside a poll nothing is passed on from the change: the device stands where it was read.
  if (source != ReadingSource::kPoll && !device.travel.Under()) device.prevPos.Store(now);
  return news;
}

std::int32_t ControllerUnit::UpdateCurrentPosition(bool linked) {
  std::int32_t counts[4] = {0, 0, 0, 0};
  const std::int32_t number = QueryPosition(counts);
  if (number == 0) return kResultRefused;
  const double asked = line_.LastWriteAt();  // the query that was answered
  // A controller that was silent may have been restarted meanwhile: until it is identified again
  // nothing is judged, moved or passed on from what the unit knew before.
  if (silent_.load()) {
    return Reidentify(linked) == kResultOk ? devices_.Active() : kResultRefused;
  }
  SetAnswering(Answering::kYes);
  if (AckCame()) AckSettled();

  const bool awaitedHere = AckPending(*DeviceAt(number));
  const ReadingNews news = TakeReading(number, counts, ReadingSource::kPoll, asked);
  // A frame that makes travel went unacknowledged and the controller has not answered it late
  // since: a controller that restarted in between lost it, and its counts started afresh. A
  // reading that would end a travel or move linked devices is taken only once the controller has
  // been identified again (which moves nothing and passes nothing on).
  //
  // Except the device arriving at the target of the travel that waits: the controller
  // acknowledges a travel as it ends, and a query it answers on the last microstep reads the
  // target before the acknowledgement is on the line (a slow travel's last microstep lasts
  // longer than a poll). That acknowledgement is given kArrivalAckS from the query that found
  // the device there; a controller that restarted and happens to count from the target never
  // sends it, and is identified again then.
  if (Ready() && ackAwaited_.load() != 0) {
    if (news.arrived && awaitedHere && arrivedUnacked_.load() < 0.0) arrivedUnacked_.store(asked);
    const double arrivedAt = arrivedUnacked_.load();
    const bool overdue = arrivedAt >= 0.0 && asked - arrivedAt >= kArrivalAckS;
    const bool arriving = news.arrived && awaitedHere;
    if (overdue || ((news.moved || news.ended) && !arriving)) {
      silent_.store(true);
      return Reidentify(linked) == kResultOk ? devices_.Active() : kResultRefused;
    }
  }

  // Identification's first reads find every device where it stands, not moving: the rules would
  // take the step from "unknown" to the first position for a hand move and pass it on later.
  if (Ready() && RunMotionRules(number, news, linked)) return devices_.Active();

  // Identification sets the active device itself while it runs updates.
  if (number != devices_.Active() && Ready()) devices_.SetActive(number);
  return devices_.Active();
}

bool ControllerUnit::AckCame() const {
  const std::uint32_t awaited = ackAwaited_.load();
  return awaited != 0 && line_.LateReplies() >= awaited;
}

void ControllerUnit::AckSettled() {
  arrivedUnacked_.store(-1.0);
  ackAwaited_.store(0);
}

bool ControllerUnit::AckPending(const Device& device) const {
  const std::uint32_t awaited = device.ackAwaited.load();
  return awaited != 0 && line_.LateReplies() < awaited;
}

// The time first: a reader that finds the controller silent finds when it fell silent too.
void ControllerUnit::SetAnswering(Answering answering) {
  if (answering != Answering::kYes && online_.load() == Answering::kYes) {
    silentSince_.store(platform::MonotonicSeconds());
  }
  online_.store(answering);
}

bool ControllerUnit::SilentFor(double seconds) const {
  const Answering answering = online_.load();
  if (answering == Answering::kYes) return false;
  return answering == Answering::kClosed ||
         platform::MonotonicSeconds() - silentSince_.load() >= seconds;
}

bool ControllerUnit::AnsweredWithin(double seconds) const {
  const double answeredAt = line_.LastAnsweredAt();  // -1: never
  return answeredAt >= 0.0 && LogClock() - answeredAt < seconds;
}


// Whether a reading of `device` is a movement the motion rules must act on (a hand move), and the
// previous position they compare against. `previous` is what the cache held (after a command: the
// target), `lastReading` the reading before this one, `now` this one.
//
// Travel under way is not a hand move: the readings on the way change nothing (Travel). A move
// sent to a target ends when the device reads there, or comes to rest somewhere else: a stall or
// a hand on the knob, and what is left over from the target is a hand move. Travel to a place the
// controller chose (home, centre, the work position) or cut short by an interrupt ends where the
// device comes to rest, and that place is where a command sent it (`settled`). (A unit that
// comes back online is identified again instead: nothing from before the fault is judged or
// passed on.)
ReadingNews ControllerUnit::JudgeReading(Device& device, Vec3 previous, Vec3 lastReading,
                                         Vec3 now, double time) {
  ReadingNews news;
  const bool zCounts = linking_.ZFollows();
  const Vec3 target = device.travel.Target();
  const Travel::Reading verdict = device.travel.Judge(lastReading, now, time);
  news.ended = verdict != Travel::Reading::kStanding && verdict != Travel::Reading::kOnTheWay;
  switch (verdict) {
    case Travel::Reading::kStanding:
      device.prevPos.Store(previous);
      news.moved = DeviceMoved(previous, now, zCounts);
      break;
    case Travel::Reading::kOnTheWay:
      device.prevPos.Store(previous);
      break;
    case Travel::Reading::kArrived:
      news.arrived = true;
      // Where it stands now: a move of the line's second axis that follows at once is judged
      // from here, not from the last reading on the way.
      device.prevPos.Store(now);
      break;
    case Travel::Reading::kStoppedShort:
      device.prevPos.Store(target);
      news.moved = DeviceMoved(target, now, zCounts);
      break;
    case Travel::Reading::kCameToRest:
      device.prevPos.Store(now);
      news.settled = true;
      break;
  }
  return news;
}

std::int32_t ControllerUnit::UpdateCurrentPositionCommand() {
  const bool linked = linking_.Active();  // decided once: the locks and the rules follow it
  RegistryHold registry(*this, linked);
  CommHold comm(*this);
  return UpdateCurrentPosition(linked);
}

namespace {

void Put(Vec3 v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

std::int32_t ControllerUnit::GetCurrentPosition(std::int32_t number, double out[3]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  // During a straight move the device position already holds the target; report where the
  // devices were when the move began.
  Put(line_.StraightMoveActive() ? device->straightSnap.Load() : device->pos.Load(), out);
  return kResultOk;
}

std::int32_t ControllerUnit::GetRealPosition(std::int32_t number, double out[3]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  Put(device->real.Load(), out);
  return kResultOk;
}

void ControllerUnit::DeviceToReal(std::int32_t number) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return;
  device->real.Store(RealOf(*device, device->pos.Load()));
}

// A reading stays what the controller reported; only its micrometres and its real frame follow a
// change of step sizes, handedness or angle, so that it never mixes two frames with a later one.
void ControllerUnit::ReframeMeasured(std::int32_t number) {
  Device* const d = DeviceAt(number);
  if (d == nullptr) return;
  const Vec3 pos = d->measured.Position();
  d->measured.Reframe(pos, RealOf(*d, pos));
}

}  // namespace quaverton

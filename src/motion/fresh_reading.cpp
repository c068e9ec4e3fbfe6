// A fresh reading of one device, active or not, and the state of its travel.
//
// The poller reads only the controller's active device; every other device's cache is as old as
// its last selection. A fresh reading selects the device, reads it and selects the active one
// again, with the poller parked and the line held throughout: the poller never sees the
// selection change, and no motion rule runs on the reading (it moves nothing and passes nothing
// on; a hand move it finds is where the device stands now).
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

// Beyond the judge's rest window, how long a fresh reading may go on reading a device on its way.
constexpr double kFollowUpS = 0.2;

}  // namespace

std::int32_t ControllerUnit::ReadDevice(std::int32_t number) {
  Device* device = ConnectedDevice(number);
  if (device == nullptr) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);
  CommHold comm(*this);
  return ReadDeviceHeld(number);
}

std::int32_t ControllerUnit::ReadDeviceHeld(std::int32_t number) {
  Device* device = ConnectedDevice(number);
  if (device == nullptr) return kResultRefused;
  if (!LineReady(number)) return kResultRefused;

  const CallStatus before = CurrentCallStatus();
  const std::int32_t active = devices_.Active();
  const bool other = number != active;
  if (other) {
    if (!SelectDevice(number)) {
      // Whether the controller took the select is unknown: the active device is selected again.
      SelectDevice(active);
      return kResultRefused;
    }
    platform::SleepMs(protocol::kSelectSettleMs);
  }
  // A device that the readings show on its way is read again until its travel is judged (arrived,
  // or at rest for the judge's window), within a bound: one reading alone cannot tell a device
  // that stands where a hand put it from one still travelling.
  const double until = platform::MonotonicSeconds() + Travel::kRestWindowS + kFollowUpS;
  bool read = false;
  while (ReadSelected(number, !read)) {
    read = true;
    if (!device->travel.Under() || platform::MonotonicSeconds() >= until) break;
  }
  if (other) {
    SelectDevice(active);
    platform::SleepMs(protocol::kSelectSettleMs);
  }
  if (!read) {
    NoteCallStatus(StatusCode::kBadReply, PortNumber(), 0, protocol::kPosition);
    return kResultRefused;
  }
  RestoreCallStatus(before);  // a first query that failed was made good by the second
  return kResultOk;
}

bool ControllerUnit::ReadSelected(std::int32_t number, bool first) {
  Device* device = DeviceAt(number);
  if (device == nullptr) return false;
  std::int32_t counts[4] = {0, 0, 0, 0};
  bool good = false;
  for (int attempt = 0; attempt < 2 && !good; ++attempt) {
    const std::int32_t received = Transact(protocol::kPosition, nullptr, 0, counts, 4);
    // The old generation names no device: the reply is about the one just selected.
    good = received > 0 &&
           (protocol::OldGeneration(Firmware()) ? IsDeviceNumber(counts[0]) : counts[0] == number);
  }
  if (!good) return false;
  // A linked member found away from where the unit believed it (a hand placed it while another
  // device was active) keeps that place: the group's references are taken afresh, on both units
  // of a pair, before the next linked move (never here, without the registry mutex).
  const Vec3 now = PositionOfCounts(*device, counts + 1);
  if (first && linking_.Active() && device->link.Member() && now != device->Destination()) {
    linking_.SetCaptureDue(true);
  }
  TakeReading(number, counts, ReadingSource::kFresh, line_.LastWriteAt());
  return true;
}

std::int32_t ControllerUnit::GetTravelState(std::int32_t number, double out[5]) const {
  const Device* device = DeviceAt(number);
  if (device == nullptr || out == nullptr) return kResultRefused;
  const Vec3 target = device->travel.Target();
  out[0] = static_cast<double>(device->travel.Now());
  out[1] = target.x;
  out[2] = target.y;
  out[3] = target.z;
  out[4] = device->travel.Readings();
  return kResultOk;
}

}  // namespace quaverton

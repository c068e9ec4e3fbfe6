// Moves by a displacement: where one starts is judged from what the unit knows of the device
// (motion/wait_rules.h), waited for with the line free and the poller reading, and the move then
// goes out as an absolute one, with its checks, under its exclusive access.
//
// MATLAB thread. The waits hold nothing: the poller reads the device meanwhile, as it would
// between two calls, and its motion rules judge what it reads. A device that is not active is
// selected once and stays selected: the poller then reads it, and the move needs no select of
// its own. A linked member is read once under the select's own access as well, as a fresh
// reading: a place a hand gave it while another device was active is then where it stands, not
// a hand move the poller would pass on to the other members.
#include <cmath>
#include <cstdint>

#include "motion/wait_rules.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

// How often the wait looks at what the poller read: short beside its cycle.
constexpr std::int32_t kLookMs = 10;

}  // namespace

std::int32_t ControllerUnit::SetCurrentPositionBy(std::int32_t number, double dx, double dy,
                                                  double dz) {
  return RunRelativeMove(number, Vec3{dx, dy, dz}, false);
}

std::int32_t ControllerUnit::SetRealPositionBy(std::int32_t number, double dx, double dy,
                                               double dz) {
  return RunRelativeMove(number, Vec3{dx, dy, dz}, true);
}

std::int32_t ControllerUnit::RunRelativeMove(std::int32_t number, Vec3 delta, bool realFrame) {
  Device* device = ConnectedDevice(number);
  if (device == nullptr) return kResultRefused;
  // Refused before a select is sent for it.
  if (!AllFinite(delta)) {
    NoteCallStatus(StatusCode::kNotANumber, PortNumber(), number);
    return kResultRefused;
  }
  const double callStart = platform::MonotonicSeconds();
  const double deadline = callStart + kStartWaitS;
  // A stop of the unit while the call waits (from another thread of the host) ends it: the
  // move after it would be one nobody wants any more.
  const std::uint32_t stops = StopsSent();
  bool selected = false;  // this call selected the device (once at most)
  for (;;) {
    // The poller reads the active device only. A controller that does not answer is not sent a
    // select: the wait ends on its silence instead.
    if (!selected && devices_.Active() != number && Online() == 1) {
      if (!SelectToKeep(number, linking_.Active() && device->link.Member())) {
        return kResultRefused;
      }
      selected = true;
    }
    StartFacts facts;
    facts.callStart = callStart;
    facts.ackPending = AckPending(*device);
    facts.namesDevice = !protocol::OldGeneration(Firmware());
    if (JudgeStart(*device, facts).kind != StartPoint::Kind::kNotYet) {
      // The controller takes a move for the device it selected only once that select settled.
      const double settled = device->selectedAt.load() + protocol::kSelectSettleMs / 1000.0;
      const double now = platform::MonotonicSeconds();
      if (now < settled) {
        platform::SleepMs(static_cast<std::int32_t>(std::ceil((settled - now) * 1000.0)));
      }
      bool notYet = false;
      const std::int32_t result =
          MoveFromStart(number, delta, realFrame, callStart, stops, &notYet);
      if (!notYet) return result;
      // The poller read it once more meanwhile, which changed the picture: wait again.
    }
    if (StopsSent() != stops) {
      NoteCallStatus(StatusCode::kStopped, PortNumber(), number, kStoppedRelativeMove);
      return kResultRefused;
    }
    // Given up on the controller's silence only while it lasts: one that answers again after
    // the unit counted it silent (after a power cycle; identification again follows its first
    // answer, about 1.4 s with two devices) is waited for within the call's bound, and the
    // reading identification takes of the device tells the start.
    if (SilentFor(kOfflineGraceS) && !AnsweredWithin(kOfflineGraceS)) {
      NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, protocol::kPosition);
      return kResultRefused;
    }
    if (platform::MonotonicSeconds() >= deadline) {
      if (Online() != 1) {
        NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, protocol::kPosition);
      } else {
        NoteCallStatus(StatusCode::kNoReading, PortNumber(), number);
      }
      return kResultRefused;
    }
    // Another device selected since this call selected its own (a hand on the controller's
    // buttons, a paired unit's linked move): the poller no longer reads it.
    if (selected && devices_.Active() != number) {
      NoteCallStatus(StatusCode::kNotActive, PortNumber(), number, devices_.Active());
      return kResultRefused;
    }
    platform::SleepMs(kLookMs);
  }
}

}  // namespace quaverton

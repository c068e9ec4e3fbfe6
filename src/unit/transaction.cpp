// The command transaction, the unit's side of an exchange on its line (transport/line.h): the
// frame a letter makes, what the frame does to the devices' travel once it is written, the reply
// decoded, and what a reply that did not come says.
#include <cstring>

#include "platform/platform.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

namespace wire = protocol;

}  // namespace

std::int32_t ControllerUnit::Transact(std::uint8_t letter, const std::int32_t* operands,
                                      std::uint32_t operandCount, std::int32_t* result,
                                      std::uint32_t resultCount) {
  return Exchange(letter, operands, operandCount, result, resultCount, devices_.Active());
}

std::int32_t ControllerUnit::Exchange(std::uint8_t letter, const std::int32_t* operands,
                                      std::uint32_t operandCount, std::int32_t* result,
                                      std::uint32_t resultCount, std::int32_t device) {
  // Room for the zero that ReadBytes stores after the last byte. Bytes that never arrive read
  // as 0xFF when a short reply is decoded.
  std::uint8_t reply[kReplyCapacity + 1];
  std::memset(reply, 0xFF, sizeof reply);
  // A unit that is closing reads no more answers: its question is not put (nothing was sent,
  // so no pause is owed to the controller either), and the answer is none. Commands still go out
  // whole.
  if (line_.Withdrawn() && wire::OnlyAsks(letter)) {
    for (std::uint32_t i = 0; result != nullptr && i < resultCount; ++i) result[i] = 0;
    return 0;
  }

  if (straightLine_.load() > 0 && letter == wire::kMove &&
      firmwareVersion_.load() >= wire::kStraightMoves) {
    letter = wire::kStraightMove;
  }
  const protocol::Frame frame =
      protocol::EncodeFrame(letter, operands, operandCount, straightSpeed_.load());
  // The travel starts with the frame, before its acknowledgement is awaited: a second thread
  // that asks during the wait sees the device on its way.
  FrameWritten written{this, &frame, device};
  const Line::WrittenHook hook{&ControllerUnit::OnFrameWritten, &written};

  std::int32_t received = 0;
  const std::uint32_t stopsAnswered = line_.StopsAnswered();
  if (letter == wire::kStraightMove) {
    // The snapshot is complete before the line's flag rises: a reader on MATLAB's thread that
    // sees the flag reads positions from before the move.
    for (Device& d : devices_) d.straightSnap.Store(d.pos.Load());
    bool opened = false;
    received = line_.StraightMove(frame, reply, kReplyCapacity, hook, &opened);
    if (!opened) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, wire::kStraightOpen);
    if (received < 1) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, wire::kStraightEnd);
  } else {
    const bool old = wire::OldGeneration(firmwareVersion_.load());
    const std::int32_t expected = wire::ReplyLength(letter, old);
    received = line_.Exchange(frame, reply, kReplyCapacity, expected, wire::TimeLimitMs(letter),
                              hook);
    // An action that did not go out says so; its answer (no reply bytes) stays what it is. A move
    // says it itself (IssueMoveTo), for the device it moves.
    if (line_.WriteFailed() && wire::IsAction(letter)) {
      NoteCallStatus(StatusCode::kLineDown, PortNumber(), device, letter);
    }
    if (received < expected && wire::AnsweredAtOnce(letter)) {
      NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, letter);
    }
    if (result != nullptr) {
      for (std::uint32_t i = 0; i < resultCount; ++i) result[i] = 0;
      protocol::DecodeReply(letter, reply, received, kReplyCapacity, old, devices_.Active(),
                            result, resultCount);
    }
  }
  // A frame that makes travel whose acknowledgement did not come: a controller that restarted
  // meanwhile loses it. Until it comes late (or the controller is identified again) the unit
  // doubts that it still speaks to the controller it identified (see the readout).
  // A stop the controller answered ends every travel, and the moves it stopped are never
  // acknowledged: also one written beside this exchange and answered during its wait.
  const bool stopped = line_.StopsAnswered() != stopsAnswered;
  if (wire::MakesTravel(letter) && !line_.WriteFailed() && received < 1 && !stopped) {
    arrivedUnacked_.store(-1.0);
    ackAwaited_.store(line_.LateReplies() + 1);
  }
  // The same for the device it went to, whose travel a relative move must not take on trust
  // while it waits (a hand may have stopped it meanwhile).
  Device* target = DeviceAt(device);
  if (wire::MakesTravel(letter) && !line_.WriteFailed() && target != nullptr) {
    target->ackAwaited.store(received < 1 && !stopped ? line_.LateReplies() + 1 : 0);
  }
  if ((letter == wire::kInterrupt && received >= 1) || stopped) {
    AckSettled();
    for (Device& d : devices_) d.ackAwaited.store(0);
  }
  return received;
}

// Called by the line inside the exchange, which holds it for this unit's Exchange.
void ControllerUnit::OnFrameWritten(void* context) QV_NO_THREAD_SAFETY_ANALYSIS {
  const auto* w = static_cast<const FrameWritten*>(context);
  w->unit->NoteTravel(*w->frame, w->device);
}

// Called by whoever holds the line once a stop written beside its exchange went out.
void ControllerUnit::OnStopWritten(void* unit) QV_NO_THREAD_SAFETY_ANALYSIS {
  static const protocol::Frame stop = protocol::EncodeFrame(wire::kInterrupt, nullptr, 0);
  auto* self = static_cast<ControllerUnit*>(unit);
  self->NoteTravel(stop, self->devices_.Active());
}

// The one way in for travel: a frame that reached the line and makes a device travel, or ends
// travel, is noted for the device it went to, so that its readings on the way (and where it
// comes to rest) are never taken for a hand move.
void ControllerUnit::NoteTravel(const protocol::Frame& frame, std::int32_t number) {
  const double now = platform::MonotonicSeconds();
  if (frame.Letter() == wire::kInterrupt) {
    for (Device& device : devices_) device.travel.Interrupted(now);
    return;
  }
  Device* device = DeviceAt(number);
  if (device == nullptr) return;
  const Vec3 start = device->measured.Position();
  std::uint32_t counts[3] = {0, 0, 0};
  switch (frame.Letter()) {
    case wire::kMove:
    case wire::kStraightMove:
      if (protocol::MoveCounts(frame, counts)) {
        const double sXY = device->stepXY.load();
        // The counts as the move primitive stored them: exactly count x step size.
        device->travel.Commanded(Vec3{static_cast<double>(counts[0]) * sXY,
                                      static_cast<double>(counts[1]) * sXY,
                                      static_cast<double>(counts[2]) * device->stepZ.load()},
                                 start, now);
      }
      return;
    case wire::kHome:
    case wire::kCentre:
    case wire::kWorkPosition:
      device->travel.Action(start, now);
      return;
    default:
      return;
  }
}

}  // namespace quaverton

// The command transaction: one frame to the controller, its reply back, decoded; straight moves.
//
// Nothing delimits frames on the wire, so the receiver knows a reply's length only from the
// letter it sent. Every exchange ends with a fixed 60 ms pause that the controller relies on
// before the next frame.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/decimal_text.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"

namespace quaverton {

namespace {

namespace wire = protocol;

constexpr std::int32_t kReadGapMs = 1;  // between two reads of one receive
// What each read of a receive may spend waiting for a first byte: one empty read of the port
// (which counts 50 ms for each). A receive reads in such steps until its time limit has passed on
// the wall clock, so that the limit holds to within one empty read (the port's own count leaves
// out the time its reads spend waiting) and a withdrawn line ends the wait within one.
constexpr std::int32_t kReadStepMs = 50;

}  // namespace

// Runs in place of the plain exchange when a move goes out as a straight line; its travel is
// noted for `device` as soon as the move's frame is written. \return the byte count of the F
// reply.
std::int32_t ControllerUnit::RunStraightMove(const protocol::Frame& frame, std::int32_t device,
                                             std::uint8_t* reply) {
  // The snapshot is complete before the flag rises: a reader on MATLAB's thread that sees the
  // flag reads positions from before the move.
  for (Device& d : devices_) d.straightSnap.Store(d.pos.Load());
  line_.SetStraightMoveActive(true);

  std::int32_t received = 0;
  const std::uint8_t open = wire::kStraightOpen;
  line_.SendFrame(&open, 1);
  line_.ReceiveReply(reply, kReplyCapacity, 1, &received, wire::kTimeLimitMs);
  if (received < 1) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, wire::kStraightOpen);

  line_.SendFrame(frame.bytes, frame.length);
  if (!line_.WriteFailed()) NoteTravel(frame, device);

  // While the move runs the controller keeps sending progress packets; the move is over once a
  // whole window passes without a byte. They are of no use in the log.
  const bool logWasEnabled = line_.LogEnabled();
  line_.SuspendLog();
  const double drainEnd = LogClock() + wire::kLongestStraightMoveS;
  // The controller counts on the whole sequence, so the drain is not cut short when the line is
  // withdrawn; the bound above holds it.
  do {
    line_.ReceiveReply(reply, kReplyCapacity, wire::kDrainPacket, &received,
                       wire::kDrainWindowMs, true);
  } while (received > 0 && LogClock() < drainEnd);
  line_.ResumeLog(logWasEnabled);

  const std::uint8_t finish = wire::kStraightEnd;
  line_.SendFrame(&finish, 1);
  line_.ReceiveReply(reply, kReplyCapacity, 1, &received, wire::kTimeLimitMs);
  line_.SetStraightMoveActive(false);
  return received;
}

std::int32_t ControllerUnit::Transact(std::uint8_t letter, const std::int32_t* operands,
                                      std::uint32_t operandCount, std::int32_t* result,
                                      std::uint32_t resultCount) {
  return Exchange(letter, operands, operandCount, result, resultCount, currentDevice_.load());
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

  std::int32_t received = 0;
  if (letter == wire::kStraightMove) {
    received = RunStraightMove(frame, device, reply);
    if (received < 1) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, wire::kStraightEnd);
  } else {
    line_.SendFrame(frame.bytes, frame.length);
    // An action that did not go out says so; its answer (no reply bytes) stays what it is. A move
    // says it itself (IssueMove), for the device it moves.
    if (line_.WriteFailed() && wire::IsAction(letter)) {
      NoteCallStatus(StatusCode::kLineDown, PortNumber(), device, letter);
    }
    // The travel starts with the frame, before its acknowledgement is awaited: a second thread
    // that asks during the wait sees the device on its way.
    if (!line_.WriteFailed()) NoteTravel(frame, device);
    const bool old = wire::OldGeneration(firmwareVersion_.load());
    const std::int32_t expected = wire::ReplyLength(letter, old);
    line_.ReceiveReply(reply, kReplyCapacity, expected, &received, wire::TimeLimitMs(letter));
    if (received < expected && wire::AnsweredAtOnce(letter)) {
      NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, letter);
    }
    if (result != nullptr) {
      for (std::uint32_t i = 0; i < resultCount; ++i) result[i] = 0;
      protocol::DecodeReply(letter, reply, received, kReplyCapacity, old, currentDevice_.load(),
                            result, resultCount);
    }
  }
  // A frame that makes travel whose acknowledgement did not come: a controller that restarted
  // meanwhile loses it. Until it comes late (or the controller is identified again) the unit
  // doubts that it still speaks to the controller it identified (see the readout).
  if (wire::MakesTravel(letter) && !line_.WriteFailed() && received < 1) {
    ackAwaited_.store(line_.LateReplies() + 1);
  }
  // A stop the controller answered ends every travel, and the moves it stopped are never
  // acknowledged.
  if (letter == wire::kInterrupt && received >= 1) ackAwaited_.store(0);
  // The transaction's lines go to the log as one block; a move's block waits for its target line.
  if (letter != wire::kMove && letter != wire::kStraightMove) line_.LogFlush();
  platform::SleepMs(wire::kAfterExchangeMs);
  return received;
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

void Line::SendFrame(const std::uint8_t* frame, std::int32_t count) {
  if (frame == nullptr || count <= 0) return;
  const double now = LogClock();
  lastIoTime_.store(now);
  // The receive that follows collects nothing and says so; a move, whose acknowledgement is not
  // awaited, asks WriteFailed.
  const bool failed = port_.WriteBytes(frame, count, 0, wire::kBytePauseMs) < 0;
  writeFailed_.store(failed);
  // A line that stays down would fill the log with the same failure several times a second (the
  // poller keeps asking): the first failure is logged, then nothing until the line is back.
  const double downSince = downSince_.load();
  quiet_.store(failed && downSince >= 0.0);
  if (failed && downSince < 0.0) downSince_.store(now);
  if (!failed && downSince >= 0.0) {
    downSince_.store(-1.0);
    if (Logging()) {
      char seconds[48], text[112];
      WriteFixed(seconds, sizeof seconds, now - downSince, 3);  // a point whatever the locale
      std::snprintf(text, sizeof text, "$ Line back on COM%d after %s s down\n",
                    static_cast<int>(portNumber_), seconds);
      LogText(text);
    }
  }
  // Bytes that came after the last receive had ended: the controller that took the frame before
  // is still there to answer it.
  if (port_.discarded > 0) lateReplies_.fetch_add(1);
  if (!Logging() || quiet_.load()) return;
  // The write first reads off what came after the last receive ended: mostly the acknowledgement
  // of a move that outlasted its time limit. The log shows it as the late reply it is, before
  // this frame, so that a move that was never acknowledged reads as one.
  if (port_.discarded > 0) LogLateReplyLine(port_.flushBuffer, port_.discarded);
  // The line shows what was meant to go out, also when the write failed.
  LogFrameLine(frame, count);
  lastFrameAt_.store(now - logStartTime_);
}

void Line::ReceiveReply(std::uint8_t* buffer, std::int32_t capacity,
                                  std::int32_t expected, std::int32_t* received,
                                  std::int32_t timeLimitMs, bool whole) {
  if (received == nullptr) return;
  *received = 0;
  if (buffer == nullptr || capacity <= 0) return;
  buffer[0] = 0;

  const double start = LogClock();
  double now = start;
  const double budgetSeconds = timeLimitMs / 1000.0;
  const std::int32_t sliceMs = timeLimitMs / 5;
  const std::int32_t stepMs = sliceMs < kReadStepMs ? sliceMs : kReadStepMs;
  std::int32_t status = 0;
  // A withdrawn line still lets a reply on its way come, unless its controller does not answer.
  const double graceSeconds = kWithdrawGraceMs / 1000.0;
  auto waitGoesOn = [&] {
    if (whole || !Withdrawn()) return true;
    return !withdrawnAtOnce_.load() && now - start < graceSeconds;
  };
  // The clock is read between reads, so the budget can be overrun by up to one step.
  while (status >= 0 && *received < expected && now - start < budgetSeconds &&
         *received < capacity && waitGoesOn()) {
    status = port_.ReadBytes(buffer + *received, capacity - *received, stepMs, false);
    if (status > 0) *received += status;
    now = LogClock();
    platform::SleepMs(kReadGapMs);
  }

  if (Logging() && !quiet_.load()) {
    if (*received > 0) {
      lastIoTime_.store(LogClock());
      LogReplyLine(buffer, *received);
    }
    // Marks a reply that did not come whole within its time; a read failure has its own line.
    if (*received < expected && status >= 0) LogText("$ Timeout\n");
    if (status < 0) LogText("$ Serial Error\n");
  }
}

}  // namespace quaverton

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

namespace quaverton {

namespace {

constexpr std::int32_t kBytePauseMs = 10;        // between the bytes of a frame of two or more
constexpr std::int32_t kAfterTransactionMs = 60;  // after every transaction
constexpr std::int32_t kReadGapMs = 1;            // between two reads of one receive
// What each read of a receive may spend waiting for a first byte: one empty read of the port
// (which counts 50 ms for each). A receive reads in such steps until its time limit has passed on
// the wall clock, so that the limit holds to within one empty read (the port's own count leaves
// out the time its reads spend waiting) and a withdrawn line ends the wait within one.
constexpr std::int32_t kReadStepMs = 50;
constexpr std::int32_t kTimeLimitMs = 2000;
constexpr std::int32_t kLongTimeLimitMs = 10000;  // homing, work position and centre
constexpr std::int32_t kDrainWindowMs = 500;      // one drain receive of a straight move
constexpr std::int32_t kDrainPacket = 12;         // what the drain asks for per receive
// The longest straight move: 400000 microsteps on its longest axis at the larger step size
// (0.078125 µm): 31250 µm, which even at a slow 0.35 mm/s takes 89.3 s. A line that still sends
// after 90 s is not reporting a move, and MATLAB cannot interrupt a MEX call: stop draining and
// finish the sequence.
constexpr double kLongestStraightMoveS = 90.0;
constexpr int kMaxFrame = 14;
constexpr std::uint8_t kEndByte = 0x0D;  // the last byte of a position reply
constexpr std::uint8_t kLetterInterrupt = 0x03;

// Reply length the controller sends for `letter`; 0 for a letter it has no answer for.
std::int32_t ExpectedReplyLength(std::uint8_t letter, double firmwareVersion) {
  const bool oldGeneration = firmwareVersion < 2.0;
  switch (letter) {
    case 'C': return oldGeneration ? 13 : 14;
    case 'U': return 6;
    case 'K': return 4;
    case 'I': return oldGeneration ? 1 : 2;
    case 'M':
    case 'O':
    case 'F':
    case 'H':
    case 'Y':
    case 'N':
    case 0x03: return 1;
    default: return 0;
  }
}

// Letters the controller answers as soon as it has the frame. A move (and home, work position,
// centre) is acknowledged when it ends, mostly after its time limit: the late byte is dropped
// before the next frame, and its absence says nothing about the controller.
bool AnsweredAtOnce(std::uint8_t letter) {
  switch (letter) {
    case 'C':
    case 'U':
    case 'K':
    case 'I':
    case 'O':
    case 'F':
    case 0x03:
      return true;
    default:
      return false;
  }
}

// The one-letter actions: home, centre, work position and the interrupt.
bool IsAction(std::uint8_t letter) {
  return letter == 'H' || letter == 'N' || letter == 'Y' || letter == 0x03;
}

// Frames that only ask and change nothing on the controller: one nobody will read the answer to
// need not go out.
bool OnlyAsks(std::uint8_t letter) { return letter == 'C' || letter == 'U' || letter == 'K'; }

std::int32_t TimeLimitMs(std::uint8_t letter) {
  return (letter == 'H' || letter == 'Y' || letter == 'N') ? kLongTimeLimitMs : kTimeLimitMs;
}

void PutWord(std::uint8_t* at, std::int32_t value) {
  const std::uint32_t word = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(word);
  at[1] = static_cast<std::uint8_t>(word >> 8);
  at[2] = static_cast<std::uint8_t>(word >> 16);
  at[3] = static_cast<std::uint8_t>(word >> 24);
}

std::int32_t GetWord(const std::uint8_t* at) {
  const std::uint32_t word = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                             std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
  return static_cast<std::int32_t>(word);
}

}  // namespace

// Runs in place of the plain exchange when a move goes out as a straight line. \return the
// byte count of the F reply.
std::int32_t ControllerUnit::RunStraightMove(const std::uint8_t* frame, std::int32_t frameLength,
                                             std::uint8_t* reply) {
  // The snapshot is complete before the flag rises: a reader on MATLAB's thread that sees the
  // flag reads positions from before the move.
  for (Device& device : devices_) device.straightSnap.Store(device.pos.Load());
  line_.SetStraightMoveActive(true);

  std::int32_t received = 0;
  const std::uint8_t open = 'O';
  line_.SendFrame(&open, 1);
  line_.ReceiveReply(reply, kReplyCapacity, 1, &received, kTimeLimitMs);
  if (received < 1) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, 'O');

  line_.SendFrame(frame, frameLength);

  // While the move runs the controller keeps sending progress packets; the move is over once a
  // whole window passes without a byte. They are of no use in the log.
  const bool logWasEnabled = line_.LogEnabled();
  line_.SuspendLog();
  const double drainEnd = LogClock() + kLongestStraightMoveS;
  // The controller counts on the whole sequence, so the drain is not cut short when the line is
  // withdrawn; the 90 s above bound it.
  do {
    line_.ReceiveReply(reply, kReplyCapacity, kDrainPacket, &received, kDrainWindowMs, true);
  } while (received > 0 && LogClock() < drainEnd);
  line_.ResumeLog(logWasEnabled);

  const std::uint8_t finish = 'F';
  line_.SendFrame(&finish, 1);
  line_.ReceiveReply(reply, kReplyCapacity, 1, &received, kTimeLimitMs);
  line_.SetStraightMoveActive(false);
  return received;
}

std::int32_t ControllerUnit::Transact(std::uint8_t letter, const std::int32_t* operands,
                                      std::uint32_t operandCount, std::int32_t* result,
                                      std::uint32_t resultCount) {
  // Room for the zero that ReadBytes stores after the last byte. Bytes that never arrive read
  // as 0xFF when a short reply is decoded.
  std::uint8_t reply[kReplyCapacity + 1];
  std::memset(reply, 0xFF, sizeof reply);
  // A unit that is closing reads no more answers: its question is not put (nothing was sent,
  // so no pause is owed to the controller either), and the answer is none. Commands still go out
  // whole.
  if (line_.Withdrawn() && OnlyAsks(letter)) {
    for (std::uint32_t i = 0; result != nullptr && i < resultCount; ++i) result[i] = 0;
    return 0;
  }

  if (straightLine_.load() > 0 && letter == 'M' && firmwareVersion_.load() >= 3.0) letter = 'S';

  // A letter with the wrong number of operands goes out alone.
  std::uint8_t frame[kMaxFrame];
  std::int32_t frameLength = 1;
  frame[0] = letter;
  if (letter == 'I' && operandCount == 1 && operands != nullptr) {
    frame[1] = static_cast<std::uint8_t>(operands[0]);
    frameLength = 2;
  } else if (letter == 'M' && operandCount == 3 && operands != nullptr) {
    for (int axis = 0; axis < 3; ++axis) PutWord(frame + 1 + 4 * axis, operands[axis]);
    frameLength = 13;
  } else if (letter == 'S' && operandCount == 3 && operands != nullptr) {
    // The controller's speed scale runs the other way: 16 is slowest. Unsigned arithmetic
    // gives the modulo-256 byte for any speed without overflow.
    frame[1] = static_cast<std::uint8_t>(16u - static_cast<std::uint32_t>(straightSpeed_.load()));
    for (int axis = 0; axis < 3; ++axis) PutWord(frame + 2 + 4 * axis, operands[axis]);
    frameLength = 14;
  }

  std::int32_t received = 0;
  if (letter == 'S') {
    received = RunStraightMove(frame, frameLength, reply);
    if (received < 1) NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, 'F');
  } else {
    line_.SendFrame(frame, frameLength);
    // An action that did not go out says so; its answer (no reply bytes) stays what it is. A move
    // says it itself (IssueMove), for the device it moves.
    if (line_.WriteFailed() && IsAction(letter)) {
      NoteCallStatus(StatusCode::kLineDown, PortNumber(), currentDevice_.load(), letter);
    }
    const std::int32_t expected = ExpectedReplyLength(letter, firmwareVersion_.load());
    line_.ReceiveReply(reply, kReplyCapacity, expected, &received, TimeLimitMs(letter));
    if (received < expected && AnsweredAtOnce(letter)) {
      NoteCallStatus(StatusCode::kNoReply, PortNumber(), 0, letter);
    }
    if (result != nullptr) {
      for (std::uint32_t i = 0; i < resultCount; ++i) result[i] = 0;
      if (received > 0) DecodeReply(frame, reply, received, result, resultCount);
    }
  }
  if (!line_.WriteFailed()) NoteTravel(letter, operands, operandCount);
  // The transaction's lines go to the log as one block; a move's block waits for its target line.
  if (letter != 'M' && letter != 'S') line_.LogFlush();
  platform::SleepMs(kAfterTransactionMs);
  return received;
}

// The one way in for travel: a frame that reached the line and makes a device travel, or ends
// travel, is noted for the device the controller has selected, so that its readings on the way
// (and where it comes to rest) are never taken for a hand move.
void ControllerUnit::NoteTravel(std::uint8_t letter, const std::int32_t* operands,
                                std::uint32_t operandCount) {
  if (letter == kLetterInterrupt) {
    for (Device& device : devices_) device.travel.Interrupted();
    return;
  }
  Device* device = DeviceAt(currentDevice_.load());
  if (device == nullptr) return;
  switch (letter) {
    case 'M':
    case 'S':
      if (operands != nullptr && operandCount == 3) {
        const double sXY = device->stepXY.load();
        // The counts as the move primitive stored them: exactly count x step size.
        device->travel.Commanded(
            Vec3{static_cast<double>(static_cast<std::uint32_t>(operands[0])) * sXY,
                 static_cast<double>(static_cast<std::uint32_t>(operands[1])) * sXY,
                 static_cast<double>(static_cast<std::uint32_t>(operands[2])) *
                     device->stepZ.load()});
      }
      return;
    case 'H':
    case 'N':
    case 'Y':
      device->travel.Action();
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
  const bool failed = port_.WriteBytes(frame, count, 0, kBytePauseMs) < 0;
  writeFailed_.store(failed ? 1 : 0);
  // A line that stays down would fill the log with the same failure several times a second (the
  // poller keeps asking): the first failure is logged, then nothing until the line is back.
  const double downSince = downSince_.load();
  quiet_.store(failed && downSince >= 0.0 ? 1 : 0);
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
  if (!Logging() || quiet_.load() != 0) return;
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
    return withdrawnAtOnce_.load() == 0 && now - start < graceSeconds;
  };
  // The clock is read between reads, so the budget can be overrun by up to one step.
  while (status >= 0 && *received < expected && now - start < budgetSeconds &&
         *received < capacity && waitGoesOn()) {
    status = port_.ReadBytes(buffer + *received, capacity - *received, stepMs, false);
    if (status > 0) *received += status;
    now = LogClock();
    platform::SleepMs(kReadGapMs);
  }

  if (Logging() && quiet_.load() == 0) {
    if (*received > 0) {
      lastIoTime_.store(LogClock());
      LogReplyLine(buffer, *received);
    }
    // Marks a reply that did not come whole within its time; a read failure has its own line.
    if (*received < expected && status >= 0) LogText("$ Timeout\n");
    if (status < 0) LogText("$ Serial Error\n");
  }
}

void ControllerUnit::DecodeReply(const std::uint8_t* frame, const std::uint8_t* reply,
                                 std::int32_t received, std::int32_t* result,
                                 std::uint32_t resultCount) const {
  if (frame == nullptr || reply == nullptr || result == nullptr || received <= 0) return;
  // Reads stay inside the reply buffer: the fixed layouts end before byte 13, and the general
  // rule stops at the received count, which the buffer's capacity bounds.
  if (received > kReplyCapacity) received = kReplyCapacity;
  const std::uint8_t letter = frame[0];

  if (letter == 'C') {
    // A position reply that is not one clean reply is no reply: the result stays cleared, so the
    // update asks again and, failing that, keeps the last good position. Nothing checks the
    // reply's content, so what the line shows must do: a reply longer than its length was not
    // one reply (stray bytes before it shift every word; filler after a clean one cannot be
    // told from them), and one shorter cannot be told from a shifted one either (a stray byte
    // before a reply two bytes short is one byte short, and every word of it is wrong). So only
    // the whole length, ending with the end byte, is a position; the old generation, whose reply
    // names no device, has no other check at all. A decoded position can move devices (diagonal
    // correction, linked followers), so a doubtful one must never be taken. Identification tells
    // the generations apart by the byte count, not by this decoding.
    const std::int32_t expected = ExpectedReplyLength('C', firmwareVersion_.load());
    if (received != expected || reply[expected - 1] != kEndByte) return;
    std::int32_t position[4];
    if (firmwareVersion_.load() < 2.0) {
      // The old generation names no device: the reply is about the one selected.
      position[0] = currentDevice_.load();
      position[1] = GetWord(reply + 0);
      position[2] = GetWord(reply + 4);
      position[3] = GetWord(reply + 8);
    } else {
      position[0] = reply[0];
      position[1] = GetWord(reply + 1);
      position[2] = GetWord(reply + 5);
      position[3] = GetWord(reply + 9);
    }
    for (std::uint32_t i = 0; i < 4 && i < resultCount; ++i) result[i] = position[i];
    return;
  }
  if (letter == 'K' && resultCount >= 3) {
    for (int i = 0; i < 3; ++i) result[i] = reply[i];
    return;
  }
  if (letter == 'U' && resultCount >= 5) {
    for (int i = 0; i < 5; ++i) result[i] = reply[i];
    return;
  }
  for (std::uint32_t i = 0; i < resultCount && i < static_cast<std::uint32_t>(received); ++i) {
    result[i] = reply[i];
  }
}

}  // namespace quaverton

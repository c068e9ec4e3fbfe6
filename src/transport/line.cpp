// The line of a unit: its lifecycle (its mutex, its name, its port and the timer resolution it
// needs), its frames and replies, one exchange with its pause, and the straight-move sequence.
#include "transport/line.h"

#include <cstdio>

#include "numbers/decimal_text.h"
#include "platform/platform.h"
#include "protocol/protocol.h"

namespace quaverton {

namespace {

constexpr std::int32_t kReadGapMs = 1;  // between two reads of one receive
// What each read of a receive may spend waiting for a first byte: one empty read of the port
// (which counts 50 ms for each). A receive reads in such steps until its time limit has passed on
// the wall clock, so that the limit holds to within one empty read (the port's own count leaves
// out the time its reads spend waiting) and a withdrawn line ends the wait within one.
constexpr std::int32_t kReadStepMs = 50;

}  // namespace

bool Line::CreateMutex(std::int32_t portNumber) {
  char name[64];
  std::snprintf(name, sizeof name, "QUAVERTON_COMM_MUTEX_%d_%d",
                static_cast<int>(platform::ProcessId()), static_cast<int>(portNumber));
  return mutex_.Create(name);
}

void Line::Name(std::int32_t portNumber) {
  {
    MutexHold hold(mutex_);
    port_.ClosePort();
  }
  std::snprintf(portName_, sizeof portName_, "COM%d", static_cast<int>(portNumber));
  portNumber_ = portNumber;
}

std::int32_t Line::Open(const char* path, std::int32_t portNumber, std::uint32_t baud) {
  std::int32_t opened = 0;
  {
    MutexHold hold(mutex_);  // no poller yet: taken for what the line's rules say
    opened = port_.OpenPort(path, baud);
  }
  if (opened == 0 && !fineTimer_) {
    platform::FineTimerHold();
    fineTimer_ = true;
  }
  // The path may be the line's own name: it is copied (cut to the name's room) only when it is
  // another.
  if (path != portName_) std::snprintf(portName_, sizeof portName_, "%s", path);
  portNumber_ = portNumber;
  return opened;
}

void Line::Close() {
  {
    MutexHold hold(mutex_);  // the poller has stopped: taken for what the line's rules say
    port_.ClosePort();
  }
  mutex_.Close();
  if (log_ != nullptr) CloseLog();
  if (fineTimer_) platform::FineTimerRelease();
  fineTimer_ = false;
}

// One exchange: the frame out, `onWritten` once it reached the line, its reply in, the pause.
// The lines go to the log as one block, except a move's, which waits for its target line.
std::int32_t Line::Exchange(const protocol::Frame& frame, std::uint8_t* reply,
                            std::int32_t capacity, std::int32_t expected,
                            std::int32_t timeLimitMs, const WrittenHook& onWritten) {
  SendFrame(frame.bytes, frame.length);
  if (!WriteFailed() && onWritten.call != nullptr) onWritten.call(onWritten.context);
  std::int32_t received = 0;
  ReceiveReply(reply, capacity, expected, &received, timeLimitMs);
  if (frame.Letter() != protocol::kMove) LogFlush();
  platform::SleepMs(protocol::kAfterExchangeMs);
  if (received > 0) answeredAt_.store(LogClock());
  return received;
}

// The straight move's sequence: O, the move frame, its progress drained until a whole window
// passes without a byte, F. \return the byte count of the F reply; `opened` says whether O was
// answered.
std::int32_t Line::StraightMove(const protocol::Frame& frame, std::uint8_t* reply,
                                std::int32_t capacity, const WrittenHook& onWritten,
                                bool* opened) {
  SetStraightMoveActive(true);
  std::int32_t received = 0;
  const std::uint8_t open = protocol::kStraightOpen;
  SendFrame(&open, 1);
  ReceiveReply(reply, capacity, 1, &received, protocol::kTimeLimitMs);
  if (opened != nullptr) *opened = received >= 1;

  SendFrame(frame.bytes, frame.length);
  if (!WriteFailed() && onWritten.call != nullptr) onWritten.call(onWritten.context);

  // While the move runs the controller keeps sending progress packets; the move is over once a
  // whole window passes without a byte. They are of no use in the log.
  const bool logWasEnabled = LogEnabled();
  SuspendLog();
  const double drainEnd = LogClock() + protocol::kLongestStraightMoveS;
  // The controller counts on the whole sequence, so the drain is not cut short when the line is
  // withdrawn; the bound above holds it (MATLAB cannot interrupt a MEX call).
  do {
    ReceiveReply(reply, capacity, protocol::kDrainPacket, &received, protocol::kDrainWindowMs,
                 true);
  } while (received > 0 && LogClock() < drainEnd);
  ResumeLog(logWasEnabled);

  const std::uint8_t finish = protocol::kStraightEnd;
  SendFrame(&finish, 1);
  ReceiveReply(reply, capacity, 1, &received, protocol::kTimeLimitMs);
  SetStraightMoveActive(false);
  // The move's block waits for its target line, as a plain move's does.
  platform::SleepMs(protocol::kAfterExchangeMs);
  if (received > 0) answeredAt_.store(LogClock());
  return received;
}

void Line::SendFrame(const std::uint8_t* frame, std::int32_t count) {
  if (frame == nullptr || count <= 0) return;
  const double now = LogClock();
  lastIoTime_.store(now);
  // The receive that follows collects nothing and says so; a move, whose acknowledgement is not
  // awaited, asks WriteFailed.
  const bool failed = port_.WriteBytes(frame, count, 0, protocol::kBytePauseMs) < 0;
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

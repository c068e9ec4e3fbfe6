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
  char wire[64];
  std::snprintf(wire, sizeof wire, "QUAVERTON_WIRE_MUTEX_%d_%d",
                static_cast<int>(platform::ProcessId()), static_cast<int>(portNumber));
  const bool line = mutex_.Create(name);
  return wire_.Create(wire) && line;
}

void Line::Name(std::int32_t portNumber) {
  {
    MutexHold hold(mutex_);
    MutexHold wire(wire_);
    port_.ClosePort();
  }
  std::snprintf(portName_, sizeof portName_, "COM%d", static_cast<int>(portNumber));
  portNumber_ = portNumber;
}

std::int32_t Line::Open(const char* path, std::int32_t portNumber, std::uint32_t baud) {
  std::int32_t opened = 0;
  {
    MutexHold hold(mutex_);  // no poller yet: taken for what the line's rules say
    MutexHold wire(wire_);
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
    MutexHold wire(wire_);
    port_.ClosePort();
  }
  mutex_.Close();
  wire_.Close();
  if (log_ != nullptr) CloseLog();
  if (fineTimer_) platform::FineTimerRelease();
  fineTimer_ = false;
}

// One exchange: the frame out, `onWritten` once it reached the line, its reply in, the pause.
// The lines go to the log as one block, except a move's, which waits for its target line.
std::int32_t Line::Exchange(const protocol::Frame& frame, std::uint8_t* reply,
                            std::int32_t capacity, std::int32_t expected,
                            std::int32_t timeLimitMs, const WrittenHook& onWritten) {
  const bool atOnce = protocol::AnsweredAtOnce(frame.Letter());
  replyDueAtOnce_.store(atOnce);
  SendFrame(frame.bytes, frame.length);
  if (!WriteFailed() && onWritten.call != nullptr) onWritten.call(onWritten.context);
  std::int32_t received = 0;
  ReceiveReply(reply, capacity, expected, &received, timeLimitMs, false, atOnce);
  NotePause();  // before the reply is no longer due: a stop waits for the pause as well
  replyDueAtOnce_.store(false);
  if (frame.Letter() != protocol::kMove) LogFlush();
  Pause();
  if (received > 0) answeredAt_.store(LogClock());
  return received;
}

void Line::NotePause() {
  const double until = LogClock() + protocol::kAfterExchangeMs / 1000.0;
  if (pauseUntil_.load() < until) pauseUntil_.store(until);
}

void Line::Pause() {
  NotePause();
  platform::SleepMs(protocol::kAfterExchangeMs);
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
  replyDueAtOnce_.store(true);
  SendFrame(&open, 1);
  ReceiveReply(reply, capacity, 1, &received, protocol::kTimeLimitMs);
  replyDueAtOnce_.store(false);
  if (opened != nullptr) *opened = received >= 1;

  SendFrame(frame.bytes, frame.length);
  if (!WriteFailed() && onWritten.call != nullptr) onWritten.call(onWritten.context);

  // While the move runs the controller keeps sending progress packets; the move is over once a
  // whole window passes without a byte. They are of no use in the log.
  const bool logWasEnabled = LogEnabled();
  SuspendLog();
  const double drainEnd = LogClock() + protocol::kLongestStraightMoveS;
  // A stop written during the drain ends the packets; its one-byte reply comes after the last
  // of them, so the drain ends one byte past whole packets, that byte the stop's.
  std::int64_t drained = 0;
  std::uint8_t last = 0;
  // The controller counts on the whole sequence, so the drain is not cut short when the line is
  // withdrawn; the bound above holds it (MATLAB cannot interrupt a MEX call).
  do {
    ReceiveReply(reply, capacity, protocol::kDrainPacket, &received, protocol::kDrainWindowMs,
                 true);
    if (received > 0) last = reply[received - 1];
    drained += received;
  } while (received > 0 && LogClock() < drainEnd);
  ResumeLog(logWasEnabled);
  if (stop_.load() == kStopOut && drained % protocol::kDrainPacket == 1) {
    NoticeStop();
    SettleStop(true, last, LogClock());
  }

  const std::uint8_t finish = protocol::kStraightEnd;
  replyDueAtOnce_.store(true);
  SendFrame(&finish, 1);
  ReceiveReply(reply, capacity, 1, &received, protocol::kTimeLimitMs);
  NotePause();
  replyDueAtOnce_.store(false);
  SetStraightMoveActive(false);
  // The move's block waits for its target line, as a plain move's does.
  Pause();
  if (received > 0) answeredAt_.store(LogClock());
  return received;
}

void Line::SendFrame(const std::uint8_t* frame, std::int32_t count) {
  if (frame == nullptr || count <= 0) return;
  // A stop that went out beside the last exchange is answered before this frame would be.
  if (stop_.load() == kStopOut) AwaitStop();
  const double pausedUntil = pauseUntil_.load();
  const double left = pausedUntil - LogClock();
  if (left > 0.0) platform::SleepMs(static_cast<std::int32_t>(left * 1000.0) + 1);
  MutexHold wire(wire_);
  const double now = LogClock();
  lastIoTime_.store(now);
  lastWriteAt_.store(now);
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

std::int32_t Line::ReadStep(std::uint8_t* buffer, std::int32_t capacity, std::int32_t stepMs,
                            bool* stopOut) {
  MutexHold wire(wire_);
  *stopOut = stop_.load() == kStopOut;
  return port_.ReadBytes(buffer, capacity, stepMs, false);
}

void Line::ReceiveReply(std::uint8_t* buffer, std::int32_t capacity,
                                  std::int32_t expected, std::int32_t* received,
                                  std::int32_t timeLimitMs, bool whole, bool atOnce) {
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
  // A stop written beside this exchange (Interject) is answered on the same wire after what the
  // controller owed before it: this frame's reply when it is answered at once; when it is
  // answered at the end of its travel, nothing, since the stop ends that travel unacknowledged
  // (unless the travel had just ended: then its reply comes first, in the same read step). The
  // wire lock is let go between read steps only, so the bytes of the steps before the stop went
  // out are this frame's, and the stop's reply is the first byte after them that this frame
  // does not own.
  bool stopLive = false;       // a stop went out during this receive; its reply is awaited
  std::int32_t before = 0;     // this frame's bytes read before it went out
  double stopEnds = 0.0;       // LogClock: the end of the stop's own time limit
  bool stopEndedWait = false;  // the stop's reply ended this frame's wait
  bool ownLogged = false;
  auto ownMissing = [&] { return *received < expected; };
  auto goesOn = [&] {
    if (!waitGoesOn() || *received >= capacity) return false;
    if (stopLive && now < stopEnds) return true;
    return !stopEndedWait && ownMissing() && now - start < budgetSeconds;
  };
  // The clock is read between reads, so the budget can be overrun by up to one step.
  while (status >= 0 && goesOn()) {
    bool stopOut = false;
    const std::int32_t at = *received;
    status = ReadStep(buffer + *received, capacity - *received, stepMs, &stopOut);
    if (status > 0) *received += status;
    now = LogClock();
    if (!whole && stopOut && !stopLive) {
      stopLive = true;
      before = at;
      stopEnds = stopAt_.load() + protocol::kTimeLimitMs / 1000.0;
      NoticeStop();
    }
    if (stopLive) {
      const std::int32_t after = *received - before;
      std::int32_t stopByte = -1;  // where the stop's reply is in the buffer
      if (atOnce) {
        if (*received >= expected + 1) stopByte = expected;
      } else if (before >= expected) {
        if (after >= 1) stopByte = before;
      } else if (after >= 2) {
        stopByte = before + 1;  // the travel had ended just before the stop: its reply first
      } else if (after == 1) {
        stopByte = before;
      }
      if (stopByte >= 0) {
        const std::uint8_t byte = buffer[stopByte];
        for (std::int32_t k = stopByte; k + 1 < *received; ++k) buffer[k] = buffer[k + 1];
        --*received;
        buffer[*received] = 0;
        stopLive = false;
        stopEndedWait = ownMissing();
        stopsAnswered_.fetch_add(1);
        // This frame's reply came before the stop's, and is logged before it.
        if (*received > 0 && Logging() && !quiet_.load()) {
          lastIoTime_.store(now);
          LogReplyLine(buffer, *received);
          ownLogged = true;
        }
        SettleStop(true, byte, now);
      } else if (now >= stopEnds) {
        stopLive = false;
        SettleStop(false, 0, now);
      }
    }
    platform::SleepMs(kReadGapMs);
  }

  if (Logging() && !quiet_.load()) {
    if (*received > 0 && !ownLogged) {
      lastIoTime_.store(LogClock());
      LogReplyLine(buffer, *received);
    }
    // Marks a reply that did not come whole within its time; a read failure has its own line.
    // A travel that a stop ended is never acknowledged: its wait did not time out.
    if (*received < expected && status >= 0 && !stopEndedWait) LogText("$ Timeout\n");
    if (status < 0) LogText("$ Serial Error\n");
  }
}

// --- the emergency stop beside another exchange ----------------------------------------------

Line::Interjection Line::Interject(bool force) {
  MutexHold wire(wire_);
  if (stop_.load() != kNoStop) return Interjection::kNotNow;
  if (!force && (replyDueAtOnce_.load() || LogClock() < pauseUntil_.load())) {
    return Interjection::kNotNow;
  }
  // No reopen and no discard here: the input is the holder's, and so is a port to mend.
  const double at = LogClock();
  const std::uint8_t stop = protocol::kInterrupt;
  if (port_.WriteWithoutDiscard(&stop, 1, protocol::kBytePauseMs) < 1) {
    return Interjection::kFailed;
  }
  stopAt_.store(at);
  stopNoticed_.store(false);
  stop_.store(kStopOut);
  return Interjection::kWritten;
}

void Line::NoticeStop() {
  if (stopNoticed_.exchange(true)) return;
  // The lines before the stop first (the holder's frame), so that the log stays in time order.
  LogFlush();
  if (Logging()) {
    const std::uint8_t stop = protocol::kInterrupt;
    LogBytesLineAt(stopAt_.load(), '>', &stop, 1);
    lastFrameAt_.store(stopAt_.load() - logStartTime_);
  }
  if (stopHook_.call != nullptr) stopHook_.call(stopHook_.context);
}

void Line::SettleStop(bool answered, std::uint8_t byte, double at) {
  NoticeStop();
  if (answered) {
    if (Logging()) LogBytesLineAt(at, '<', &byte, 1);
  } else if (Logging()) {
    LogText("$ Timeout\n");
  }
  LogFlush();
  const double until = at + protocol::kAfterExchangeMs / 1000.0;
  if (pauseUntil_.load() < until) pauseUntil_.store(until);
  stop_.store(answered ? kStopAnswered : kStopUnanswered);
}

void Line::AwaitStop() {
  NoticeStop();
  const double ends = stopAt_.load() + protocol::kTimeLimitMs / 1000.0;
  std::uint8_t byte[kReplyCapacity + 1];
  for (;;) {
    bool stopOut = false;
    // A reply already waiting counts, however late it is read.
    const std::int32_t got = ReadStep(byte, 1, kReadStepMs, &stopOut);
    const double now = LogClock();
    if (got > 0) {
      SettleStop(true, byte[0], now);
      return;
    }
    if (got < 0 || now >= ends) {
      SettleStop(false, 0, now);
      return;
    }
    platform::SleepMs(kReadGapMs);
  }
}

std::int32_t Line::CollectInterjected() {
  if (stop_.load() == kStopOut) AwaitStop();
  const std::int32_t received = stop_.load() == kStopAnswered ? 1 : 0;
  stop_.store(kNoStop);
  return received;
}

}  // namespace quaverton

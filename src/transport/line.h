// The line of a unit: its serial port, the communication mutex that keeps one user on it at a
// time, its share of the serial log and the state of the transaction on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/mutex.h"
#include "protocol/frames.h"
#include "serial/serial_port.h"

namespace quaverton {

class SerialLog;

/// Seconds since the process started, from a monotonic wall clock: the time base of the serial
/// log's time stamps and of the receive budgets.
double LogClock();

/// Threads. The exchanges on the line and the log lines are run by whoever holds `CommMutex()`:
/// the poller for a cycle, a command on MATLAB's thread, or another unit's propagation
/// (PartnerHold), and by MATLAB's thread alone while no poller runs (opening, identification,
/// closing). The port itself is used under the wire lock beside it, which the holder of the line
/// takes for each frame it writes and for each read step of a receive: so an emergency stop from
/// a second host thread (Interject) goes out between another exchange's frame and its reply,
/// without the line. The log share is taken at construction and given back at close, on MATLAB's
/// thread. `StraightMoveActive` is written by whoever runs the straight move and read anywhere.
/// `Withdraw` is MATLAB's thread's (closing), and whoever waits on the line reads it.
class Line {
 public:
  static constexpr int kReplyCapacity = 256;  // reply bytes; the buffer holds one more for a zero

  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  /// The communication mutex "QUAVERTON_COMM_MUTEX_<process>_<port>". \return false when it
  /// cannot be created.
  bool CreateMutex(std::int32_t portNumber);
  /// Names the line after COM<number> (also when it is not opened).
  void Name(std::int32_t portNumber);
  /// Opens `path` (a name as the platform layer takes it) as port `portNumber` at `baud`; while
  /// it is open the system timer is held at 1 ms, for the pacing of the frames.
  /// \return 0 or the OS error code of the open.
  std::int32_t Open(const char* path, std::int32_t portNumber, std::uint32_t baud);
  /// Closes the port and the mutex, gives the log share back, and releases the timer.
  void Close();

  std::int32_t PortNumber() const { return portNumber_; }
  const char* PortName() const { return portName_; }
  bool PortOpen() QV_REQUIRES(mutex_) {
    MutexHold wire(wire_);
    return port_.IsOpen();
  }
  /// Under the line: the port's reads and writes call the sink.
  void SetTraceSink(TraceSink sink) {
    MutexHold hold(mutex_);
    MutexHold wire(wire_);
    port_.traceSink = sink;
  }

  Mutex& CommMutex() QV_RETURN_CAPABILITY(mutex_) { return mutex_; }
  bool HasMutex() const { return mutex_.Exists(); }

  // --- the wire (the caller holds CommMutex) -----------------------------------------------------
  /// What an exchange calls once its frame reached the line (before the reply is awaited).
  struct WrittenHook {
    void (*call)(void* context) = nullptr;
    void* context = nullptr;
  };
  /// One exchange: `frame` out, `onWritten`, up to `expected` reply bytes within `timeLimitMs`
  /// into `reply`, then the pause the controller relies on. \return the reply bytes received.
  /// A stop written beside the exchange (Interject) has its reply taken out of `reply`: the
  /// exchange answers with its own bytes only (StopsAnswered says whether one came meanwhile).
  std::int32_t Exchange(const protocol::Frame& frame, std::uint8_t* reply, std::int32_t capacity,
                        std::int32_t expected, std::int32_t timeLimitMs,
                        const WrittenHook& onWritten) QV_REQUIRES(mutex_);
  /// The straight move's sequence in place of the exchange of its frame; `opened` says whether
  /// the controller answered the opening letter. \return the bytes of the closing reply.
  std::int32_t StraightMove(const protocol::Frame& frame, std::uint8_t* reply,
                            std::int32_t capacity, const WrittenHook& onWritten, bool* opened)
      QV_REQUIRES(mutex_);
  /// Writes a frame (10 ms between its bytes) and logs it, also when the write failed. A stop
  /// written beside the line's last exchange whose reply is still out is waited for first, with
  /// the pause after it (the controller answers frames in the order it got them).
  void SendFrame(const std::uint8_t* frame, std::int32_t count) QV_REQUIRES(mutex_);
  /// True when the last frame could not be written: the port failed and would not open again.
  /// While the line stays down only its first failed exchange is logged; the first frame that
  /// goes out again is preceded by "$ Line back on COM<n> after <s> s down".
  bool WriteFailed() const { return writeFailed_.load(); }
  /// How many times bytes came after their receive had ended (read off before a later frame):
  /// mostly the acknowledgement of a move that outlasted its time limit.
  std::uint32_t LateReplies() const { return lateReplies_.load(); }
  /// When the last frame was written (seconds, LogClock), whether or not it got through.
  double LastWriteAt() const { return lastWriteAt_.load(); }
  /// When (LogClock) the last exchange that got a reply ended, its pause included; -1 for none
  /// yet. Written by whoever holds the line, read anywhere.
  double LastAnsweredAt() const { return answeredAt_.load(); }
  /// Whether the port is open and still there as far as the system tells without a frame (a
  /// USB adapter pulled out, or a pty whose other end closed, is not).
  bool PortPresent() QV_REQUIRES(mutex_) {
    MutexHold wire(wire_);
    return port_.Present();
  }
  /// Collects up to `expected` bytes within `timeLimitMs` into `buffer`, then logs them. The time
  /// limit is wall-clock time from the call; a withdrawn line ends the wait (see Withdraw),
  /// unless `whole` asks for the whole window (a straight move's drain).
  /// \param[out] received  the bytes that came.
  /// `atOnce`: the frame is answered as soon as the controller has it (protocol::AnsweredAtOnce);
  /// otherwise its reply comes when its travel ends, and a stop that goes out meanwhile ends the
  /// wait once the stop is answered (the travel it stopped is never acknowledged).
  void ReceiveReply(std::uint8_t* buffer, std::int32_t capacity, std::int32_t expected,
                    std::int32_t* received, std::int32_t timeLimitMs, bool whole = false,
                    bool atOnce = true) QV_REQUIRES(mutex_);

  // --- the emergency stop beside another exchange ------------------------------------------------
  /// What became of Interject's frame.
  enum class Interjection {
    kNotNow,   // not written: a reply that comes at once, or the pause after it, is due (or
               // another stop's reply is still out); try again
    kWritten,  // on the wire; CollectInterjected gives its reply
    kFailed,   // the port would not take it: nothing was sent
  };
  /// \brief The interrupt (0x03), written by a host thread that does not hold the line while
  ///        another exchange does, so that a stop never waits for a move's acknowledgement
  ///        (2 s), a home's (10 s) or the steps of a long command. It goes out between two
  ///        frames, or between a frame and its reply: the controller stops at once and answers
  ///        the stop after whatever it answered before. Whoever holds the line reads that reply
  ///        (the receive under way, the next frame's write, or CollectInterjected) and calls the
  ///        stop hook (SetStopHook) under the line once it knows the stop went out.
  ///
  ///        A reply that comes at once (a query's, a select's) and the pause after it are let
  ///        pass first, unless `force`: then the stop is written even within them (a caller that
  ///        has waited kInterjectWaitMs for them). Any thread but the line's holder.
  Interjection Interject(bool force);
  /// What the holder of the line calls once a stop written beside its exchange went out (the
  /// travel it ends). Set once, before any second thread uses the line (the unit's construction).
  void SetStopHook(const WrittenHook& hook) { stopHook_ = hook; }
  /// How long a stop lets a reply that comes at once, and the pause after it, go first.
  static constexpr std::int32_t kInterjectWaitMs = 100;
  /// \brief The stop's side, once it holds the line after Interject wrote its frame: its reply
  ///        bytes (1, or 0 when none came within the interrupt's time limit), read now when no
  ///        exchange took them meanwhile. The line is free for the next stop after it.
  std::int32_t CollectInterjected() QV_REQUIRES(mutex_);
  /// How many stops written beside an exchange were answered during its receive: an exchange
  /// whose count moved had its travel stopped, and it is never acknowledged.
  std::uint32_t StopsAnswered() const { return stopsAnswered_.load(); }

  /// The line is being given up (its unit closes): a query that has not been sent is not sent
  /// (unit/transaction.cpp), and waits for replies end. `atOnce` (a controller that does not
  /// answer): at the next read. Otherwise a reply on its way may still come within
  /// kWithdrawGraceMs of the start of its wait (and is logged), as a controller that answers
  /// sends it; a wait already longer than that ends at once. Never undone.
  void Withdraw(bool atOnce) {
    withdrawnAtOnce_.store(atOnce);
    withdrawn_.store(true);
  }
  bool Withdrawn() const { return withdrawn_.load(); }
  /// How long a reply is still awaited on a withdrawn line, from the start of its wait: well
  /// beyond what a controller that answers takes (under 0.1 s), well within a close's bound.
  static constexpr std::int32_t kWithdrawGraceMs = 300;

  bool StraightMoveActive() const { return straightMoveActive_.load(); }
  void SetStraightMoveActive(bool active) { straightMoveActive_.store(active); }

  // --- the serial log (transport/serial_log.cpp) -------------------------------------------------
  void OpenLog();   // construction: open (or share) the log, header
  void CloseLog();  // close: give up this line's share of the log
  bool Logging() const;  // enabled and a log is open
  bool HasLog() const { return log_ != nullptr; }
  SerialLog* LogStream() const { return log_; }
  bool LogEnabled() const { return logEnabled_.load(); }
  /// Leaves the lines out while a straight move's progress packets are drained, and back.
  void SuspendLog() { logEnabled_.store(false); }
  void ResumeLog(bool enabled) { logEnabled_.store(enabled); }
  void LogFrameLine(const std::uint8_t* frame, std::int32_t count);  // "#%d: %.3f > ..."
  void LogReplyLine(const std::uint8_t* reply, std::int32_t count);  // "#%d: %.3f < ..."
  /// Bytes that came after their receive had ended, read off the line before the next frame: a
  /// reply line of their own that names the frame before them ("... (late, for the frame at
  /// 2.000)"). `total` is how many there were; at most kReplyCapacity are shown.
  void LogLateReplyLine(const std::uint8_t* bytes, std::int32_t total);
  /// A frame or reply line with its own time stamp (LogClock seconds): a stop's, logged by
  /// whoever read its reply.
  void LogBytesLineAt(double at, char arrow, const std::uint8_t* bytes, std::int32_t count);
  void LogText(const char* text);  // a whole line as given ("$ Timeout\n", "X=... \n")
  void LogFlush();

 private:
  // The states of a stop written beside an exchange.
  enum Stop : std::int32_t { kNoStop = 0, kStopOut, kStopAnswered, kStopUnanswered };
  /// The pause the controller relies on after an exchange, slept; no frame goes out before its
  /// end (also when a stop's reply is read in it).
  void Pause();
  void NotePause();  // the pause begins now (its end in pauseUntil_)
  /// The holder's side of a stop that went out: logged (its frame, after the lines before it),
  /// the stop hook called; once per stop.
  void NoticeStop() QV_REQUIRES(mutex_);
  /// The stop's reply has come (`answered`, the byte and when) or its time ran out.
  void SettleStop(bool answered, std::uint8_t byte, double at) QV_REQUIRES(mutex_);
  /// Reads the reply of a stop that is out, until it comes or the stop's time limit passes.
  void AwaitStop() QV_REQUIRES(mutex_);
  /// One read step of a receive: the wire lock for the read alone. `stopOut` says whether a
  /// stop was out when the step began (its reply is in what the step reads, after the bytes
  /// owed before it).
  std::int32_t ReadStep(std::uint8_t* buffer, std::int32_t capacity, std::int32_t stepMs,
                        bool* stopOut) QV_REQUIRES(mutex_);

  Mutex mutex_;
  // The wire lock: the port's reads and writes. Taken after mutex_ by the holder, alone by a
  // stop's Interject; nothing else is taken under it but the log's own lock.
  Mutex wire_;
  SerialPort port_ QV_GUARDED_BY(wire_);  // opened and closed under both
  char portName_[32] = {};   // "COM%d"
  std::int32_t portNumber_ = 0;
  SerialLog* log_ = nullptr;                // a share of the process's one log stream
  std::atomic<bool> logEnabled_{false};  // off during a drain
  double logStartTime_ = 0.0;                // seconds (LogClock)
  std::atomic<double> lastIoTime_{0.0};      // seconds (LogClock)
  std::atomic<double> lastWriteAt_{0.0};     // seconds (LogClock)
  std::atomic<double> lastFrameAt_{-1.0};    // log time stamp of the last frame; -1: none yet
  // Since when (LogClock) frames could not be written; -1 while the line is up. The first failed
  // exchange is logged; those after it are left out (quiet_) until a frame goes out again.
  std::atomic<double> downSince_{-1.0};
  std::atomic<bool> quiet_{false};
  std::atomic<bool> straightMoveActive_{false};
  std::atomic<bool> writeFailed_{false};
  std::atomic<std::uint32_t> lateReplies_{0};
  std::atomic<double> answeredAt_{-1.0};  // LogClock at the end of the last answered exchange
  std::atomic<bool> withdrawn_{false};
  std::atomic<bool> withdrawnAtOnce_{false};
  bool fineTimer_ = false;  // a hold of the timer is taken (MATLAB's thread)
  // The exchange under way waits for a reply that comes at once (the holder writes it).
  std::atomic<bool> replyDueAtOnce_{false};
  // Until when (LogClock) the pause after the last exchange runs: no frame goes out before.
  // Written by the holder, and by the one that settles a stop.
  std::atomic<double> pauseUntil_{0.0};
  // A stop written beside the holder's exchange (Interject writes kStopOut under the wire lock;
  // the holder settles it; CollectInterjected puts it back to kNoStop). The rest is written
  // before the state moves on, and read after it.
  std::atomic<std::int32_t> stop_{kNoStop};
  std::atomic<double> stopAt_{0.0};           // LogClock when its frame went out
  std::atomic<bool> stopNoticed_{false};      // NoticeStop ran for it
  std::atomic<std::uint32_t> stopsAnswered_{0};
  WrittenHook stopHook_{};  // set before a second thread uses the line, then only read
};

}  // namespace quaverton

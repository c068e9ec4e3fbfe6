// The position poller's thread and the pause handshake by which commands take turns with it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace quaverton {

/// Threads. The thread handle and the wake-up signal's handle are MATLAB's thread's alone (Start,
/// Stop; the poller uses the signal only while it runs). The flags are shared:
/// `state` 1 while running, -1 once a stop is asked for (MATLAB), 0 when the loop has ended
/// (poller); `pauseRequest` raised and lowered by MATLAB; `idle` 1 while the poller is parked
/// (poller); `stop` 0 while a poller can acknowledge a pause, -1 when none will. Before the first
/// start (and after a start that failed) the flags are -1, which makes every pause give up at once.
/// `lastUpdate` is written by the poller after each update and read by MATLAB's thread. The wake-up
/// signal is raised by MATLAB's thread with every pause and stop request, so that the poller's
/// rests between cycles end at once.
class Poller {
 public:
  Poller() = default;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  /// Sets the running state, then starts the thread on `entry(argument)`. \return false when the
  /// thread could not be started (the flags are back as at construction).
  bool Start(platform::ThreadEntry entry, void* argument);
  /// Asks a running poller to stop without waiting for it.
  void RequestStop();
  /// Asks the poller to stop, waits for it and joins its thread. Safe to run again.
  void Stop();
  /// True from a stop request until the loop has ended.
  bool StopRequested() const { return state_.load() == -1; }
  bool HasThread() const { return thread_ != nullptr; }
  std::int32_t State() const { return state_.load(); }

  /// MATLAB thread: parks the poller between two cycles. \return false when there is no poller
  /// to acknowledge (the request stays raised; a later start clears it).
  bool Pause();
  /// MATLAB thread: lets a parked poller go on.
  void Resume();
  /// Whether a poller runs that would acknowledge a pause (Pause would not give up).
  bool CanPause() const { return stop_.load() == 0; }
  /// Whether a command's pause request is raised (also before the poller has parked).
  bool PauseRequested() const { return pauseRequest_.load() == 1; }
  /// When the poller last finished a position update (platform::MonotonicSeconds; 0: none yet).
  double LastUpdate() const { return lastUpdate_.load(); }
  /// MATLAB thread: waits, at most `limitMs`, until the running poller finishes
  /// an update after the one it finished at `seen` (LastUpdate); at once while a pause is raised.
  void AwaitUpdateAfter(double seen, std::int32_t limitMs) const;

  // --- the poller thread ---------------------------------------------------------------------
  /// True while the loop is to go on; otherwise marks it ended.
  bool Continue();
  /// Waits, parked, while a pause is requested; a stop request ends the wait. \return true when
  /// the loop is to go on. \param[out] parked  true when it waited: a command had the line.
  bool ParkWhileRequested(bool* parked);
  /// Rests up to `ms` between cycles; a pause or stop request ends the rest at once.
  /// \return true when the whole time passed.
  bool Rest(std::int32_t ms);
  /// An update has just finished.
  void NoteUpdate();
  /// An exception ended the loop: no poller will acknowledge a pause again.
  void Failed();

 private:
  platform::ThreadHandle thread_ = nullptr;
  std::uint32_t threadId_ = 0;
  std::atomic<std::int32_t> state_{0};
  std::atomic<std::int32_t> pauseRequest_{-1};
  std::atomic<std::int32_t> idle_{-1};
  std::atomic<std::int32_t> stop_{-1};
  std::atomic<double> lastUpdate_{0.0};
  platform::SignalHandle wake_ = nullptr;
};

}  // namespace quaverton

// The position poller's thread and the pause handshake by which commands take turns with it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace quaverton {

/// Threads. The thread handle is MATLAB's thread's alone (Start, Stop). The flags are shared:
/// `state` 1 while running, -1 once a stop is asked for (MATLAB), 0 when the loop has ended
/// (poller); `pauseRequest` raised and lowered by MATLAB; `idle` 1 while the poller is parked
/// (poller); `stop` 0 while a poller can acknowledge a pause, -1 when none will. Before the first
/// start (and after a start that failed) the flags are -1, which makes every pause give up at once.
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
  bool HasThread() const { return thread_ != nullptr; }
  std::int32_t State() const { return state_.load(); }

  /// MATLAB thread: parks the poller between two cycles. \return false when there is no poller
  /// to acknowledge (the request stays raised; a later start clears it).
  bool Pause();
  /// MATLAB thread: lets a parked poller go on.
  void Resume();

  // --- the poller thread ---------------------------------------------------------------------
  /// True while the loop is to go on; otherwise marks it ended.
  bool Continue();
  /// Waits, parked, while a pause is requested; a stop request ends the wait. \return true when
  /// the loop is to go on.
  bool ParkWhileRequested();
  /// An exception ended the loop: no poller will acknowledge a pause again.
  void Failed();

 private:
  platform::ThreadHandle thread_ = nullptr;
  std::uint32_t threadId_ = 0;
  std::atomic<std::int32_t> state_{0};
  std::atomic<std::int32_t> pauseRequest_{-1};
  std::atomic<std::int32_t> idle_{-1};
  std::atomic<std::int32_t> stop_{-1};
};

}  // namespace quaverton

// What became of the last command MATLAB called, for M-code that wants to know why.
//
// The answers of the commands stay what scripts rely on (a bare -1, an error code of the port
// open); beside them, each command leaves a status: an identifier and a message. The operations
// note a reason where they find it (a refused target, a reply that did not come, a port that
// could not be opened), the gateway reads it after the call and `GetLastStatus` reports it.
//
// The status lives per thread: MATLAB's thread reads only what its own call noted, and whatever a
// poller thread notes in the same code stays with that thread and is never read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quaverton {

enum class StatusCode : std::int32_t {
  kOk = 0,
  kUnknownCommand,    // no command of that name
  kTooFewArguments,   // value: the count the command reads
  kNoSuchUnit,        // value: the handle; port: the port the call named, when it named one
  kNoSuchDevice,      // the device argument names no device
  kBadArgument,       // an argument the command cannot use
  kNoSuchPort,        // port
  kPortInUse,         // port
  kNotPermitted,      // port
  kOpenFailed,        // port; value: the error code
  kNoController,      // port
  kAllSlotsTaken,     // every handle is in use
  kNotConnected,      // port, device
  kNotActive,         // port, device; value: the active device
  kBeyondTravel,      // port, device
  kNotANumber,        // port, device
  kNoReply,           // port; value: the letter of the frame
  kBadReply,          // port; value: the letter of the frame
  kFollowerRefused,   // port, device: a linked follower's move was not sent; value: why
  kNotHome,           // port, device: CommandWorkPos gave up waiting for the home move
  kLineDown,          // port, device: the move frame could not be written; nothing was sent
  kOffline,           // port, device: a move went out while the controller did not answer
  kOffTheLine,        // port, device: a diagonal correction would leave the travel range
  kPartnerBusy,       // port: the paired unit's line could not be had in time
  kRefused,           // any other -1
  kLogElsewhere,      // port: the unit is open; the log is written beside the usual one
  kLeaderStayed,      // port, device: linked followers moved, the leader's own move was not
                      // made; value: the moved followers (bits 0-3 this unit's devices, 4-7 the
                      // partner's) and, from bit 8, why the leader stayed
  kOutsideLimits,     // port, device; value: axis (0 X, 1 Y, 2 Z) + 3 below the minimum;
                      // target, limit: the position on that axis and the limit it passes
  kBoxedAction,       // port, device; value: the letter: centre or work position refused for a
                      // device with a safe box (the controller chooses where they go)
  kNoLog,             // port: the unit is open; no log could be opened (SerialLog::LastRefusal
                      // says why)
  kStopped,           // port, device: a stop of the unit ended CommandWorkPos's wait for the
                      // home move (the work position was not sent); value kStoppedRelativeMove:
                      // a relative move's wait for its start (the move was not sent)
  kNegativeTarget,    // port, device: a relative move's device-frame target lies below 0; value:
                      // the axes (bit 0 X, 1 Y, 2 Z)
  kNoReading,         // port, device: a relative move found no reading that told where the
                      // device starts within its wait
  kInvertedLimits,    // port, device; value: axis (0 X, 1 Y, 2 Z); target, limit: the minimum
                      // and the maximum given for it, which leave nothing between them
  kStaleLink,         // port: its link in the port folder leads to a device that is gone;
                      // value 1: to a pty made after the link, which took that device's name
};

/// The value of kStopped for a relative move.
constexpr std::int32_t kStoppedRelativeMove = 1;

struct CallStatus {
  StatusCode code = StatusCode::kOk;
  std::int32_t port = 0;
  std::int32_t device = 0;
  std::int32_t value = 0;
  double target = 0.0;  // kOutsideLimits: the coordinate that leaves the box
  double limit = 0.0;   // kOutsideLimits: the limit it passes
};

/// \brief Forgets the calling thread's status: the next call starts from "ok".
void ResetCallStatus();
/// \brief Notes a reason on the calling thread, unless one is noted already: the first reason a
///        call finds is the one that explains it.
void NoteCallStatus(StatusCode code, std::int32_t port = 0, std::int32_t device = 0,
                    std::int32_t value = 0);
/// \brief A target outside a device's safe box: `axis` 0 to 2, `below` its minimum, the
///        coordinate and the limit it passes (noted as NoteCallStatus does).
void NoteOutsideLimits(std::int32_t port, std::int32_t device, int axis, bool below,
                       double target, double limit);
/// \brief A safe box refused because on axis `axis` (0 to 2) nothing lies between the minimum
///        and the maximum given (noted as NoteCallStatus does).
void NoteInvertedLimits(std::int32_t port, std::int32_t device, int axis, double minimum,
                        double maximum);
/// \brief The calling thread's status as noted since the last reset.
CallStatus CurrentCallStatus();
/// \brief Puts back a status taken earlier: a step that failed and was then made good by a
///        retry is no reason any more.
void RestoreCallStatus(const CallStatus& status);

/// \brief The identifier ("QuavertonMex:<mnemonic>", empty for ok) and the message of a status,
///        written into the two buffers (always terminated). `command` names the call.
void DescribeCallStatus(const CallStatus& status, const char* command, char* identifier,
                        std::size_t identifierCapacity, char* message,
                        std::size_t messageCapacity);

}  // namespace quaverton

// The per-thread status of the last call and the texts that explain it.
#include "unit/call_status.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "numbers/decimal_text.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "transport/serial_log.h"

namespace quaverton {

namespace {

// Each thread has its own copy, so a failure noted on one thread can't be seen or cleared from
// another, and no lock is needed. The note functions write it, CurrentCallStatus and
// RestoreCallStatus copy it out and back whole, and ResetCallStatus replaces it with a fresh
// value. DescribeCallStatus does not read it: it works on the status it is handed.
thread_local CallStatus currentStatus;

// Turns the frame letter that a status carries in its value into words for a sentence such as "did
// not answer the move (M) in time". A letter without a case here reads as "command", so the
// sentence stays whole even when the value is no frame letter. The results are string literals,
// which the caller may keep and must not free.
const char* FrameName(std::int32_t letter) {
  switch (letter) {
    case protocol::kPosition: return "position query (C)";
    case protocol::kDeviceList: return "device list (U)";
    case protocol::kStatus: return "version query (K)";
    case protocol::kSelect: return "device select (I)";
    case protocol::kMove: return "move (M)";
    case protocol::kStraightMove: return "straight move (S)";
    case protocol::kStraightOpen: return "straight-line start (O)";
    case protocol::kStraightEnd: return "straight-line finish (F)";
    case protocol::kHome: return "home (H)";
    case protocol::kWorkPosition: return "work position (Y)";
    case protocol::kCentre: return "centre (N)";
    case protocol::kInterrupt: return "interrupt (0x03)";
    default: return "command";
  }
}

// A side of a safe box as the caller gave it: "100.00 um", "Inf", "-Inf" or "NaN".
void SideText(double side, char* text, std::size_t capacity) {
  // NaN and the infinities are sorted out before the number is formatted, which leaves WriteFixed
  // with finite sides alone. Minus infinity gives "-Inf" and plus infinity "Inf", without a unit.
  if (std::isnan(side)) {
    std::snprintf(text, capacity, "NaN");
  } else if (std::isinf(side)) {
    std::snprintf(text, capacity, "%sInf", side < 0.0 ? "-" : "");
  } else {
    char number[32];
    // The number takes at most 31 characters here, so with " um" and the terminator it fits the 48
    // bytes that the caller below provides.
    WriteFixed(number, sizeof number, side, 2);
    std::snprintf(text, capacity, "%s um", number);
  }
}

}  // namespace

// A noted failure stays until the whole status is replaced, and later notes give way to it. This
// therefore has to run before a call whose own failure is to be recorded, or an older failure
// would be reported in its place.
void ResetCallStatus() { currentStatus = CallStatus{}; }

// Keeps the first failure and drops the later ones: if kNoReply is noted and kLineDown follows,
// kNoReply stays with its own port, device and value. A kOk is ignored as well, so noting success
// can't wipe out a failure. What the value means depends on the code; DescribeCallStatus has the
// matching reading for each.
void NoteCallStatus(StatusCode code, std::int32_t port, std::int32_t device, std::int32_t value) {
  if (currentStatus.code != StatusCode::kOk || code == StatusCode::kOk) return;
  currentStatus.code = code;
  currentStatus.port = port;
  currentStatus.device = device;
  currentStatus.value = value;
}

// Packs the axis (0 to 2) and the side into one value: the axis alone for a target above its
// limit, plus 3 for one below. Y below its limit is 1 + 3 = 4, which DescribeCallStatus takes
// apart again as 4 >= 3 (below) and 4 % 3 = 1 (Y). Both ends have to change together.
void NoteOutsideLimits(std::int32_t port, std::int32_t device, int axis, bool below,
                       double target, double limit) {
  // NoteCallStatus makes the same test but doesn't tell whether it stored anything. Without this
  // line, the target and limit below would be written into an earlier failure's status.
  if (currentStatus.code != StatusCode::kOk) return;
  NoteCallStatus(StatusCode::kOutsideLimits, port, device, axis + (below ? 3 : 0));
  currentStatus.target = target;
  currentStatus.limit = limit;
}

// Uses the same two number fields as NoteOutsideLimits with another meaning: target carries the
// box's minimum and limit its maximum. The code tells the reader which meaning holds, so the
// fields must not be read without looking at it first.
void NoteInvertedLimits(std::int32_t port, std::int32_t device, int axis, double minimum,
                        double maximum) {
  // As in NoteOutsideLimits, an earlier failure must keep its own numbers, so nothing may be
  // written past this point if there is one.
  if (currentStatus.code != StatusCode::kOk) return;
  NoteCallStatus(StatusCode::kInvertedLimits, port, device, axis);
  currentStatus.target = minimum;
  currentStatus.limit = maximum;
}

// Hands out a copy, so what the caller holds stays the same when this thread notes or resets a
// status afterwards.
CallStatus CurrentCallStatus() { return currentStatus; }

// Overwrites whatever is there, unlike the note functions: a failure noted since the copy was
// taken is lost, and restoring a kOk status clears one. Paired with CurrentCallStatus, it lets
// steps run in between without leaving their mark on the call's status.
void RestoreCallStatus(const CallStatus& status) { currentStatus = status; }

// Each case sets a short mnemonic and writes one message; the identifier is put together from the
// mnemonic at the end. Most texts come from the status alone, but those for a missing port, a
// stale link and the log ask the platform or SerialLog at this moment. They describe the state as
// it is now, so call this soon after the failure, and on MATLAB's thread, which
// SerialLog::LastRefusal requires.
void DescribeCallStatus(const CallStatus& s, const char* command, char* identifier,
                        std::size_t identifierCapacity, char* message,
                        std::size_t messageCapacity) {
  // With either buffer missing or of zero size, neither is touched, so the caller can't count on
  // an empty text in the other. Past this test both have room for at least a terminator, which the
  // writes to message[0] and to the last byte rely on.
  if (identifier == nullptr || message == nullptr || identifierCapacity == 0 ||
      messageCapacity == 0) {
    return;
  }
  // A null or empty command name still gives a readable sentence, such as "the call: the device
  // number names no device".
  const char* cmd = command != nullptr && command[0] != '\0' ? command : "the call";
  const char* mnemonic = "";
  // Gives kOk its empty message, since its case writes nothing.
  message[0] = '\0';
  const int port = static_cast<int>(s.port), device = static_cast<int>(s.device);
  const int value = static_cast<int>(s.value);
  // There is no default case: a code added without a case here would leave both texts empty, just
  // as kOk does, and its failure would look like success to a reader of the texts.
  switch (s.code) {
    case StatusCode::kOk:
      break;
    case StatusCode::kUnknownCommand:
      mnemonic = "unknownCommand";
      if (command == nullptr || command[0] == '\0') {
        std::snprintf(message, messageCapacity,
                      "The first argument must be a command name as text; 'help QuavertonMex' "
                      "lists them.");
      } else {
        std::snprintf(message, messageCapacity,
                      "No command is named '%s'. Names are case-sensitive; 'help QuavertonMex' "
                      "lists them.", command);
      }
      break;
    case StatusCode::kTooFewArguments:
      mnemonic = "tooFewArguments";
      // The value is the number of arguments the command takes, not the number it was given; 1
      // gives "takes 1 argument", 2 gives "takes 2 arguments".
      std::snprintf(message, messageCapacity,
                    "%s takes %d argument%s after its name; nothing was done.", cmd, value,
                    value == 1 ? "" : "s");
      break;
    case StatusCode::kNoSuchUnit:
      mnemonic = "noSuchUnit";
      // A port above 0 means that the handle could still be tied to a port, so the text can name
      // the one to open again. Otherwise all it can do is say which handles exist.
      if (port > 0) {
        std::snprintf(message, messageCapacity,
                      "%s: the handle names no unit open on COM%d (it was closed, or the "
                      "handle went to another port's unit). Open COM%d again.", cmd, port,
                      port);
      } else {
        std::snprintf(message, messageCapacity,
                      "%s: the handle names no open unit. Use the handle InitializeUnit "
                      "answered (1 to 8).", cmd);
      }
      break;
    case StatusCode::kNoSuchDevice:
      mnemonic = "noSuchDevice";
      std::snprintf(message, messageCapacity,
                    "%s: the device number names no device. Devices are numbered 1 to 4.", cmd);
      break;
    case StatusCode::kBadArgument:
      mnemonic = "badArgument";
      std::snprintf(message, messageCapacity,
                    "%s: an argument cannot be used (not a finite number, or out of range; "
                    "a mode must be text). Nothing was changed.", cmd);
      break;
    case StatusCode::kNoSuchPort: {
      mnemonic = "noSuchPort";
      std::string folder;
      char name[16];
      // Sixteen bytes hold "COM" with any 32-bit number: at most 3 + 11 characters and the
      // terminator.
      std::snprintf(name, sizeof name, "COM%d", port);
      const std::string target = platform::SerialLinkTarget(name);
      // A false answer means that this platform has no folder of port links, so the advice is
      // about cable and driver. With a folder, the cases go from no folder known, to something in
      // the link's place that is no serial device, to nothing there at all. The empty folder has
      // to be dealt with before the other two, because their texts build paths from it.
      if (!platform::SerialPortFolder(&folder)) {
        std::snprintf(message, messageCapacity,
                      "COM%d does not exist. Check the cable, and that the adapter's driver is "
                      "installed and gives it COM%d (Device Manager); GetAvailablePorts lists "
                      "the ports there are.",
                      port, port);
      } else if (folder.empty()) {
        std::snprintf(message, messageCapacity,
                      "COM%d does not exist: no port folder is known, since neither "
                      "QUAVERTON_PORT_DIR nor HOME is set (the links COMn are looked for in "
                      "$QUAVERTON_PORT_DIR, else in ~/.quaverton/ports). Set one, then open the "
                      "unit again.",
                      port);
      } else if (platform::PathTaken(platform::SerialDevicePath(name).c_str())) {
        // An empty target means that no link could be read at that name, so the text says what the
        // entry is not. Otherwise it names where the link leads, as in "COM3 leads to /tmp/x,
        // which is no serial device".
        const std::string what = target.empty()
                                     ? std::string("is no link to a serial device")
                                     : "leads to " + target + ", which is no serial device";
        std::snprintf(message, messageCapacity,
                      "COM%d does not exist as a serial port: %s/COM%d %s. Link COM%d in the "
                      "port folder to the controller's serial device (/dev/serial/by-id/... on "
                      "Linux); GetAvailablePorts lists the ports there are.",
                      port, folder.c_str(), port, what.c_str(), port);
      } else {
        std::snprintf(message, messageCapacity,
                      "COM%d does not exist: there is no COM%d in the port folder %s (the module "
                      "looks in $QUAVERTON_PORT_DIR, else in ~/.quaverton/ports). Link the "
                      "controller's serial device there (ln -s /dev/serial/by-id/... %s/COM%d), "
                      "or start a simulated controller on it (quaverton-sim --port-dir %s --com "
                      "%d); GetAvailablePorts lists the ports there are.",
                      port, port, folder.c_str(), folder.c_str(), port, folder.c_str(), port);
      }
      break;
    }
    case StatusCode::kStaleLink: {
      mnemonic = "staleLink";
      std::string folder;
      platform::SerialPortFolder(&folder);
      char name[16];
      std::snprintf(name, sizeof name, "COM%d", port);
      const std::string target = platform::SerialLinkTarget(name);
      // A value of 1 means that the link's target exists but is a newer pty that was given the
      // same number; other values mean that the target is gone. The fragment begins with a comma
      // because it follows straight after the target's name in the sentence below.
      const char* gone = value == 1 ? ", a pty made after the link: the one it was made for is "
                                      "gone, and another pty took its number"
                                    : ", where nothing is any more";
      std::snprintf(message, messageCapacity,
                    "COM%d is a stale link: %s/COM%d leads to %s%s. A simulated controller "
                    "ended without its own clean-up (kill -9) leaves its link behind, and an "
                    "unplugged adapter leaves its link leading nowhere. Start the simulator "
                    "again (quaverton-sim --port-dir %s --com %d links COM%d afresh), plug the "
                    "adapter in, or remove the link. Nothing was opened.",
                    port, folder.c_str(), port, target.empty() ? "a device" : target.c_str(),
                    gone, folder.c_str(), port, port);
      break;
    }
    case StatusCode::kPortInUse:
      mnemonic = "portInUse";
      std::snprintf(message, messageCapacity,
                    "COM%d is in use by another program (or another MATLAB or Octave session). "
                    "Close it there, then open the unit again.", port);
      break;
    case StatusCode::kNotPermitted:
      mnemonic = "notPermitted";
      std::snprintf(message, messageCapacity,
                    "Not permitted to open COM%d. On Linux, add yourself to the group that owns "
                    "the device (usually dialout: sudo usermod -aG dialout $USER) and log in "
                    "again.", port);
      break;
    case StatusCode::kOpenFailed:
      mnemonic = "openFailed";
      // The value is the error number of the failed open or set-up, printed as it is.
      std::snprintf(message, messageCapacity,
                    "COM%d could not be opened or set up (error %d). Unplug and replug the "
                    "adapter, then try again.", port, value);
      break;
    case StatusCode::kNoController:
      mnemonic = "noController";
      std::snprintf(message, messageCapacity,
                    "No controller answered on COM%d. Check that the controller is switched on, "
                    "that its cable is on this port, and that no other device sits on it.",
                    port);
      break;
    case StatusCode::kAllSlotsTaken:
      mnemonic = "allSlotsTaken";
      std::snprintf(message, messageCapacity,
                    "Eight units are open, as many as the module holds. Close one with "
                    "CloseUnit first.");
      break;
    case StatusCode::kNotConnected:
      mnemonic = "notConnected";
      std::snprintf(message, messageCapacity,
                    "%s: device %d is not connected to the controller on COM%d "
                    "(GetDeviceMask shows which are). Nothing was sent.", cmd, device, port);
      break;
    case StatusCode::kNotActive:
      mnemonic = "notActive";
      // Here the value is the number of the device that is active, while device is the one the
      // call asked for: device 2 with value 1 reads "device 2 is not the active device on COM3
      // (device 1 is)".
      std::snprintf(message, messageCapacity,
                    "%s: device %d is not the active device on COM%d (device %d is). Select it "
                    "with SetCurrentDevice first. Nothing was sent.", cmd, device, port, value);
      break;
    case StatusCode::kBeyondTravel:
      mnemonic = "beyondTravel";
      // The numbers are fixed text: 400000 steps of 0.0625 um make 25000 um. They do not follow a
      // change of the travel limit elsewhere, and the follower's reason under kFollowerRefused
      // repeats the 400000.
      std::snprintf(message, messageCapacity,
                    "%s: the target of device %d on COM%d lies beyond the travel limit of "
                    "400000 microsteps per axis (25000 um at 0.0625 um per step). The device "
                    "was not moved.", cmd, device, port);
      break;
    case StatusCode::kNotANumber:
      mnemonic = "notANumber";
      std::snprintf(message, messageCapacity,
                    "%s: the target of device %d on COM%d is not a finite number. The device "
                    "was not moved.", cmd, device, port);
      break;
    case StatusCode::kNoReply:
      mnemonic = "noReply";
      // The value is the letter of the frame that went unanswered, which FrameName puts into
      // words; kBadReply uses it in the same way.
      std::snprintf(message, messageCapacity,
                    "%s: the controller on COM%d did not answer the %s in time. Check its power "
                    "and cable; GetDeviceStatus answers 0 while it is offline.", cmd, port,
                    FrameName(value));
      break;
    case StatusCode::kBadReply:
      mnemonic = "badReply";
      std::snprintf(message, messageCapacity,
                    "%s: the controller on COM%d answered the %s with a reply that could not be "
                    "read, twice. Check the cable and that nothing else sits on the line.", cmd,
                    port, FrameName(value));
      break;
    case StatusCode::kFollowerRefused: {
      // The value is itself a status code, the reason why the linked device was left behind, while
      // device and port name that linked device and not the one that the command moved. Each
      // reason has to read on after "its target", and a code not listed falls to the last one,
      // about step sizes.
      const StatusCode why = static_cast<StatusCode>(value);
      const char* reason = why == StatusCode::kBeyondTravel
                               ? "lies beyond the travel limit of 400000 microsteps per axis"
                           : why == StatusCode::kNotANumber ? "is not a finite number"
                           : why == StatusCode::kOffTheLine
                               ? "would leave its travel range on its diagonal line"
                           : why == StatusCode::kLineDown ? "could not be written (line down)"
                           : why == StatusCode::kNoReply
                               ? "went unanswered: its controller did not acknowledge the select"
                           : why == StatusCode::kOffline
                               ? "was not sent: its controller does not answer"
                                                          : "cannot be sent (no step sizes)";
      mnemonic = "followerRefused";
      std::snprintf(message, messageCapacity,
                    "%s: linked device %d on COM%d did not follow the move of the device it is "
                    "linked to: its target %s. It stays where it was; move it apart or unlink "
                    "it.", cmd, device, port, reason);
      break;
    }
    case StatusCode::kNotHome:
      mnemonic = "notHome";
      std::snprintf(message, messageCapacity,
                    "%s: device %d on COM%d was sent home but was not near the origin 90 s "
                    "later, so the work position was not sent. Check that nothing blocks it.",
                    cmd, device, port);
      break;
    case StatusCode::kStopped:
      mnemonic = "stopped";
      // The same code covers two waits that a stop can end. This marker value means a relative
      // move waiting for its starting point; other values mean the wait for a device to get home
      // before its work position.
      if (value == kStoppedRelativeMove) {
        std::snprintf(message, messageCapacity,
                      "%s: a stop (CommandInterrupt) of COM%d came while the module waited to "
                      "know where device %d starts, so the relative move was not sent.",
                      cmd, port, device);
      } else {
        std::snprintf(message, messageCapacity,
                      "%s: a stop (CommandInterrupt) of COM%d ended the wait for device %d to "
                      "get home, so the work position was not sent.",
                      cmd, port, device);
      }
      break;
    case StatusCode::kLineDown: {
      mnemonic = "lineDown";
      // The value names an action's letter; a move leaves it 0.
      const char* action = value == protocol::kHome    ? "the home"
                           : value == protocol::kCentre  ? "the centre"
                           : value == protocol::kWorkPosition  ? "the work position"
                           : value == protocol::kInterrupt ? "the interrupt"
                                           : nullptr;
      if (action != nullptr) {
        std::snprintf(message, messageCapacity,
                      "%s: the line to the controller on COM%d is down (the port failed and "
                      "could not be opened again), so %s of device %d was not sent. Check the "
                      "cable and the adapter, then close and open the unit.", cmd, port, action,
                      device);
      } else {
        std::snprintf(message, messageCapacity,
                      "%s: the line to the controller on COM%d is down (the port failed and "
                      "could not be opened again), so device %d was not moved. Check the cable "
                      "and the adapter, then close and open the unit.", cmd, port, device);
      }
      break;
    }
    case StatusCode::kOffline:
      mnemonic = "offline";
      std::snprintf(message, messageCapacity,
                    "%s: the move of device %d was sent, but the controller on COM%d did not "
                    "answer its last position query, so whether it moved is not known. Check "
                    "its power and cable; GetDeviceStatus answers 1 again once it answers.", cmd,
                    device, port);
      break;
    case StatusCode::kOffTheLine:
      mnemonic = "offTheLine";
      std::snprintf(message, messageCapacity,
                    "%s: keeping device %d on COM%d on its diagonal line would take it outside "
                    "its travel range. Nothing was sent; choose a target nearer the line's "
                    "origin, or another angle.", cmd, device, port);
      break;
    case StatusCode::kPartnerBusy:
      mnemonic = "partnerBusy";
      std::snprintf(message, messageCapacity,
                    "%s: the line of the unit paired with COM%d stayed busy, so the linked "
                    "devices there were not reached. Nothing was sent for them; try again when "
                    "that unit's command has ended.", cmd, port);
      break;
    case StatusCode::kLogElsewhere:
      mnemonic = "logElsewhere";
      // This is a notice and no failed open: the port is open and usable. The path is asked for
      // now, and WrittenPath is empty once no unit holds a share of the log, so the text needs the
      // unit still open.
      std::snprintf(message, messageCapacity,
                    "The serial log of this session is %s: %s is in use by another MATLAB "
                    "or Octave session, which goes on writing it. COM%d is open.",
                    SerialLog::WrittenPath().c_str(), SerialLog::kFileName, port);
      break;
    case StatusCode::kLeaderStayed: {
      std::string moved;
      // The low eight bits say which linked devices moved: bits 0 to 3 are devices 1 to 4 of this
      // unit, bits 4 to 7 devices 1 to 4 of the paired one. A low byte of 33 has bits 0 and 5 set
      // and gives "device 1 here, device 2 on the paired unit".
      for (int bit = 0; bit < 8; ++bit) {
        if ((value & (1 << bit)) == 0) continue;
        if (!moved.empty()) moved += ", ";
        moved += "device " + std::to_string(bit % 4 + 1) +
                 (bit < 4 ? " here" : " on the paired unit");
      }
      // Above those eight bits sits the status code that tells why the leading device stayed.
      // Whoever packs the value must shift the code by 8, or it would be read as moved devices.
      const StatusCode why = static_cast<StatusCode>(value >> 8);
      const char* reason = why == StatusCode::kNoReply ? "its controller did not answer the select"
                           : why == StatusCode::kLineDown ? "its move could not be written"
                                                          : "its move could not be sent";
      mnemonic = "leaderStayed";
      std::snprintf(message, messageCapacity,
                    "%s: the linked devices moved (%s), but device %d on COM%d did not: %s. "
                    "Their offsets from it changed; move them back or link them afresh.",
                    cmd, moved.c_str(), device, port, reason);
      break;
    }
    case StatusCode::kOutsideLimits: {
      mnemonic = "outsideLimits";
      const char* axes = "XYZ";
      // Undoes the packing of NoteOutsideLimits: 5 is 2 + 3, so Z below its limit, while 2 is Z
      // above it.
      const bool below = value >= 3;
      const int axis = value % 3;
      char target[32], limit[32];
      WriteFixed(target, sizeof target, s.target, 2);
      WriteFixed(limit, sizeof limit, s.limit, 2);
      std::snprintf(message, messageCapacity,
                    "%s: device %d on COM%d would go to %c = %s um, %s its travel limit %s um. "
                    "Nothing was sent; choose a target inside its box, or change the box with "
                    "SetTravelLimits.",
                    cmd, device, port, axes[axis], target, below ? "below" : "above", limit);
      break;
    }
    case StatusCode::kInvertedLimits: {
      // Shares its identifier with kBadArgument, so a script that catches by identifier handles
      // both alike; only the message tells them apart.
      mnemonic = "badArgument";
      const char axis = "XYZ"[value % 3];
      char low[48], high[48], why[160];
      // Target and limit hold the minimum and maximum that NoteInvertedLimits put there. Each text
      // has at most 47 characters, so the longest sentence built from both stays within the 160
      // bytes of why.
      SideText(s.target, low, sizeof low);
      SideText(s.limit, high, sizeof high);
      // An infinite side on the wrong end excludes every position by itself.
      if (s.target == HUGE_VAL) {
        std::snprintf(why, sizeof why, "its %c minimum (%s) lies above every position", axis,
                      low);
      } else if (s.limit == -HUGE_VAL) {
        std::snprintf(why, sizeof why, "its %c maximum (%s) lies below every position", axis,
                      high);
      } else {
        std::snprintf(why, sizeof why, "its %c minimum (%s) lies above its %c maximum (%s)",
                      axis, low, axis, high);
      }
      std::snprintf(message, messageCapacity,
                    "%s: the box of device %d on COM%d leaves no room on %c: %s. The box is "
                    "[xmin xmax ymin ymax zmin zmax] in um, NaN where there is no limit. "
                    "Nothing was changed.",
                    cmd, device, port, axis, why);
      break;
    }
    case StatusCode::kBoxedAction:
      // Uses the identifier of kOutsideLimits, since both mean that the box kept the device from
      // moving. No target can be given here because the controller picks it; the value is the
      // action's letter, and the device number appears a second time in the suggested command.
      mnemonic = "outsideLimits";
      std::snprintf(message, messageCapacity,
                    "%s: device %d on COM%d has travel limits, and the %s goes where the "
                    "controller chooses, which the module cannot keep inside them. Nothing was "
                    "sent; clear the box first with SetTravelLimits(h, %d, []) if the device may "
                    "go there.",
                    cmd, device, port, FrameName(value), device);
      break;
    case StatusCode::kNoLog: {
      mnemonic = "noLog";
      std::string path;
      // The reason is not in the status: SerialLog keeps it for its last failed Acquire, so
      // another failed Acquire before this point would change what is reported. The port itself is
      // open; the missing log is all that is reported.
      const SerialLog::Refusal why = SerialLog::LastRefusal(&path);
      char reason[512];
      switch (why) {
        case SerialLog::Refusal::kNoFolder:
          std::snprintf(reason, sizeof reason,
                        "no profile folder is known. Set USERPROFILE (on Linux and macOS, HOME) "
                        "to the folder the log is to go to");
          break;
        case SerialLog::Refusal::kLink:
          // Prints the path that was refused and not the usual name, because the link may stand in
          // the place of the previous log as well as of the log itself.
          std::snprintf(reason, sizeof reason,
                        "%s is a link (or not a plain file), and the log is never written "
                        "through one. Remove it, and the next unit opened logs again",
                        path.c_str());
          break;
        case SerialLog::Refusal::kAllHeld:
          std::snprintf(reason, sizeof reason,
                        "%s and every log beside it are held by other MATLAB or Octave sessions",
                        SerialLog::kFileName);
          break;
        // Takes kCannotOpen and also kNone, so reason is filled whatever the answer; it is printed
        // below and would otherwise be read uninitialised.
        default:
          std::snprintf(reason, sizeof reason,
                        "%s cannot be created or opened. Check that the profile folder exists "
                        "and that you may write in it",
                        path.empty() ? SerialLog::kFileName : path.c_str());
          break;
      }
      std::snprintf(message, messageCapacity,
                    "COM%d is open, but this session writes no serial log: %s.", port, reason);
      break;
    }
    case StatusCode::kNegativeTarget: {
      mnemonic = "negativeTarget";
      char axes[8] = "";
      int n = 0;
      // The value has one bit for each axis, X being 1, Y 2 and Z 4, so 5 gives "XZ". The loop
      // counts the letters in n, which places the terminator and also shows whether there was any
      // letter; with none, the message says "an axis".
      for (int axis = 0; axis < 3; ++axis) {
        if ((value & (1 << axis)) != 0) axes[n++] = "XYZ"[axis];
      }
      axes[n] = '\0';
      std::snprintf(message, messageCapacity,
                    "%s: the target of device %d on COM%d would be below 0 on %s; the travel "
                    "runs from 0 up. Nothing was sent.",
                    cmd, device, port, n > 0 ? axes : "an axis");
      break;
    }
    case StatusCode::kNoReading:
      mnemonic = "noReading";
      std::snprintf(message, messageCapacity,
                    "%s: device %d on COM%d gave no reading within 5 s that told where it "
                    "starts (none came, or its travel was not judged over), so the relative "
                    "move was not sent. Check that nothing holds it, then try again.",
                    cmd, device, port);
      break;
    case StatusCode::kRefused:
      mnemonic = "refused";
      std::snprintf(message, messageCapacity, "%s was refused; nothing was done.", cmd);
      break;
  }
  // The mnemonic is empty for kOk, which therefore gives two empty texts. Otherwise the identifier
  // is the module's name, a colon and the mnemonic, as in "QuavertonMex:noReply". Scripts can
  // match on it, so renaming a mnemonic breaks them even where the message stays the same.
  if (mnemonic[0] == '\0') {
    identifier[0] = '\0';
  } else {
    std::snprintf(identifier, identifierCapacity, "QuavertonMex:%s", mnemonic);
  }
  // A message too long for the buffer is cut off and still ends in a terminator. This writes to
  // the very last byte whatever the message's length, so messageCapacity must be the buffer's real
  // size.
  message[messageCapacity - 1] = '\0';
}

}  // namespace quaverton

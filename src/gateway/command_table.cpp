// The command table: one row per command, the conversions each row applies to its arguments,
// and the call around them (argument count, the last line against exceptions, the status kept for
// GetLastStatus). Shared by every gateway; none of it knows a host's array type.
#include "gateway/command_table.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gateway/argument.h"
#include "gateway/call_guard.h"
#include "gateway/unit_registry.h"
#include "motion/wait_rules.h"
#include "unit/measured_position.h"
#include "unit/notices.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/result_codes.h"
#include "transport/serial_log.h"

namespace quaverton {

namespace {

// The table's state: set by the first call (or StartCommandTable) and by the shutdown, which a
// host makes alone.
UnitRegistry* registry = nullptr;  // owned; created by the first call

constexpr double kNoAngle = std::numeric_limits<double>::quiet_NaN();

// CommandWorkPos samples the position this often; the device counts as home as a wait for home
// judges it (NearOrigin, motion/wait_rules.h).
constexpr std::int32_t kWorkPosSampleMs = 250;
// The longest home move is the full travel of 400000 microsteps at the larger step size
// (0.078125 µm, factor 1): 31250 µm, which even at a slow 0.35 mm/s takes 89.3 s. A device that
// is still not home after 90 s had its home move refused or its controller stopped answering,
// and MATLAB cannot interrupt a MEX call: give up rather than hang the session.
constexpr double kWorkPosHomeLimitS = 90.0;

// The unit under the handle, or nullptr (no registry, an empty slot, a handle outside 0..8),
// which a row answers with -1; the status says why.
ControllerUnit* UnitOf(std::int32_t handle) {
  ControllerUnit* unit = registry != nullptr ? registry->Find(handle) : nullptr;
  if (unit == nullptr) NoteCallStatus(StatusCode::kNoSuchUnit, 0, 0, handle);
  return unit;
}

// UnitOf for the queries that take the port as an optional last argument (argument i): given
// one, a unit open on another port is no unit either. Code that keeps a handle (the class)
// learns in the one call that the handle still names its unit, where GetUnitPort would take
// a call of its own. Only the commands added for that code take it; the others answer as they
// always have, whatever follows their arguments.
ControllerUnit* UnitOnPortOf(const CommandArgs& args, int i) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr || args.Count() <= i) return unit;
  const std::int32_t port = args.Int(i);
  if (unit->PortNumber() == port) return unit;
  NoteCallStatus(StatusCode::kNoSuchUnit, port > 0 ? port : 0, 0, args.Int(0));
  return nullptr;
}

// The device argument i, folded to 1..4, or a value that names no device (status noted).
std::int32_t DeviceOf(const CommandArgs& args, int i) {
  const std::int32_t device = args.Device(i);
  if (!IsDeviceNumber(device)) NoteCallStatus(StatusCode::kNoSuchDevice);
  return device;
}

// An argument the unit refused (-1 from it) after the handle and device were found good.
std::int32_t ArgumentResult(std::int32_t result) {
  if (result == kResultRefused) NoteCallStatus(StatusCode::kBadArgument);
  return result;
}

// A registry answer of -1 for two handles: the first that names no unit is the reason.
std::int32_t TwoHandleResult(std::int32_t result, std::int32_t a, std::int32_t b) {
  if (result != kResultRefused || registry == nullptr) return result;
  if (registry->Find(a) == nullptr) {
    NoteCallStatus(StatusCode::kNoSuchUnit, 0, 0, a);
  } else if (b != 0 && registry->Find(b) == nullptr) {
    NoteCallStatus(StatusCode::kNoSuchUnit, 0, 0, b);
  }
  return result;
}

// Answered from the record of the previous call; never a row of the table's own dispatch.
std::int32_t RunGetLastStatus(const CommandArgs&, CommandAnswer&) { return kResultOk; }

// --- rows -------------------------------------------------------------------------------------

std::int32_t RunGetAvailablePorts(const CommandArgs&, CommandAnswer& answer) {
  if (registry == nullptr) return kResultRefused;
  answer.portCount = registry->GetAvailablePorts(answer.ports, kPortListCapacity);
  return answer.portCount;
}

std::int32_t RunInitializeUnit(const CommandArgs& args, CommandAnswer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t port = args.Int(0);
  if (port == kIntegerInvalid) NoteCallStatus(StatusCode::kBadArgument);
  return registry->InitializeUnit(port);
}

std::int32_t RunGetDeviceMask(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  std::int32_t mask[kDeviceCount] = {};
  const std::int32_t r = unit->GetDeviceMask(mask);
  for (int i = 0; i < kDeviceCount; ++i) answer.values[i] = mask[i];
  return r;
}

std::int32_t RunGetCurrentPosition(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetCurrentPosition(device, answer.values);
}

std::int32_t RunGetRealPosition(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetRealPosition(device, answer.values);
}

// What the controller last reported for the device, never a target the cache holds.
// The unit's state in one row, for code that keeps a handle: [online active d1 d2 d3 d4].
std::int32_t RunGetUnitState(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOnPortOf(args, 1);
  if (unit == nullptr) return kResultRefused;
  answer.values[0] = unit->GetDeviceStatus();
  answer.values[1] = unit->GetCurrentDevice();
  std::int32_t mask[kDeviceCount] = {};
  unit->GetDeviceMask(mask);
  for (int k = 0; k < kDeviceCount; ++k) answer.values[2 + k] = mask[k];
  return kResultOk;
}

std::int32_t RunGetMeasuredPosition(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOnPortOf(args, 2);
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  MeasuredReading reading;
  unit->Measured().Latest(device, &reading);
  MeasuredRow(reading, platform::MonotonicSeconds(), answer.values);
  return kResultOk;
}

// A fresh reading of the device, active or not: the measured row of that reading, or all -1 when
// it could not be taken (the status says why; nothing moved).
std::int32_t RunReadMeasuredPosition(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOnPortOf(args, 2);
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  if (unit->ReadDevice(device) != kResultOk) return kResultRefused;
  MeasuredReading reading;
  unit->Measured().Latest(device, &reading);
  MeasuredRow(reading, platform::MonotonicSeconds(), answer.values);
  return kResultOk;
}

std::int32_t RunGetTravelState(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetTravelState(device, answer.values);
}

// The safe box of a device: [xmin xmax ymin ymax zmin zmax] µm in its own frame, [] for none.
std::int32_t RunSetTravelLimits(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  // The unit refuses a row that is not six numbers or empty (-1 here) and a device it lacks.
  double box[6] = {};
  const int count = args.Doubles(2, box, 6);
  return unit->SetTravelLimits(DeviceOf(args, 1), box, count);
}

std::int32_t RunGetTravelLimits(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetTravelLimits(device, answer.values);
}

// The link settings a host mirrors: [on zLinked memberMask partnerHandle master].
std::int32_t RunGetLinkState(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  return unit->GetLinkState(answer.values);
}

// A device's settings: [stepXY stepZ handedness angle diagonalMode diagonalAngle type].
std::int32_t RunGetDeviceSettings(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetDeviceSettings(device, answer.values);
}

// The oldest notice of the unit not taken yet, as [kind age handle device X Y Z] with its words;
// [0 NaN handle 0 NaN NaN NaN] and no words when none waits. The notice is the call's answer,
// never its status: the call itself went well.
std::int32_t RunTakeNotice(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  Notice notice;
  std::uint32_t dropped = 0;
  const bool taken = unit->TakeNotice(&notice, &dropped);
  const double now = platform::MonotonicSeconds();
  double* v = answer.values;
  if (!taken) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double none[7] = {0.0, nan, static_cast<double>(unit->slot), 0.0, nan, nan, nan};
    for (int i = 0; i < 7; ++i) v[i] = none[i];
    return kResultOk;
  }
  v[0] = static_cast<double>(notice.kind);
  v[1] = now > notice.time ? now - notice.time : 0.0;
  v[2] = notice.handle;
  v[3] = notice.device;
  v[4] = notice.position.x;
  v[5] = notice.position.y;
  v[6] = notice.position.z;
  DescribeNotice(notice, dropped, answer.noticeId, sizeof answer.noticeId, answer.noticeMessage,
                 sizeof answer.noticeMessage);
  return kResultOk;
}

std::int32_t RunSetCurrentPosition(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetCurrentPosition(device, args.Double(2), args.Double(3), args.Double(4));
}

std::int32_t RunSetRealPosition(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetRealPosition(device, args.Double(2), args.Double(3), args.Double(4));
}

std::int32_t RunSetCurrentPositionBy(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetCurrentPositionBy(device, args.Double(2), args.Double(3), args.Double(4));
}

std::int32_t RunSetRealPositionBy(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetRealPositionBy(device, args.Double(2), args.Double(3), args.Double(4));
}

// One step of a wait; the mode (0 the target, 1 home) is optional.
std::int32_t RunJudgeWait(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  const std::int32_t mode = args.Count() >= 3 ? args.Int(2) : 0;
  if (mode != 0 && mode != 1) return ArgumentResult(kResultRefused);
  return unit->JudgeWait(device, mode, answer.values);
}

std::int32_t RunGetCurrentDevice(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetCurrentDevice() : kResultRefused;
}

std::int32_t RunSetCurrentDevice(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetCurrentDevice(device);
}

std::int32_t RunUpdateCurrentPosition(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->UpdateCurrentPositionCommand() : kResultRefused;
}

std::int32_t RunCommandHome(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandHome() : kResultRefused;
}

// Home, wait on the poller's cached position until the device is near the origin, then `Y`.
std::int32_t RunCommandWorkPos(const CommandArgs& args, CommandAnswer&) {
  const std::int32_t handle = args.Int(0);
  ControllerUnit* unit = UnitOf(handle);
  if (unit == nullptr) return kResultRefused;  // no wait for a unit that is not there

  const std::int32_t device = FoldDeviceNumber(unit->GetCurrentDevice());
  double p[3] = {-1.0, -1.0, -1.0};
  if (IsDeviceNumber(device)) unit->GetCurrentPosition(device, p);
  // A stop of the unit (from another thread of the host) ends the wait: the device stands where
  // it stopped, and the work position after it would be a move nobody wants any more.
  const std::uint32_t stops = unit->StopsSent();
  const auto stopped = [&] {
    if (unit->StopsSent() == stops) return false;
    NoteCallStatus(StatusCode::kStopped, unit->PortNumber(), device);
    return true;
  };
  // -1 means no poller took the handshake: nothing was sent, the cache will never change and
  // `Y` would be refused the same way, so there is nothing to wait for.
  if (unit->CommandHome() == kResultRefused) return kResultRefused;
  // A home that could not be written (the line is down; the status says so) moves nothing, so
  // its wait could only run out: give up at once, and send no `Y`.
  if (CurrentCallStatus().code == StatusCode::kLineDown) return kResultRefused;
  if (stopped()) return kResultRefused;  // no `Y` sent

  // The first test uses the position from before the home move, so a device already near the
  // origin goes on at once. NaN ends the wait too: it is not greater than the threshold.
  const double deadline = platform::MonotonicSeconds() + kWorkPosHomeLimitS;
  while (!NearOrigin(Vec3{p[0], p[1], p[2]})) {
    if (platform::MonotonicSeconds() >= deadline) {
      NoteCallStatus(StatusCode::kNotHome, unit->PortNumber(), device);
      return kResultRefused;  // no `Y` sent
    }
    platform::SleepMs(kWorkPosSampleMs);
    if (stopped()) return kResultRefused;  // no `Y` sent
    // The poller reads only the active device. A partner's linked propagation leaves the follower
    // it moved selected; the homed device's position would then never be read again.
    if (IsDeviceNumber(device) && unit->GetCurrentDevice() != device) {
      unit->SetCurrentDevice(device);
    }
    if (IsDeviceNumber(device)) unit->GetCurrentPosition(device, p);
  }
  if (stopped()) return kResultRefused;
  // The work position is for the device that was sent home, whatever is selected by now.
  if (!IsDeviceNumber(device)) return unit->CommandLetter(protocol::kWorkPosition);
  return unit->CommandLetterFor(device, protocol::kWorkPosition);
}

std::int32_t RunCommandCenter(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandCenter() : kResultRefused;
}

std::int32_t RunCommandInterrupt(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandInterrupt() : kResultRefused;
}

std::int32_t RunCalibrateSet(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? ArgumentResult(unit->CalibrateSet(args.Int(1))) : kResultRefused;
}

std::int32_t RunCalibrateGoto(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? ArgumentResult(unit->CalibrateGoto(args.Int(1))) : kResultRefused;
}

// The second handle only when MATLAB gives one; without it the first unit's pairing ends.
std::int32_t RunCalibrateCalc(const CommandArgs& args, CommandAnswer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t a = args.Int(0), b = args.Count() >= 2 ? args.Int(1) : 0;
  return TwoHandleResult(registry->CalibrateCalc(a, b), a, 0);
}

std::int32_t RunCalibrateClear(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CalibrateClear() : kResultRefused;
}

std::int32_t RunGetDeviceAngle(const CommandArgs& args, CommandAnswer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetDeviceAngle(device, &answer.values[0]);
}

std::int32_t RunSetDeviceAngle(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return ArgumentResult(unit->SetDeviceAngle(device, args.Double(2)));
}

std::int32_t RunSetDualUnits(const CommandArgs& args, CommandAnswer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t a = args.Int(0), b = args.Int(1);
  return TwoHandleResult(registry->SetDualUnits(a, b), a, b);
}

// A mask or flag that is no number (NaN, text, out of range) is refused rather than read as the
// stand-in integer, whose bits would switch Z linking on.
std::int32_t RunSetLinkXY(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t mask = args.Int(1);
  if (unit == nullptr) return kResultRefused;
  return ArgumentResult(mask == kIntegerInvalid ? kResultRefused : unit->SetLinkXY(mask));
}

std::int32_t RunSetLinkZ(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t flag = args.Int(1);
  if (unit == nullptr) return kResultRefused;
  return ArgumentResult(flag == kIntegerInvalid ? kResultRefused : unit->SetLinkZ(flag));
}

// The mode applies to the unit's active device, whatever device is named; a device number that
// names no device is refused like everywhere else.
std::int32_t RunSetDiagonalMode(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr || !IsDeviceNumber(DeviceOf(args, 1))) return kResultRefused;
  char mode[16];
  if (!args.Text(2, mode, sizeof mode)) return ArgumentResult(kResultRefused);
  return ArgumentResult(unit->SetDiagonalMode(mode, args.Double(3)));
}

std::int32_t RunSetDeviceType(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetDeviceType(device, args.Int(2), args.Int(3), args.Double(4), args.Double(5));
}

std::int32_t RunGetVersion(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetVersion() : kResultRefused;
}

std::int32_t RunSetStraightLine(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->SetStraightLine(args.Int(1), args.Int(2)) : kResultRefused;
}

std::int32_t RunGetDeviceStatus(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetDeviceStatus() : kResultRefused;
}

// The port a handle's unit is open on: lets M-code holding a handle tell that the unit it
// opened is still the one under it (after CloseUnit or an unload a handle is given out again).
std::int32_t RunGetUnitPort(const CommandArgs& args, CommandAnswer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->PortNumber() : kResultRefused;
}

std::int32_t RunCloseUnit(const CommandArgs& args, CommandAnswer&) {
  if (registry == nullptr) return kResultRefused;
  return registry->CloseUnit(args.Int(0));
}

// In the order of the command table: the first equal name wins.
using Out = CommandOutput;
using Use = CommandAccess;

constexpr CommandRow kCommands[] = {
    {"GetAvailablePorts", 0, Out::kPorts, Use::kCommand, RunGetAvailablePorts},
    {"InitializeUnit", 1, Out::kResult, Use::kRegistry, RunInitializeUnit},
    {"GetDeviceMask", 1, Out::kDeviceMask, Use::kState, RunGetDeviceMask},
    {"GetCurrentPosition", 2, Out::kPosition, Use::kState, RunGetCurrentPosition},
    {"GetRealPosition", 2, Out::kPosition, Use::kState, RunGetRealPosition},
    {"SetCurrentPosition", 5, Out::kResult, Use::kCommand, RunSetCurrentPosition},
    {"SetRealPosition", 5, Out::kResult, Use::kCommand, RunSetRealPosition},
    {"GetCurrentDevice", 1, Out::kResult, Use::kState, RunGetCurrentDevice},
    {"SetCurrentDevice", 2, Out::kResult, Use::kCommand, RunSetCurrentDevice},
    {"UpdateCurrentPosition", 1, Out::kResult, Use::kCommand, RunUpdateCurrentPosition},
    {"CommandHome", 1, Out::kResult, Use::kCommand, RunCommandHome},
    {"CommandWorkPos", 1, Out::kResult, Use::kCommand, RunCommandWorkPos},
    {"CommandCenter", 1, Out::kResult, Use::kCommand, RunCommandCenter},
    {"CommandInterrupt", 1, Out::kResult, Use::kCommand, RunCommandInterrupt},
    {"CalibrateSet", 2, Out::kResult, Use::kCommand, RunCalibrateSet},
    {"CalibrateGoto", 2, Out::kResult, Use::kCommand, RunCalibrateGoto},
    // The second handle of CalibrateCalc is optional (0).
    {"CalibrateCalc", 1, Out::kResult, Use::kRegistry, RunCalibrateCalc},
    {"SetDualUnits", 2, Out::kResult, Use::kRegistry, RunSetDualUnits},
    {"CalibrateClear", 1, Out::kResult, Use::kCommand, RunCalibrateClear},
    {"GetDeviceAngle", 2, Out::kAngle, Use::kCommand, RunGetDeviceAngle},
    {"SetDeviceAngle", 3, Out::kResult, Use::kCommand, RunSetDeviceAngle},
    {"SetDeviceType", 6, Out::kResult, Use::kCommand, RunSetDeviceType},
    {"SetLinkXY", 2, Out::kResult, Use::kCommand, RunSetLinkXY},
    {"SetLinkZ", 2, Out::kResult, Use::kCommand, RunSetLinkZ},
    {"GetVersion", 1, Out::kResult, Use::kCommand, RunGetVersion},
    {"SetStraightLine", 3, Out::kResult, Use::kCommand, RunSetStraightLine},
    {"SetDiagonalMode", 4, Out::kResult, Use::kCommand, RunSetDiagonalMode},
    {"GetDeviceStatus", 1, Out::kResult, Use::kState, RunGetDeviceStatus},
    {"CloseUnit", 1, Out::kResult, Use::kRegistry, RunCloseUnit},
    {"GetLastStatus", 0, Out::kStatus, Use::kState, RunGetLastStatus},
    {"GetUnitPort", 1, Out::kResult, Use::kState, RunGetUnitPort},
    {"GetMeasuredPosition", 2, Out::kMeasured, Use::kState, RunGetMeasuredPosition},
    {"GetUnitState", 1, Out::kUnitState, Use::kState, RunGetUnitState},
    {"ReadMeasuredPosition", 2, Out::kMeasured, Use::kCommand, RunReadMeasuredPosition},
    {"GetTravelState", 2, Out::kTravel, Use::kState, RunGetTravelState},
    {"SetTravelLimits", 3, Out::kResult, Use::kCommand, RunSetTravelLimits},
    {"GetTravelLimits", 2, Out::kLimits, Use::kState, RunGetTravelLimits},
    {"GetLinkState", 1, Out::kLinkState, Use::kState, RunGetLinkState},
    {"GetDeviceSettings", 2, Out::kDeviceSettings, Use::kState, RunGetDeviceSettings},
    {"TakeNotice", 1, Out::kNotice, Use::kState, RunTakeNotice},
    {"SetCurrentPositionBy", 5, Out::kResult, Use::kCommand, RunSetCurrentPositionBy},
    {"SetRealPositionBy", 5, Out::kResult, Use::kCommand, RunSetRealPositionBy},
    // The mode of JudgeWait is optional (0).
    {"JudgeWait", 2, Out::kWaitStep, Use::kCommand, RunJudgeWait},
};


void PresetAnswer(CommandOutput output, CommandAnswer& answer) {
  switch (output) {
    case CommandOutput::kPosition:
    case CommandOutput::kMeasured:
    case CommandOutput::kUnitState:
    case CommandOutput::kTravel:
    case CommandOutput::kLimits:
    case CommandOutput::kLinkState:
    case CommandOutput::kDeviceSettings:
    case CommandOutput::kNotice:
    case CommandOutput::kWaitStep:
      for (double& v : answer.values) v = -1.0;
      break;
    case CommandOutput::kAngle:
      answer.values[0] = kNoAngle;
      break;
    default:
      break;  // device mask 0, ports none
  }
}

// What the call came to, into the answer. A -1 that nothing explained is still a refusal.
void DescribeStatus(const char* name, std::int32_t result, CommandAnswer& answer) noexcept {
  if (result == kResultRefused) NoteCallStatus(StatusCode::kRefused);
  DescribeCallStatus(CurrentCallStatus(), name, answer.statusId, sizeof answer.statusId,
                     answer.statusMessage, sizeof answer.statusMessage);
}

}  // namespace

std::int32_t CommandArgs::Int(int i) const { return TruncateToInt32(Double(i)); }

std::int32_t CommandArgs::Device(int i) const { return DeviceFromDouble(Double(i)); }

int AnswerWidth(CommandOutput output) {
  switch (output) {
    case CommandOutput::kDeviceMask:
      return 4;
    case CommandOutput::kPosition:
      return 3;
    case CommandOutput::kAngle:
      return 1;
    case CommandOutput::kMeasured:
      return 8;
    case CommandOutput::kUnitState:
      return 6;
    case CommandOutput::kTravel:
      return 5;
    case CommandOutput::kLimits:
      return 6;
    case CommandOutput::kLinkState:
      return 5;
    case CommandOutput::kDeviceSettings:
    case CommandOutput::kNotice:
      return 7;
    case CommandOutput::kWaitStep:
      return 9;
    default:
      return 0;
  }
}

const CommandRow* CommandRows() { return kCommands; }

int CommandRowCount() { return static_cast<int>(sizeof kCommands / sizeof kCommands[0]); }

const CommandRow* FindCommand(const char* name) {
  if (name == nullptr) return nullptr;
  for (const CommandRow& row : kCommands) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

void StartCommandTable() noexcept {
  GuardedResult([]() -> std::int32_t {
    if (registry == nullptr) {
      registry = new UnitRegistry();
      registry->SetTraceSink(nullptr);  // no port of this module ever traces
    }
    return kResultOk;
  });
}

std::int32_t RunCommand(const char* name, const CommandArgs& args, const CommandRow** row,
                        CommandAnswer& answer) noexcept {
  const CommandRow* found = nullptr;
  if (name != nullptr && name[0] != '\0') found = FindCommand(name);
  *row = found;
  if (found != nullptr) return RunCommandRow(found, args, answer);
  ResetCallStatus();
  StartCommandTable();
  NoteCallStatus(StatusCode::kUnknownCommand);
  DescribeStatus(name != nullptr ? name : "", kResultUnknownCommand, answer);
  return kResultUnknownCommand;
}

std::int32_t RunCommandRow(const CommandRow* row, const CommandArgs& args,
                           CommandAnswer& answer) noexcept {
  const CommandRow* found = row;
  ResetCallStatus();
  StartCommandTable();
  const std::int32_t result = GuardedResult([&]() -> std::int32_t {
    if (found == nullptr) {
      NoteCallStatus(StatusCode::kUnknownCommand);
      return kResultUnknownCommand;
    }
    PresetAnswer(found->output, answer);
    if (args.Count() < found->argCount) {
      NoteCallStatus(StatusCode::kTooFewArguments, 0, 0, found->argCount);
      return kResultRefused;
    }
    // What the pollers saw meanwhile waits in the units' notices (TakeNotice): it is never the
    // status of another command.
    return found->run(args, answer);
  });
  if (found == nullptr || found->output != CommandOutput::kStatus) {
    DescribeStatus(found != nullptr ? found->name : "", result, answer);
  }
  return result;
}

void DescribeUnknownCommand(CommandAnswer& answer) noexcept {
  ResetCallStatus();
  NoteCallStatus(StatusCode::kUnknownCommand);
  DescribeStatus("", kResultUnknownCommand, answer);
}

void ShutdownCommandTable() noexcept {
  try {
    if (registry != nullptr) {
      registry->CloseAllUnits();
      delete registry;
    }
    SerialLog::Shutdown();  // every unit is gone: the log's object and lock go too
  } catch (...) {
    // Nothing can be reported from an unload; the units' own teardown never throws.
  }
  registry = nullptr;
}

}  // namespace quaverton

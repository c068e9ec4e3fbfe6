// MATLAB/Octave entry point of QuavertonMex: the command table, argument reading and the answers.
//
// Thin on purpose: first-call set-up, one row per command, conversions, a call into the registry
// or the unit it names, and the outputs. Only the documented MEX C API is used, so MATLAB's mex
// and Octave's mkoctfile build the same file. Everything here runs on MATLAB's thread.
#include "mex.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "gateway/argument.h"
#include "gateway/call_guard.h"
#include "gateway/unit_registry.h"
#include "motion/measured_position.h"
#include "platform/platform.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/result_codes.h"
#include "unit/serial_log.h"

namespace {

using namespace quaverton;

// Module-wide state. MATLAB calls one command at a time on one thread, so plain values do.
int firstCallDone = 0;
UnitRegistry* registry = nullptr;  // owned; created by the first call with an argument

// What the last call other than GetLastStatus came to, as GetLastStatus reports it.
char lastStatusId[64] = "";
char lastStatusMessage[2048] = "";  // room for a message that names a log path

constexpr std::int32_t kPortListCapacity = 255;
constexpr double kNoAngle = std::numeric_limits<double>::quiet_NaN();

// CommandWorkPos: the device counts as home once any axis is this close to 0 (µm).
constexpr double kNearOriginUm = 16.0;
constexpr std::int32_t kWorkPosSampleMs = 250;
// The longest home move is the full travel of 400000 microsteps at the larger step size
// (0.078125 µm, factor 1): 31250 µm, which even at a slow 0.35 mm/s takes 89.3 s. A device that
// is still not home after 90 s had its home move refused or its controller stopped answering,
// and MATLAB cannot interrupt a MEX call: give up rather than hang the session.
constexpr double kWorkPosHomeLimitS = 90.0;

// How a row answers. Rows that hand back values instead of a result code create their outputs
// whatever nlhs is, filled with their presets when nothing overwrote them.
enum class Output {
  kResult,      // 1x1 result code, only when an output was asked for
  kDeviceMask,  // 1x4 connection flags, preset 0
  kPosition,    // 1x3 µm, preset -1
  kAngle,       // 1x1 degrees, preset NaN ("no angle": -1 would be a valid angle)
  kPorts,       // count, and with two outputs the 1xcount list
  kStatus,      // the identifier and the message of the previous call, as text
  kMeasured,    // 1x8 latest reading with its age and count, preset -1
  kUnitState,   // 1x6 online, active device and the four connection flags, preset -1
  kTravel,      // 1x5 travel phase, target X Y Z, readings since; preset -1
  kLimits,      // 1x6 the safe box, NaN where no limit; preset -1
};

// The arguments after the command name.
//
// A number is read from a real, full, non-empty array of a numeric class (double, single or an
// integer class) or a logical one (true is 1, false 0, as MATLAB users write flags), taking its
// first element as mxGetScalar does. Anything else (text, cell, struct, complex, sparse, empty)
// has no numeric value: it reads as NaN, which makes an integer argument kIntegerInvalid and a
// device argument no device. mxGetScalar is never called on anything else.
class Args {
 public:
  Args(int count, const mxArray* const* items) : count_(count), items_(items) {}

  int Count() const { return count_; }
  /// Argument i (0: the one after the name) as a double, NaN when it has no numeric value.
  double Double(int i) const {
    if (i < 0 || i >= count_) return std::numeric_limits<double>::quiet_NaN();
    const mxArray* a = items_[i];
    if (a == nullptr || !(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) ||
        mxIsEmpty(a)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return mxGetScalar(a);
  }
  std::int32_t Int(int i) const { return TruncateToInt32(Double(i)); }
  /// Argument i as text, cut to the buffer (capacity - 1 characters); false when it is no text.
  bool Text(int i, char* buffer, int capacity) const {
    if (i < 0 || i >= count_ || capacity <= 0) return false;
    const mxArray* a = items_[i];
    if (a == nullptr || !mxIsChar(a)) return false;
    buffer[0] = '\0';
    mxGetString(a, buffer, static_cast<mwSize>(capacity));
    buffer[capacity - 1] = '\0';
    return true;
  }
  std::int32_t Device(int i) const { return DeviceFromDouble(Double(i)); }
  /// Argument i as a row of real doubles, copied into `out`: \return the number of elements (0
  /// for an empty array), or -1 for anything else (text, complex, sparse, another class, or more
  /// elements than `capacity`).
  int Doubles(int i, double* out, int capacity) const {
    if (i < 0 || i >= count_) return -1;
    const mxArray* a = items_[i];
    if (a == nullptr || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) return -1;
    const std::size_t n = mxGetNumberOfElements(a);
    if (n > static_cast<std::size_t>(capacity)) return -1;
    const double* pr = mxGetPr(a);
    if (n > 0 && pr == nullptr) return -1;
    for (std::size_t k = 0; k < n; ++k) out[k] = pr[k];
    return static_cast<int>(n);
  }

 private:
  int count_;
  const mxArray* const* items_;
};

struct Answer {
  double values[8] = {};
  std::int32_t ports[kPortListCapacity] = {};
  std::int32_t portCount = 0;
};

using Handler = std::int32_t (*)(const Args& args, Answer& answer);

struct CommandRow {
  const char* name;
  int argCount;  // arguments the row reads after the name; fewer given: -1, nothing read
  Output output;
  Handler run;
};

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
ControllerUnit* UnitOnPortOf(const Args& args, int i) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr || args.Count() <= i) return unit;
  const std::int32_t port = args.Int(i);
  if (unit->PortNumber() == port) return unit;
  NoteCallStatus(StatusCode::kNoSuchUnit, port > 0 ? port : 0, 0, args.Int(0));
  return nullptr;
}

// The device argument i, folded to 1..4, or a value that names no device (status noted).
std::int32_t DeviceOf(const Args& args, int i) {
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
std::int32_t RunGetLastStatus(const Args&, Answer&) { return kResultOk; }

// --- rows -------------------------------------------------------------------------------------

std::int32_t RunGetAvailablePorts(const Args&, Answer& answer) {
  if (registry == nullptr) return kResultRefused;
  answer.portCount = registry->GetAvailablePorts(answer.ports, kPortListCapacity);
  return answer.portCount;
}

std::int32_t RunInitializeUnit(const Args& args, Answer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t port = args.Int(0);
  if (port == kIntegerInvalid) NoteCallStatus(StatusCode::kBadArgument);
  return registry->InitializeUnit(port);
}

std::int32_t RunGetDeviceMask(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  std::int32_t mask[kDeviceCount] = {};
  const std::int32_t r = unit->GetDeviceMask(mask);
  for (int i = 0; i < kDeviceCount; ++i) answer.values[i] = mask[i];
  return r;
}

std::int32_t RunGetCurrentPosition(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetCurrentPosition(device, answer.values);
}

std::int32_t RunGetRealPosition(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetRealPosition(device, answer.values);
}

// What the controller last reported for the device, never a target the cache holds.
// The unit's state in one row, for code that keeps a handle: [online active d1 d2 d3 d4].
std::int32_t RunGetUnitState(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOnPortOf(args, 1);
  if (unit == nullptr) return kResultRefused;
  answer.values[0] = unit->GetDeviceStatus();
  answer.values[1] = unit->GetCurrentDevice();
  std::int32_t mask[kDeviceCount] = {};
  unit->GetDeviceMask(mask);
  for (int k = 0; k < kDeviceCount; ++k) answer.values[2 + k] = mask[k];
  return kResultOk;
}

std::int32_t RunGetMeasuredPosition(const Args& args, Answer& answer) {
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
std::int32_t RunReadMeasuredPosition(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOnPortOf(args, 2);
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  if (unit->ReadDevice(device) != kResultOk) return kResultRefused;
  MeasuredReading reading;
  unit->Measured().Latest(device, &reading);
  MeasuredRow(reading, platform::MonotonicSeconds(), answer.values);
  return kResultOk;
}

std::int32_t RunGetTravelState(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetTravelState(device, answer.values);
}

// The safe box of a device: [xmin xmax ymin ymax zmin zmax] µm in its own frame, [] for none.
std::int32_t RunSetTravelLimits(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr) return kResultRefused;
  const std::int32_t device = DeviceOf(args, 1);
  double box[6] = {};
  const int count = args.Doubles(2, box, 6);
  if (count != 0 && count != 6) {
    NoteCallStatus(StatusCode::kBadArgument);
    return kResultRefused;
  }
  if (!IsDeviceNumber(device)) {
    NoteCallStatus(StatusCode::kNoSuchDevice, unit->PortNumber(), device);
    return kResultRefused;
  }
  return unit->SetTravelLimits(device, box, count);
}

std::int32_t RunGetTravelLimits(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetTravelLimits(device, answer.values);
}

std::int32_t RunSetCurrentPosition(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetCurrentPosition(device, args.Double(2), args.Double(3), args.Double(4));
}

std::int32_t RunSetRealPosition(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetRealPosition(device, args.Double(2), args.Double(3), args.Double(4));
}

std::int32_t RunGetCurrentDevice(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetCurrentDevice() : kResultRefused;
}

std::int32_t RunSetCurrentDevice(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetCurrentDevice(device);
}

std::int32_t RunUpdateCurrentPosition(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->UpdateCurrentPositionCommand() : kResultRefused;
}

std::int32_t RunCommandHome(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandHome() : kResultRefused;
}

// Home, wait on the poller's cached position until the device is near the origin, then `Y`.
std::int32_t RunCommandWorkPos(const Args& args, Answer&) {
  const std::int32_t handle = args.Int(0);
  ControllerUnit* unit = UnitOf(handle);
  if (unit == nullptr) return kResultRefused;  // no wait for a unit that is not there

  const std::int32_t device = FoldDeviceNumber(unit->GetCurrentDevice());
  double p[3] = {-1.0, -1.0, -1.0};
  if (IsDeviceNumber(device)) unit->GetCurrentPosition(device, p);
  // -1 means no poller took the handshake: nothing was sent, the cache will never change and
  // `Y` would be refused the same way, so there is nothing to wait for.
  if (unit->CommandHome() == kResultRefused) return kResultRefused;
  // A home that could not be written (the line is down; the status says so) moves nothing, so
  // its wait could only run out: give up at once, and send no `Y`.
  if (CurrentCallStatus().code == StatusCode::kLineDown) return kResultRefused;

  // The first test uses the position from before the home move, so a device already near the
  // origin goes on at once. NaN ends the wait too: it is not greater than the threshold.
  const double deadline = platform::MonotonicSeconds() + kWorkPosHomeLimitS;
  while (p[0] > kNearOriginUm && p[1] > kNearOriginUm && p[2] > kNearOriginUm) {
    if (platform::MonotonicSeconds() >= deadline) {
      NoteCallStatus(StatusCode::kNotHome, unit->PortNumber(), device);
      return kResultRefused;  // no `Y` sent
    }
    platform::SleepMs(kWorkPosSampleMs);
    // The poller reads only the active device. A partner's linked propagation leaves the follower
    // it moved selected; the homed device's position would then never be read again.
    if (IsDeviceNumber(device) && unit->GetCurrentDevice() != device) {
      unit->SetCurrentDevice(device);
    }
    if (IsDeviceNumber(device)) unit->GetCurrentPosition(device, p);
  }
  // The work position is for the device that was sent home, whatever is selected by now.
  if (!IsDeviceNumber(device)) return unit->CommandLetter('Y');
  return unit->CommandLetterFor(device, 'Y');
}

std::int32_t RunCommandCenter(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandCenter() : kResultRefused;
}

std::int32_t RunCommandInterrupt(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CommandInterrupt() : kResultRefused;
}

std::int32_t RunCalibrateSet(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? ArgumentResult(unit->CalibrateSet(args.Int(1))) : kResultRefused;
}

std::int32_t RunCalibrateGoto(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? ArgumentResult(unit->CalibrateGoto(args.Int(1))) : kResultRefused;
}

// The second handle only when MATLAB gives one; without it the first unit's pairing ends.
std::int32_t RunCalibrateCalc(const Args& args, Answer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t a = args.Int(0), b = args.Count() >= 2 ? args.Int(1) : 0;
  return TwoHandleResult(registry->CalibrateCalc(a, b), a, 0);
}

std::int32_t RunCalibrateClear(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->CalibrateClear() : kResultRefused;
}

std::int32_t RunGetDeviceAngle(const Args& args, Answer& answer) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->GetDeviceAngle(device, &answer.values[0]);
}

std::int32_t RunSetDeviceAngle(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return ArgumentResult(unit->SetDeviceAngle(device, args.Double(2)));
}

std::int32_t RunSetDualUnits(const Args& args, Answer&) {
  if (registry == nullptr) return kResultRefused;
  const std::int32_t a = args.Int(0), b = args.Int(1);
  return TwoHandleResult(registry->SetDualUnits(a, b), a, b);
}

// A mask or flag that is no number (NaN, text, out of range) is refused rather than read as the
// stand-in integer, whose bits would switch Z linking on.
std::int32_t RunSetLinkXY(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t mask = args.Int(1);
  if (unit == nullptr) return kResultRefused;
  return ArgumentResult(mask == kIntegerInvalid ? kResultRefused : unit->SetLinkXY(mask));
}

std::int32_t RunSetLinkZ(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t flag = args.Int(1);
  if (unit == nullptr) return kResultRefused;
  return ArgumentResult(flag == kIntegerInvalid ? kResultRefused : unit->SetLinkZ(flag));
}

// The mode applies to the unit's active device, whatever device is named; a device number that
// names no device is refused like everywhere else.
std::int32_t RunSetDiagonalMode(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  if (unit == nullptr || !IsDeviceNumber(DeviceOf(args, 1))) return kResultRefused;
  char mode[16];
  if (!args.Text(2, mode, sizeof mode)) return ArgumentResult(kResultRefused);
  return ArgumentResult(unit->SetDiagonalMode(mode, args.Double(3)));
}

std::int32_t RunSetDeviceType(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  const std::int32_t device = DeviceOf(args, 1);
  if (unit == nullptr || !IsDeviceNumber(device)) return kResultRefused;
  return unit->SetDeviceType(device, args.Int(2), args.Int(3), args.Double(4), args.Double(5));
}

std::int32_t RunGetVersion(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetVersion() : kResultRefused;
}

std::int32_t RunSetStraightLine(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->SetStraightLine(args.Int(1), args.Int(2)) : kResultRefused;
}

std::int32_t RunGetDeviceStatus(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->GetDeviceStatus() : kResultRefused;
}

// The port a handle's unit is open on: lets M-code holding a handle tell that the unit it
// opened is still the one under it (after CloseUnit or an unload a handle is given out again).
std::int32_t RunGetUnitPort(const Args& args, Answer&) {
  ControllerUnit* unit = UnitOf(args.Int(0));
  return unit != nullptr ? unit->PortNumber() : kResultRefused;
}

std::int32_t RunCloseUnit(const Args& args, Answer&) {
  if (registry == nullptr) return kResultRefused;
  return registry->CloseUnit(args.Int(0));
}

// In the order of the command table: the first equal name wins.
constexpr CommandRow kCommands[] = {
    {"GetAvailablePorts", 0, Output::kPorts, RunGetAvailablePorts},
    {"InitializeUnit", 1, Output::kResult, RunInitializeUnit},
    {"GetDeviceMask", 1, Output::kDeviceMask, RunGetDeviceMask},
    {"GetCurrentPosition", 2, Output::kPosition, RunGetCurrentPosition},
    {"GetRealPosition", 2, Output::kPosition, RunGetRealPosition},
    {"SetCurrentPosition", 5, Output::kResult, RunSetCurrentPosition},
    {"SetRealPosition", 5, Output::kResult, RunSetRealPosition},
    {"GetCurrentDevice", 1, Output::kResult, RunGetCurrentDevice},
    {"SetCurrentDevice", 2, Output::kResult, RunSetCurrentDevice},
    {"UpdateCurrentPosition", 1, Output::kResult, RunUpdateCurrentPosition},
    {"CommandHome", 1, Output::kResult, RunCommandHome},
    {"CommandWorkPos", 1, Output::kResult, RunCommandWorkPos},
    {"CommandCenter", 1, Output::kResult, RunCommandCenter},
    {"CommandInterrupt", 1, Output::kResult, RunCommandInterrupt},
    {"CalibrateSet", 2, Output::kResult, RunCalibrateSet},
    {"CalibrateGoto", 2, Output::kResult, RunCalibrateGoto},
    {"CalibrateCalc", 1, Output::kResult, RunCalibrateCalc},  // second handle optional (0)
    {"SetDualUnits", 2, Output::kResult, RunSetDualUnits},
    {"CalibrateClear", 1, Output::kResult, RunCalibrateClear},
    {"GetDeviceAngle", 2, Output::kAngle, RunGetDeviceAngle},
    {"SetDeviceAngle", 3, Output::kResult, RunSetDeviceAngle},
    {"SetDeviceType", 6, Output::kResult, RunSetDeviceType},
    {"SetLinkXY", 2, Output::kResult, RunSetLinkXY},
    {"SetLinkZ", 2, Output::kResult, RunSetLinkZ},
    {"GetVersion", 1, Output::kResult, RunGetVersion},
    {"SetStraightLine", 3, Output::kResult, RunSetStraightLine},
    {"SetDiagonalMode", 4, Output::kResult, RunSetDiagonalMode},
    {"GetDeviceStatus", 1, Output::kResult, RunGetDeviceStatus},
    {"CloseUnit", 1, Output::kResult, RunCloseUnit},
    {"GetLastStatus", 0, Output::kStatus, RunGetLastStatus},
    {"GetUnitPort", 1, Output::kResult, RunGetUnitPort},
    {"GetMeasuredPosition", 2, Output::kMeasured, RunGetMeasuredPosition},
    {"GetUnitState", 1, Output::kUnitState, RunGetUnitState},
    {"ReadMeasuredPosition", 2, Output::kMeasured, RunReadMeasuredPosition},
    {"GetTravelState", 2, Output::kTravel, RunGetTravelState},
    {"SetTravelLimits", 3, Output::kResult, RunSetTravelLimits},
    {"GetTravelLimits", 2, Output::kLimits, RunGetTravelLimits},
};

const CommandRow* FindCommand(const char* name) {
  for (const CommandRow& row : kCommands) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

void PresetAnswer(Output output, Answer& answer) {
  switch (output) {
    case Output::kPosition:
    case Output::kMeasured:
    case Output::kUnitState:
    case Output::kTravel:
    case Output::kLimits:
      for (double& v : answer.values) v = -1.0;
      break;
    case Output::kAngle:
      answer.values[0] = kNoAngle;
      break;
    default:
      break;  // device mask 0, ports none
  }
}

mxArray* Row(const double* values, int count) {
  mxArray* out = mxCreateDoubleMatrix(1, count, mxREAL);
  double* pr = mxGetPr(out);
  for (int i = 0; i < count; ++i) pr[i] = values[i];
  return out;
}

mxArray* Scalar(double value) { return Row(&value, 1); }

void Marshal(const CommandRow* row, std::int32_t result, const Answer& answer, int nlhs,
             mxArray* plhs[]) {
  // MATLAB always gives room for output 1, also when nlhs is 0 (it becomes `ans`).
  switch (row != nullptr ? row->output : Output::kResult) {
    case Output::kDeviceMask:
      plhs[0] = Row(answer.values, 4);
      return;
    case Output::kPosition:
      plhs[0] = Row(answer.values, 3);
      return;
    case Output::kUnitState:
      plhs[0] = Row(answer.values, 6);
      return;
    case Output::kAngle:
      plhs[0] = Row(answer.values, 1);
      return;
    case Output::kMeasured:
      plhs[0] = Row(answer.values, 8);
      return;
    case Output::kTravel:
      plhs[0] = Row(answer.values, 5);
      return;
    case Output::kLimits:
      plhs[0] = Row(answer.values, 6);
      return;
    case Output::kPorts:
      if (nlhs >= 2) {
        plhs[0] = Scalar(answer.portCount);
        plhs[1] = mxCreateDoubleMatrix(1, answer.portCount, mxREAL);
        double* pr = mxGetPr(plhs[1]);
        for (std::int32_t i = 0; i < answer.portCount; ++i) pr[i] = answer.ports[i];
        return;
      }
      break;
    case Output::kStatus:
      plhs[0] = mxCreateString(lastStatusId);
      if (nlhs >= 2) plhs[1] = mxCreateString(lastStatusMessage);
      return;
    case Output::kResult:
      break;
  }
  if (nlhs > 0) plhs[0] = Scalar(result);
}

// Keeps what the call came to for GetLastStatus. A -1 that nothing explained is still a refusal.
void RecordStatus(const char* name, std::int32_t result) noexcept {
  if (result == kResultRefused) NoteCallStatus(StatusCode::kRefused);
  DescribeCallStatus(CurrentCallStatus(), name, lastStatusId, sizeof lastStatusId,
                     lastStatusMessage, sizeof lastStatusMessage);
}

// Runs when MATLAB unloads the module (clear, exit): every unit is closed and its poller joined
// before any code of the module can go away; the registry goes too, so a reload starts clean.
void OnModuleExit() {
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
  firstCallDone = 0;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The C runtime's locale is the host's (an MSVC module shares it with MATLAB and every other
  // module): it stays as it is, and the module reads and writes its numbers without it.
  if (firstCallDone == 0) {
    firstCallDone = 1;
    mexAtExit(OnModuleExit);
  }
  // Before anything owns a resource: the error does not return.
  if (nrhs <= 0) {
    ResetCallStatus();
    NoteCallStatus(StatusCode::kUnknownCommand);
    RecordStatus("", kResultUnknownCommand);
    mexErrMsgTxt("No input parameters!");
  }

  // A first argument that is not text is no command name: it leaves -999.
  char name[64] = {};
  if (mxIsChar(prhs[0])) mxGetString(prhs[0], name, sizeof name);

  const CommandRow* row = nullptr;
  Answer answer;
  ResetCallStatus();
  const std::int32_t result = GuardedResult([&]() -> std::int32_t {
    if (registry == nullptr) {
      registry = new UnitRegistry();
      registry->SetTraceSink(nullptr);  // no port of this module ever traces
    }
    if (name[0] != '\0') row = FindCommand(name);
    if (row == nullptr) {
      NoteCallStatus(StatusCode::kUnknownCommand);
      return kResultUnknownCommand;
    }
    PresetAnswer(row->output, answer);
    const Args args(nrhs - 1, prhs + 1);
    if (args.Count() < row->argCount) {
      NoteCallStatus(StatusCode::kTooFewArguments, 0, 0, row->argCount);
      return kResultRefused;
    }
    const std::int32_t answered = row->run(args, answer);
    // What a poller found on this unit since the last command (a reading outside a safe box, a
    // hand move the boxes kept back) is this command's status, unless it has one of its own.
    // (InitializeUnit's first argument is a port, not a handle.)
    const bool handleFirst = row->argCount > 0 && row->run != RunInitializeUnit;
    ControllerUnit* unit = handleFirst ? UnitOf(args.Int(0)) : nullptr;
    CallStatus notice;
    if (unit != nullptr && CurrentCallStatus().code == StatusCode::kOk &&
        unit->TakeNotice(&notice)) {
      RestoreCallStatus(notice);
    }
    return answered;
  });
  if (row == nullptr || row->output != Output::kStatus) RecordStatus(name, result);
  Marshal(row, result, answer, nlhs, plhs);
}

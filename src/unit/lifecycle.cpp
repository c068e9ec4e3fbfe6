// Opening, identifying and closing a unit, and the four queries answered from its record.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr std::uint8_t kLetterPosition = 'C';
constexpr std::uint8_t kLetterDeviceList = 'U';
constexpr std::uint8_t kLetterStatus = 'K';
constexpr std::uint8_t kLetterSelect = 'I';

constexpr std::int32_t kOldPositionReply = 13;  // the old generation names no device in C
constexpr double kOldGenerationLimit = 2.0;     // below it: 13-byte C, no U, no K
constexpr std::uint32_t kReplyEntries = 14;     // one array serves every reply of identification

constexpr double kDefaultStep = 0.0625;  // µm per microstep of a device that identification finds

/// \brief The value of the version text as atof reads it under a decimal-point locale: the
///        longest prefix of digits, one point, digits and an exponent; 0.0 when none. Independent
///        of the process locale, which belongs to MATLAB and may use a decimal comma.
double VersionTextValue(const char* text) {
  double value = 0.0;
  const auto parsed = std::from_chars(text, text + std::strlen(text), value);
  if (parsed.ec != std::errc()) return 0.0;
  return value;
}

// Why the port would not open, in the user's terms.
void NoteOpenFailure(std::int32_t port, std::int32_t code) {
  switch (platform::LastOpenFailure()) {
    case platform::OpenFailure::kNoSuchPort:
      NoteCallStatus(StatusCode::kNoSuchPort, port);
      return;
    case platform::OpenFailure::kInUse:
      NoteCallStatus(StatusCode::kPortInUse, port);
      return;
    case platform::OpenFailure::kNotPermitted:
      NoteCallStatus(StatusCode::kNotPermitted, port);
      return;
    default:
      NoteCallStatus(StatusCode::kOpenFailed, port, 0, code);
      return;
  }
}

}  // namespace

// Close stops and joins the poller before anything of the unit goes; the members (texts, port)
// are released after it, and the port closes its handle if Close left it open.
ControllerUnit::~ControllerUnit() { Close(); }

/// \brief Opens the unit on COM<portNumber>, identifies the controller and starts the poller.
///        MATLAB thread; called once per unit.
/// \return 0; the OS error code of the port open (2: no such port, 5: held elsewhere); or -1 when
///         the communication mutex cannot be created or identification failed.
std::int32_t ControllerUnit::Open(std::int32_t number) {
  measured_.Reset();  // identification's reads are the first of this opening
  const bool haveMutex = line_.CreateMutex(number);
  line_.Name(number);

  // Without the mutex nothing would keep this unit's commands off the line while its poller
  // talks, so refuse to open rather than run unprotected. The log still names the port.
  if (!haveMutex) return kResultRefused;

  const std::int32_t opened = line_.Open(line_.PortName(), number, kBaudRate);
  if (opened != 0) {
    NoteOpenFailure(number, opened);
    return opened;
  }

  std::int32_t identified = kResultRefused;
  {
    // No poller yet: the line is this thread's alone, and held as every later user holds it.
    CommHold comm(*this);
    identified = Identify();
  }
  if (identified != 0) {
    // The frames that went unanswered are not the news: nothing on the line is a controller.
    ResetCallStatus();
    NoteCallStatus(StatusCode::kNoController, number);
    return identified;
  }

  // The running state is in place before the thread exists: a command raising a pause as soon as
  // Open returns then waits for the first park instead of having its request wiped by the
  // thread's start, and never finds the "no poller" flags while a cycle already runs. Without a
  // thread, the flags go back to those of construction: every handshake gives up at once with -1
  // and Close has nothing to stop.
  poller_.Start(&ControllerUnit::PollerThreadEntry, this);
  return kResultOk;
}

/// \brief Works out the firmware generation, the connected and active devices and the first
///        state of every device. MATLAB thread, before the poller exists (no lock needed).
/// \return 0, or -1 when the controller does not answer properly.
std::int32_t ControllerUnit::Identify() {
  std::int32_t reply[kReplyEntries] = {};

  // Awaiting the 14-byte reply of the current generation tells the old one by its 13 bytes.
  firmwareVersion_.store(3.0);
  std::int32_t received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
  if (received == kOldPositionReply) firmwareVersion_.store(1.0);
  if (received == 0) {
    received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
    if (received == 0) {
      online_.store(0);
      return kResultRefused;
    }
    online_.store(1);
    if (received == kOldPositionReply) firmwareVersion_.store(1.0);
  }

  std::int32_t flags[kDeviceCount] = {};
  bool listed = false;
  if (firmwareVersion_.load() > kOldGenerationLimit) {
    received = Transact(kLetterDeviceList, nullptr, 0, reply, 6);
    if (received >= 1) {
      listed = true;
      if (!IsDeviceNumber(reply[0])) {
        Transact(kLetterDeviceList, nullptr, 0, reply, 6);
        if (!IsDeviceNumber(reply[0])) {
          online_.store(0);
          return kResultRefused;
        }
        online_.store(1);
      }
      // The raw flag bytes: any non-zero value means connected.
      for (int k = 0; k < kDeviceCount; ++k) flags[k] = reply[k + 1];
    }
  }
  if (!listed) {
    // Downward, so that the lowest device that answers ends up active.
    for (std::int32_t device = kDeviceCount; device >= 1; --device) {
      const bool answered = Transact(kLetterSelect, &device, 1, reply, 1) >= 1;
      flags[device - 1] = answered ? 1 : 0;
      if (answered) currentDevice_.store(device);
    }
  }

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.connected.store(flags[d - 1]);
    device.link.SetMember(false);
    device.angle.store(0.0);
    device.invertX.store(0);
    device.pos.Store(Vec3{-1.0, -1.0, -1.0});
  }

  if (firmwareVersion_.load() > kOldGenerationLimit) {
    Transact(kLetterStatus, nullptr, 0, reply, 4);
    currentDevice_.store(reply[0]);
    if (!IsDeviceNumber(currentDevice_.load())) {
      Transact(kLetterStatus, nullptr, 0, reply, 3);
      currentDevice_.store(reply[0]);
    }
    std::int32_t minor = reply[1];
    std::int32_t major = reply[2];
    if (!IsDeviceNumber(currentDevice_.load())) {
      // A controller that cannot name its active device is run as the old generation (1.03).
      Transact(kLetterPosition, nullptr, 0, reply, 4);
      currentDevice_.store(1);
      minor = 3;
      major = 1;
    }
    // The controller reports its version as hexadecimal digits; the text read back as a decimal
    // number is the version the rest of the module compares against (3.30 -> 3.3).
    char versionText[32];
    std::snprintf(versionText, sizeof versionText, "%X.%02X", static_cast<unsigned>(major),
                  static_cast<unsigned>(minor));
    firmwareVersion_.store(VersionTextValue(versionText));
  }

  const std::int32_t chosen = currentDevice_.load();

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.stepXY.store(0.0);
    device.stepZ.store(0.0);
    device.calibration.SetValid(0);
    if (device.Connected()) {
      device.stepXY.store(kDefaultStep);
      device.stepZ.store(kDefaultStep);
      std::int32_t operand = d;
      Transact(kLetterSelect, &operand, 1, reply, 1);
      currentDevice_.store(d);
      UpdateCurrentPosition(false);
    }
  }

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) DeviceAt(d)->calibration.Forget();

  // An old controller whose probes all went unanswered leaves no valid choice; the select frame
  // still goes out as it always has, and the update refuses the number without indexing.
  currentDevice_.store(chosen);
  std::int32_t selected = chosen;
  Transact(kLetterSelect, &selected, 1, reply, 1);
  UpdateCurrentPosition(false);

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.diagonal.Reset();
    device.link.Anchor(Vec3{}, Vec3{});
  }

  ready_.store(1);
  return kResultOk;
}

/// \brief Stops the poller, marks the unit offline and closes port, mutex and log. MATLAB thread
///        (destruction). Safe to run again on a closed unit.
/// \return 0.
std::int32_t ControllerUnit::Close() {
  StopPoller();
  online_.store(-1);
  line_.Close();
  return kResultOk;
}

// The line is withdrawn with the request, so that a poller waiting for a reply stops waiting: at
// once when the controller does not answer, else once the reply has come (or its grace is over),
// so that the log shows the reply rather than a time-out that never was. Nothing uses the unit
// after it but its closing.
void ControllerUnit::RequestPollerStop() {
  if (poller_.State() == 1) line_.Withdraw(online_.load() != 1);
  poller_.RequestStop();
}

void ControllerUnit::StopPoller() {
  RequestPollerStop();
  poller_.Stop();
}

std::int32_t ControllerUnit::GetCurrentDevice() const { return currentDevice_.load(); }

/// \return firmwareVersion x 100 truncated toward zero (the text 2.30 gives 229). A value no
///         32-bit result can hold (the text "9.E9" reads as 9e9) gives -2147483648, as the
///         gateway's own conversions do, instead of an undefined conversion.
std::int32_t ControllerUnit::GetVersion() const {
  const double scaled = firmwareVersion_.load() * 100.0;
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(scaled);
}

std::int32_t ControllerUnit::GetDeviceStatus() const { return online_.load(); }

std::int32_t ControllerUnit::GetDeviceMask(std::int32_t mask[4]) const {
  if (mask == nullptr) return kResultRefused;
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) mask[d - 1] = DeviceAt(d)->connected.load();
  return kResultOk;
}

}  // namespace quaverton

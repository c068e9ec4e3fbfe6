// Opening, identifying and closing a unit, and the four queries answered from its record.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"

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
constexpr double kDefaultDiagonalAngle = 45.0;  // degrees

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
  measured.Reset();  // identification's reads are the first of this opening
  char mutexName[64];
  std::snprintf(mutexName, sizeof mutexName, "QUAVERTON_COMM_MUTEX_%d_%d",
                static_cast<int>(platform::ProcessId()), static_cast<int>(number));
  commMutex = platform::MutexCreate(mutexName);

  port.ClosePort();
  std::snprintf(portName, sizeof portName, "COM%d", static_cast<int>(number));

  // Without the mutex nothing would keep this unit's commands off the line while its poller
  // talks, so refuse to open rather than run unprotected. The log still names the port.
  if (commMutex == nullptr) {
    portNumber = number;
    return kResultRefused;
  }

  const std::int32_t opened = port.OpenPort(portName, baudRate);
  portNumber = number;
  if (opened != 0) {
    NoteOpenFailure(number, opened);
    return opened;
  }

  const std::int32_t identified = Identify();
  if (identified != 0) {
    // The frames that went unanswered are not the news: nothing on the line is a controller.
    ResetCallStatus();
    NoteCallStatus(StatusCode::kNoController, number);
    return identified;
  }

  // The running state is in place before the thread exists: a command raising a pause as soon as
  // Open returns then waits for the first park instead of having its request wiped by the
  // thread's start, and never finds the "no poller" flags while a cycle already runs.
  pauseRequest.store(0);
  pollerIdle.store(0);
  pollerStop.store(0);
  pollerState.store(1);
  pollThread = platform::ThreadStart(&ControllerUnit::PollerThreadEntry, this, &pollThreadId);
  if (pollThread == nullptr) {
    // No thread will ever acknowledge: back to the flags of construction, so that every
    // handshake gives up at once with -1 and Close has nothing to stop.
    pollerState.store(0);
    pauseRequest.store(-1);
    pollerIdle.store(-1);
    pollerStop.store(-1);
    pollThreadId = 0;
  }
  return kResultOk;
}

/// \brief Works out the firmware generation, the connected and active devices and the first
///        state of every device. MATLAB thread, before the poller exists (no lock needed).
/// \return 0, or -1 when the controller does not answer properly.
std::int32_t ControllerUnit::Identify() {
  std::int32_t reply[kReplyEntries] = {};

  // Awaiting the 14-byte reply of the current generation tells the old one by its 13 bytes.
  firmwareVersion.store(3.0);
  std::int32_t received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
  if (received == kOldPositionReply) firmwareVersion.store(1.0);
  if (received == 0) {
    received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
    if (received == 0) {
      online.store(0);
      return kResultRefused;
    }
    online.store(1);
    if (received == kOldPositionReply) firmwareVersion.store(1.0);
  }

  std::int32_t flags[kDeviceCount] = {};
  bool listed = false;
  if (firmwareVersion.load() > kOldGenerationLimit) {
    received = Transact(kLetterDeviceList, nullptr, 0, reply, 6);
    if (received >= 1) {
      listed = true;
      if (!IsDeviceNumber(reply[0])) {
        Transact(kLetterDeviceList, nullptr, 0, reply, 6);
        if (!IsDeviceNumber(reply[0])) {
          online.store(0);
          return kResultRefused;
        }
        online.store(1);
      }
      // The raw flag bytes: any non-zero value means connected.
      for (int i = 0; i < kDeviceCount; ++i) flags[i] = reply[i + 1];
    }
  }
  if (!listed) {
    // Downward, so that the lowest device that answers ends up active.
    for (std::int32_t device = kDeviceCount; device >= 1; --device) {
      if (Transact(kLetterSelect, &device, 1, reply, 1) >= 1) {
        flags[device - 1] = 1;
        currentDevice.store(device);
      } else {
        flags[device - 1] = 0;
      }
    }
  }

  for (int i = 0; i < kDeviceCount; ++i) {
    deviceConnected[i].store(flags[i]);
    linkMember[i].store(0);
    deviceAngle[i].store(0.0);
    invertX[i].store(0);
    posX[i].store(-1.0);
    posY[i].store(-1.0);
    posZ[i].store(-1.0);
  }

  if (firmwareVersion.load() > kOldGenerationLimit) {
    Transact(kLetterStatus, nullptr, 0, reply, 4);
    currentDevice.store(reply[0]);
    if (!IsDeviceNumber(currentDevice.load())) {
      Transact(kLetterStatus, nullptr, 0, reply, 3);
      currentDevice.store(reply[0]);
    }
    std::int32_t minor = reply[1];
    std::int32_t major = reply[2];
    if (!IsDeviceNumber(currentDevice.load())) {
      // A controller that cannot name its active device is run as the old generation (1.03).
      Transact(kLetterPosition, nullptr, 0, reply, 4);
      currentDevice.store(1);
      minor = 3;
      major = 1;
    }
    // The controller reports its version as hexadecimal digits; the text read back as a decimal
    // number is the version the rest of the module compares against (3.30 -> 3.3).
    char versionText[32];
    std::snprintf(versionText, sizeof versionText, "%X.%02X", static_cast<unsigned>(major),
                  static_cast<unsigned>(minor));
    firmwareVersion.store(VersionTextValue(versionText));
  }

  const std::int32_t chosen = currentDevice.load();

  for (std::int32_t device = 1; device <= kDeviceCount; ++device) {
    const int i = device - 1;
    stepXY[i].store(0.0);
    stepZ[i].store(0.0);
    calibValid[i].store(0);
    if (deviceConnected[i].load() != 0) {
      stepXY[i].store(kDefaultStep);
      stepZ[i].store(kDefaultStep);
      Transact(kLetterSelect, &device, 1, reply, 1);
      currentDevice.store(device);
      UpdateCurrentPosition(false);
    }
  }

  for (auto& point : calibPoint)
    for (auto& device : point)
      for (auto& axis : device) axis.store(-1.0);

  // An old controller whose probes all went unanswered leaves no valid choice; the select frame
  // still goes out as it always has, and the update refuses the number without indexing.
  currentDevice.store(chosen);
  std::int32_t selected = chosen;
  Transact(kLetterSelect, &selected, 1, reply, 1);
  UpdateCurrentPosition(false);

  for (int i = 0; i < kDeviceCount; ++i) {
    diagonalAngle[i].store(kDefaultDiagonalAngle);
    diagonalMode[i] = "Off";
    diagonalModeCode[i].store(kDiagonalOff);
    for (int axis = 0; axis < 3; ++axis) {
      diagonalOrigin[i][axis].store(0.0);
      linkRefPos[i][axis].store(0.0);
      linkRefReal[i][axis].store(0.0);
    }
    diagonalOn[i].store(0);
  }

  ready.store(1);
  return kResultOk;
}

/// \brief Stops the poller, marks the unit offline and closes port, mutex and log. MATLAB thread
///        (destruction). Safe to run again on a closed unit.
/// \return 0.
std::int32_t ControllerUnit::Close() {
  StopPoller();
  online.store(-1);
  port.ClosePort();
  if (commMutex != nullptr) {
    platform::MutexClose(commMutex);
    commMutex = nullptr;
  }
  if (logFile != nullptr) CloseLog();
  return kResultOk;
}

void ControllerUnit::RequestPollerStop() {
  std::int32_t running = 1;
  pollerState.compare_exchange_strong(running, -1);
}

/// \brief Stops the poller and joins its thread (MATLAB thread). A stop requested earlier (the
///        teardown of all units asks every poller first) is waited for the same way.
void ControllerUnit::StopPoller() {
  RequestPollerStop();
  for (int wait = 0; wait < 10000 && pollerState.load() == -1; ++wait) platform::SleepMs(1);
  // The 10 s above cover a cycle whose two position queries both go unanswered. A poller that is
  // still busy after them (or whose thread was started but never reached its loop) would touch
  // this unit after its memory is gone, so keep waiting for the thread to end: a late close is
  // recoverable, a poller running on freed memory takes MATLAB down with it.
  if (pollThread != nullptr) {
    platform::ThreadJoin(pollThread);
    pollThread = nullptr;
    pollThreadId = 0;
  }
}

std::int32_t ControllerUnit::GetCurrentDevice() const { return currentDevice.load(); }

/// \return firmwareVersion x 100 truncated toward zero (the text 2.30 gives 229). A value no
///         32-bit result can hold (the text "9.E9" reads as 9e9) gives -2147483648, as the
///         gateway's own conversions do, instead of an undefined conversion.
std::int32_t ControllerUnit::GetVersion() const {
  const double scaled = firmwareVersion.load() * 100.0;
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(scaled);
}

std::int32_t ControllerUnit::GetDeviceStatus() const { return online.load(); }

std::int32_t ControllerUnit::GetDeviceMask(std::int32_t mask[4]) const {
  if (mask == nullptr) return kResultRefused;
  for (int i = 0; i < kDeviceCount; ++i) mask[i] = deviceConnected[i].load();
  return kResultOk;
}

}  // namespace quaverton

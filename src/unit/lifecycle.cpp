// Opening and closing a unit, and the four queries answered from its record (identification is
// in unit/identification.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "numbers/decimal_text.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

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
    case platform::OpenFailure::kStaleLink:
      NoteCallStatus(StatusCode::kStaleLink, port);
      return;
    case platform::OpenFailure::kStalePty:
      NoteCallStatus(StatusCode::kStaleLink, port, 0, 1);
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
  for (Device& device : devices_) device.measured.Forget();  // identification reads first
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

/// \brief Stops the poller, marks the unit offline and closes port, mutex and log. MATLAB thread
///        (destruction). Safe to run again on a closed unit.
/// \return 0.
std::int32_t ControllerUnit::Close() {
  StopPoller();
  SetAnswering(Answering::kClosed);
  line_.Close();
  return kResultOk;
}

// The line is withdrawn with the request, so that a poller waiting for a reply stops waiting: at
// once when the controller does not answer, else once the reply has come (or its grace is over),
// so that the log shows the reply rather than a time-out that never was. Nothing uses the unit
// after it but its closing.
void ControllerUnit::RequestPollerStop() {
  if (poller_.State() == 1) line_.Withdraw(online_.load() != Answering::kYes);
  poller_.RequestStop();
}

void ControllerUnit::StopPoller() {
  RequestPollerStop();
  poller_.Stop();
}

std::int32_t ControllerUnit::GetCurrentDevice() const { return devices_.Active(); }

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

std::int32_t ControllerUnit::GetDeviceStatus() const { return Online(); }

std::int32_t ControllerUnit::GetDeviceMask(std::int32_t mask[4]) const {
  if (mask == nullptr) return kResultRefused;
  devices_.Mask(mask);
  return kResultOk;
}

}  // namespace quaverton
